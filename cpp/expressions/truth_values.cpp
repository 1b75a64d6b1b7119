// Names that stand where a truth value is expected: boolean decision
// variables and decision expressions whose value is a truth value.
#include "expressions/expressions.hpp"

#include <string>

namespace zemlo::mip {

namespace {

// The declared name a name or indexed_name node reads (none for a loop
// variable of the scope or another kind of node).
nb::object read_name(nb::handle node, nb::handle current_iterators) {
    nb::object n = node::unwrap(node);
    if (node::is(n, Kind::name)) {
        nb::object name = node::opt(n, "value");
        // A loop variable hides a declaration of the same name, so its name must not reach the
        // declaration lookup. Without a mapping of iterators nothing is hidden.
        if (is_mapping(current_iterators) && node::contains(current_iterators, name))
            return nb::none();
        return name;
    }
    if (node::is(n, Kind::indexed_name))
        return node::opt(n, "name");
    return nb::none();
}

bool is_truth_expression(const Gen& g, nb::handle expression, int depth);

// Follows decision expressions down to what they are made of, in turn with is_truth_expression.
// Each decision expression passed on the way adds one to depth, so two that read each other end in
// false at depth 65 instead of recursing without end.
bool boolean_declaration(const Gen& g, nb::handle name, int depth) {
    if (depth > 64)
        return false; // a decision expression that reads itself
    nb::object decl = find_declaration(g, name);
    if (!is_mapping(decl))
        return false;
    if (is_dexpr_declaration(decl))
        return is_truth_expression(g, node::opt(decl, "expression"), depth + 1);
    // A variable qualifies by its var_type alone: an integer variable bounded by 0 and 1 does not
    // count.
    const Kind kind = node::kind(decl);
    return (kind == Kind::dvar || kind == Kind::dvar_indexed) &&
           str_equals(node::opt(decl, "var_type"), "boolean");
}

// Judges by the outermost node inside any parentheses: a comparison, "!=" included, is a truth
// value whatever its operands are, while a sum of boolean variables is not.
bool is_truth_expression(const Gen& g, nb::handle expression, int depth) {
    nb::object n = node::unwrap(expression);
    if (!is_mapping(n))
        return false;
    if (node::is_comparison(n, true) ||
        node::is_any(n, {Kind::and_, Kind::or_, Kind::not_, Kind::boolean_literal}))
        return true;
    // The empty dict means that no loop variable hides a name here: the iterators of the place
    // that reads a decision expression are not carried into its declaration.
    nb::object name = read_name(n, nb::dict());
    return !name.is_none() && boolean_declaration(g, name, depth);
}

} // namespace

bool expr::is_boolean_decision(const Gen& g, nb::handle node, nb::handle current_iterators) {
    nb::object name = read_name(node, current_iterators);
    return !name.is_none() && boolean_declaration(g, name, 0);
}

void expr::refuse_as_truth_value(const Gen& g, nb::handle node, nb::handle current_iterators) {
    nb::object n = node::unwrap(node);
    const bool indexed = node::is(n, Kind::indexed_name);
    nb::object name;
    if (indexed)
        name = node::opt(n, "name");
    else
        name = node::opt(n, "value");
    const std::string shown = is_str(name) ? repr_of(name) : repr_of(nb::str(name));
    // A loop variable gets no declaration even where one shares its name, so it ends in the last
    // message below and is not described as a decision variable.
    nb::object decl = read_name(n, current_iterators).is_none() ? nb::object(nb::none())
                                                                : find_declaration(g, name);
    std::string what;
    if (is_mapping(decl) && is_dexpr_declaration(decl)) {
        what = "The decision expression " + shown +
               " stands where a truth value is expected, but its value is no truth value";
    } else if (is_mapping(decl) &&
               (node::kind(decl) == Kind::dvar || node::kind(decl) == Kind::dvar_indexed)) {
        nb::object var_type = node::opt(decl, "var_type");
        what = "The decision variable " + shown +
               (is_str(var_type) ? " (" + std::string(utf8(var_type)) + ")" : std::string()) +
               " stands where a truth value is expected; only a boolean variable can";
    } else {
        what = shown + " stands where a truth value is expected, but it is no boolean decision "
                       "variable";
    }
    raise_value_error(what + ": compare it, as in '" +
                      (is_str(name) ? std::string(utf8(name)) : std::string("x")) + " >= 1'.");
}

} // namespace zemlo::mip
