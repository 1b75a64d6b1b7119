// Expression translation: the helpers shared by the handlers of this folder.
#include "expressions/expressions.hpp"

#include "core/literal.hpp"

#include <cmath>

namespace zemlo::mip::expr {

std::string number_text(nb::handle value) {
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

} // namespace zemlo::mip::expr
