// Shape tests on the operands of a comparison constraint. They read the
// node (and, for the boolean-variable test, the declarations), change
// nothing and treat any unexpected shape as no match.
#include "constraints/constraints.hpp"

namespace zemlo::mip {

bool is_bool_dvar_node(const Gen& g, nb::handle node) {
    if (!is_mapping(node))
        return false;
    return is_bool_dvar_node(g, node, node::kind(node));
}

bool is_bool_dvar_node(const Gen& g, nb::handle node, Kind kind) {
    nb::object name = node::identifier_of(node, kind);
    if (!name.is_valid())
        return false;
    nb::object decl = find_declaration(g, name);
    if (decl.is_none())
        return false;
    // A decision expression is no variable, whatever type it is declared with.
    if (is_dexpr_declaration(decl))
        return false;
    nb::object var_type = node::opt(decl, "var_type");
    // A plain str compares by its text; anything else by its own equality.
    if (PyUnicode_CheckExact(var_type.ptr()))
        return str_equals(var_type, "boolean");
    return py_equals(var_type, nb::str("boolean"));
}

bool is_sum_of_comparisons(nb::handle n) {
    nb::object s = node::unwrap(n);
    if (!node::is(s, Kind::sum))
        return false;
    nb::object inner = node::unwrap(node::opt(s, "expression"));
    return node::is_comparison(inner);
}

} // namespace zemlo::mip
