// Expression translation: the helpers shared by the handlers of this folder.
#include "expressions/expressions.hpp"
#include "core/expr_text.hpp"

#include "core/literal.hpp"
#include "core/node_kind.hpp"

#include <cmath>

namespace zemlo::mip::expr {

namespace {

// number_text of anything but a plain int that fits a machine word or a
// plain float.
std::string general_number_text(nb::handle value) {
    if (!PyLong_Check(value.ptr()) && !PyFloat_Check(value.ptr()))
        raise_value_error("Invalid number " + repr_of(value) +
                          ": numbers written into the program must be int or float");
    if (PyFloat_Check(value.ptr())) {
        // str() gives inf and nan, which the program would read as names.
        double v = PyFloat_AsDouble(value.ptr());
        if (std::isnan(v))
            return "float('nan')";
        if (std::isinf(v))
            return v > 0 ? "float('inf')" : "float('-inf')";
    }
    if (PyLong_CheckExact(value.ptr()) || PyFloat_CheckExact(value.ptr()) ||
        PyBool_Check(value.ptr()))
        return str_of(value);
    // A subclass's own __str__ could write any text into the program: it is
    // written as the plain number it holds.
    return python_literal(value);
}

} // namespace

void append_number(std::string& out, nb::handle value) {
    // A plain float's str() is its repr, and a plain int's its decimal
    // digits: both come from the literal writer's own formatter, which
    // writes infinities and NaN as float('inf'), float('-inf') and
    // float('nan') as the general path does.
    PyObject* v = value.ptr();
    char text[kNumberRoom];
    if (PyFloat_CheckExact(v)) {
        out.append(text, put_float_text(text, PyFloat_AS_DOUBLE(v)));
        return;
    }
    if (PyLong_CheckExact(v)) {
        if (char* end = put_int_text(text, v)) {
            out.append(text, end);
            return;
        }
    }
    out += general_number_text(value);
}

std::string number_text(nb::handle value) {
    std::string out;
    append_number(out, value);
    return out;
}

} // namespace zemlo::mip::expr
