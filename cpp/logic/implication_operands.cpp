// The operand functions of implications: classifying a side, taking a
// comparison apart, recognising a binary variable, and the plain condition
// of a side without decision variables.
#include "logic/implication.hpp"

#include "core/checked_operators.hpp"
#include "expressions/expressions.hpp"

#include <nanobind/stl/string.h>

namespace zemlo::mip::implication {

namespace {

bool is_true_literal(nb::handle n) {
    return is_boolean_literal(n) && truthy(node::opt(n, "value"));
}

} // namespace

bool is_composite_boolean(nb::handle node_in) {
    if (!is_mapping(node_in))
        return false;
    nb::object n = node::unwrap(node_in);
    if (!is_mapping(n))
        return false;
    if (is_logical_kind(n))
        return true;
    if (!node::is_any(n, {Kind::constraint, Kind::binop}) || !str_equals(node::opt(n, "op"), "=="))
        return false;
    nb::object left = node::opt(n, "left");
    if (!is_mapping(left))
        return false;
    // Parentheses around the left side are looked through: (p and q) ==
    // true is the combination itself.
    nb::object inner = node::unwrap(left);
    nb::object right = node::opt(n, "right");
    if (is_logical_kind(inner))
        return !is_mapping(right) || is_boolean_literal(right);
    // A comparison compared with false is its negation, a combination. One
    // compared with true is taken apart as the comparison itself where that
    // can be done (a constraint around a boolean binop in at most one pair
    // of parentheses); any other spelling is linearised like a combination.
    if (!node::is_comparison(inner, true) || !is_boolean_literal(right))
        return false;
    if (!is_true_literal(right) || node::is(n, Kind::binop))
        return true;
    nb::object one_level = left;
    if (node::is(one_level, Kind::parenthesized_expression))
        one_level = node::opt(one_level, "expression");
    return !(node::is(one_level, Kind::binop) &&
             str_equals(node::opt(one_level, "sem_type"), "boolean"));
}

nb::object wrap_boolean_literal_as_constraint(nb::handle node) {
    if (node::kind(node) != Kind::boolean_literal)
        return nb::borrow(node);
    nb::dict truth;
    truth["type"] = "boolean_literal";
    truth["value"] = true;
    truth["sem_type"] = "boolean";
    return equals_node(node, truth);
}

nb::object equals_node(nb::handle left, nb::handle right) {
    nb::dict equals;
    equals["type"] = "constraint";
    equals["op"] = "==";
    equals["left"] = left;
    equals["right"] = right;
    return equals;
}

nb::object comparison_node(const Parts& p) {
    nb::dict cmp;
    cmp["type"] = "binop";
    cmp["op"] = p.op;
    cmp["left"] = p.left;
    cmp["right"] = p.right;
    return cmp;
}

bool take_apart(nb::handle node, Parts& p) {
    const Kind k = node::kind(node);
    if (k == Kind::constraint) {
        nb::object inner = node::req(node, "left");
        if (node::kind(inner) == Kind::parenthesized_expression)
            inner = node::req(inner, "expression");
        nb::object op = node::req(node, "op");
        nb::object right = node::req(node, "right");
        if (node::kind(inner) == Kind::binop &&
            str_equals(node::opt(inner, "sem_type"), "boolean") && str_equals(op, "==") &&
            is_true_literal(right)) {
            p.left = node::req(inner, "left");
            p.right = node::req(inner, "right");
            p.op = node::req(inner, "op");
        } else {
            p.left = node::req(node, "left");
            p.right = right;
            p.op = op;
        }
        return true;
    }
    if (k != Kind::binop)
        return false;
    p.left = node::req(node, "left");
    p.right = node::req(node, "right");
    p.op = node::req(node, "op");
    return true;
}

Parts extract_linear_constraint(const Scope& s, nb::handle node) {
    Parts p;
    if (!take_apart(node, p))
        raise_value_error("Implication constraints must be between constraints or binops.");
    // A truth value as a whole side (y == (z >= 2)) is a number there: the
    // binary of its comparison.
    p.left_expr = expr::as_number(s.g, p.left, s.iterators);
    p.right_expr = expr::as_number(s.g, p.right, s.iterators);
    return p;
}

bool is_binary_var(const Gen& g, nb::handle node) {
    nb::object kind = node::opt(node, "type");
    const Kind k = node::kind_of(kind);
    nb::object ident;
    if (k == Kind::name)
        ident = node::req(node, "value");
    else if (k == Kind::indexed_name)
        ident = node::req(node, "name");
    else
        return false;
    nb::object decl = find_declaration(g, ident);
    if (!truthy(decl))
        return false;
    const Kind decl_kind = node::kind(decl);
    if (decl_kind != Kind::dvar && decl_kind != Kind::dvar_indexed)
        return false;
    return str_equals(node::opt(decl, "var_type"), "boolean");
}

std::string_view switchable_op(nb::handle op) {
    for (std::string_view known : {">=", ">", "<=", "<", "=="})
        if (str_equals(op, known))
            return known;
    return {};
}

namespace {

// The same tree with comparisons written as binops, which the index
// condition reads (it has no form for constraint nodes).
nb::object as_condition_node(nb::handle n) {
    RecursionGuard guard(" in the condition of an implication");
    if (!is_mapping(n))
        return nb::borrow(n);
    nb::object kind = node::opt(n, "type");
    const Kind k = node::kind_of(kind);
    auto copy_with = [&](Key key) {
        nb::object out = nb::steal(PyDict_New());
        if (!out.is_valid())
            raise_current();
        for (Key k :
             {Key("type"), Key("op"), Key("left"), Key("right"), Key("value"), Key("expression")})
            if (node::has(n, k))
                out[zemlo::key(k)] = node::req(n, k);
        out[zemlo::key(key)] = as_condition_node(node::req(n, key));
        return out;
    };
    // A constraint node, or a binop comparison, becomes a binop comparison.
    if (k == Kind::constraint || (k == Kind::binop && node::is_comparison(n, true))) {
        nb::dict out;
        out["type"] = "binop";
        out["op"] = node::req(n, "op");
        out["left"] = as_condition_node(node::req(n, "left"));
        out["right"] = as_condition_node(node::req(n, "right"));
        return out;
    }
    if (k == Kind::parenthesized_expression)
        return copy_with("expression");
    if (k == Kind::not_)
        return copy_with("value");
    if (k == Kind::and_ || k == Kind::or_) {
        nb::object out = copy_with("left");
        out["right"] = as_condition_node(node::req(n, "right"));
        return out;
    }
    return nb::borrow(n);
}

} // namespace

std::string data_condition(const Scope& s, nb::handle node) {
    return call::_emit_index_condition(s.g, as_condition_node(node), s.iterators);
}

} // namespace zemlo::mip::implication
