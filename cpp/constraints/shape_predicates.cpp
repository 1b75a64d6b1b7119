// Shape tests on the operands of a comparison constraint. They read the
// node (and, for the boolean-variable test, the declarations), change
// nothing and treat any unexpected shape as no match.
#include "constraints/constraints.hpp"

namespace zemlo::mip {

namespace {

bool type_is(nb::handle node, const char* kind) {
    return str_equals(get(node, "type"), kind);
}

} // namespace

nb::object unwrap(nb::handle n) {
    nb::object cur = nb::borrow(n);
    // A cyclic chain of wrappers would never end: give up, as a recursive
    // walk would, at the interpreter's recursion limit.
    const int limit = Py_GetRecursionLimit();
    int steps = 0;
    while (is_mapping(cur) && type_is(cur, "parenthesized_expression")) {
        if (++steps > limit)
            raise(PyExc_RecursionError,
                  "maximum recursion depth exceeded while removing parentheses");
        cur = get(cur, "expression");
    }
    return cur;
}

bool is_comparison_operator(nb::handle op) {
    return str_equals(op, ">=") || str_equals(op, "<=") || str_equals(op, "==") ||
           str_equals(op, ">") || str_equals(op, "<");
}

bool is_comparison(nb::handle n) {
    if (!is_mapping(n))
        return false;
    if (!type_is(n, "binop") && !type_is(n, "constraint"))
        return false;
    return is_comparison_operator(get(n, "op"));
}

bool is_bool_dvar_node(const Gen& g, nb::handle node) {
    if (!is_mapping(node))
        return false;
    nb::object kind = get(node, "type");
    nb::object name;
    if (str_equals(kind, "name"))
        name = get(node, "value");
    else if (str_equals(kind, "indexed_name"))
        name = get(node, "name");
    else
        return false;
    nb::object decl = call::_find_declaration_by_name(g, name);
    if (decl.is_none())
        return false;
    return py_equals(get(decl, "var_type"), nb::str("boolean"));
}

bool is_sum_of_comparisons(nb::handle n) {
    nb::object s = unwrap(n);
    if (!is_mapping(s) || !type_is(s, "sum"))
        return false;
    nb::object inner = unwrap(get(s, "expression"));
    if (!is_mapping(inner))
        return false;
    if (!type_is(inner, "binop") && !type_is(inner, "constraint"))
        return false;
    return is_comparison_operator(get(inner, "op"));
}

} // namespace zemlo::mip
