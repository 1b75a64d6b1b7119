// Expression translation: registration and the helpers shared by the
// handlers of this folder.
#include "expressions/expressions.hpp"

#include "core/literal.hpp"

#include <algorithm>
#include <cmath>

namespace zemlo::mip {

namespace expr {

std::string translate(const Gen& g, nb::handle node, nb::handle current_iterators,
                      nb::handle symbolic) {
    return str_of(g.call("_traverse_expression", node, current_iterators, symbolic));
}

std::string translate(const Gen& g, nb::handle node, nb::handle current_iterators) {
    return str_of(g.call("_traverse_expression", node, current_iterators));
}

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

bool contains(nb::handle container, nb::handle key) {
    int r = PySequence_Contains(container.ptr(), key.ptr());
    if (r < 0)
        raise_current();
    return r == 1;
}

nb::object declarations(const Gen& g) {
    return get(g.ast(), "declarations", nb::list());
}

nb::object first_declaration(const Gen& g, nb::handle name) {
    nb::str k_name("name");
    for (nb::handle decl : declarations(g)) {
        if (py_equals(get(decl, k_name), name))
            return nb::borrow(decl);
    }
    return nb::none();
}

Py_ssize_t length(nb::handle seq) {
    Py_ssize_t n = PyObject_Length(seq.ptr());
    if (n < 0)
        raise_current();
    return n;
}

} // namespace expr

void add_expression_methods(MethodTable& t) {
    expr::add_dispatch_methods(t);
    expr::add_name_methods(t);
    expr::add_indexed_methods(t);
    expr::add_field_methods(t);
    expr::add_lookup_methods(t);
}

} // namespace zemlo::mip
