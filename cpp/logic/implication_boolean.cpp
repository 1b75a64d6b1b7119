// Logical sides of implications: each comparison, not, and, or and boolean
// literal becomes a numbered binary of the generated program, tied to its
// operands by linear rows; a comparison is tied to its binary in both
// directions (the binary is 1 exactly when the comparison holds).
#include "logic/implication.hpp"

#include "core/literal.hpp"
#include "core/identifiers.hpp"
#include "expressions/expressions.hpp"
#include "logic/combination_rows.hpp"
#include "loops/frames.hpp"

#include <nanobind/stl/string.h>

namespace zemlo::mip::implication {

namespace {

// model.addConstr(<body>, name=<name> ) -- the rows of logical combinations.
void link_row(const Scope& s, const std::string& body, const std::string& stem,
              const std::string& b) {
    s.g.emit("model.addConstr(" + body +
             ", name=" + call::_format_name_expr(s.g, s.prefix, make_str(stem + b)) + " )");
}

// The comparison a constraint (or comparison binop) states, as a binop.
nb::object as_comparison(nb::handle n) {
    nb::dict out;
    out["type"] = "binop";
    out["op"] = node::req(n, "op");
    out["left"] = node::req(n, "left");
    out["right"] = node::req(n, "right");
    out["sem_type"] = "boolean";
    return out;
}

} // namespace

std::string new_bool_aux(const Scope& s, const char* prefix) {
    s.g.next(Slot::_bool_aux_counter);
    // The name becomes a variable of the program.
    std::string name =
        checked_name(make_str(std::string(prefix) + "_b" +
                              str_of(s.g.get(Slot::_bool_aux_counter)) + "_" + str_of(s.prefix)));
    s.g.emit(name + " = model.addVar(vtype=GRB.BINARY, name=" + loops::aux_name_arg(s.g, name) +
             ")");
    return name;
}

std::string boolean_expr_to_binary(const Scope& s, nb::handle node_in) {
    RecursionGuard guard(" in the logical side of an implication");
    nb::object node = nb::borrow(node_in);

    // A combination or comparison compared with a boolean literal: with
    // true it is itself, with false its negation (to any depth).
    while (node::is_any(node, {Kind::constraint, Kind::binop}) &&
           str_equals(node::opt(node, "op"), "==") && is_mapping(node::opt(node, "left"))) {
        nb::object inner = node::unwrap(node::opt(node, "left"));
        nb::object right = node::opt(node, "right");
        bool logical = is_logical_kind(inner);
        bool comparison = node::is_comparison(inner, true);
        if (!logical && !comparison)
            break;
        // A comparison binop is a comparison whatever its sem_type says.
        nb::object target =
            comparison && node::is(inner, Kind::binop) ? as_comparison(inner) : inner;
        if (is_boolean_literal(right) && !truthy(node::opt(right, "value"))) {
            nb::dict negation;
            negation["type"] = "not";
            negation["value"] = target;
            node = negation;
            break;
        }
        if (!(logical && !is_mapping(right)) && !is_boolean_literal(right))
            break;
        node = target;
    }
    // A comparison constraint becomes the comparison it states.
    if (node::is(node, Kind::constraint) && !switched_op(node::opt(node, "op")).empty())
        node = as_comparison(node);

    nb::object kind = node::opt(node, "type");
    const Kind k = node::kind_of(kind);
    if (k == Kind::parenthesized_expression)
        return boolean_expr_to_binary(s, node::req(node, "expression"));
    if ((k == Kind::constraint || k == Kind::binop) &&
        str_equals(node::opt(node, "sem_type"), "boolean")) {
        std::string b = new_bool_aux(s, "cmp");
        bind_comparison_to_binary(s, b, node);
        return b;
    }
    if (k == Kind::not_) {
        std::string inner = boolean_expr_to_binary(s, node::req(node, "value"));
        std::string b = new_bool_aux(s, "not");
        link_row(s, negation_row(b, inner), "_notlink_", b);
        return b;
    }
    if (k == Kind::and_ || k == Kind::or_) {
        bool is_and = k == Kind::and_;
        std::string l = boolean_expr_to_binary(s, node::req(node, "left"));
        std::string r = boolean_expr_to_binary(s, node::req(node, "right"));
        std::string b = new_bool_aux(s, is_and ? "and" : "or");
        const CombinationRows rows = combination_rows(is_and, b, l, r);
        link_row(s, rows.left, is_and ? "_and1_" : "_or1_", b);
        link_row(s, rows.right, is_and ? "_and2_" : "_or2_", b);
        link_row(s, rows.link, is_and ? "_and3_" : "_or3_", b);
        return b;
    }
    if (k == Kind::boolean_literal) {
        std::string b = new_bool_aux(s, "lit");
        const char* v = truthy(node::opt(node, "value")) ? "1" : "0";
        link_row(s, b + " == " + v, "_lit_", b);
        return b;
    }
    // A boolean decision variable (or a decision expression that is a
    // truth value) is its own 0/1 value; any other name is no truth value.
    if (k == Kind::name || k == Kind::indexed_name) {
        if (!expr::is_boolean_decision(s.g, node, s.iterators))
            expr::refuse_as_truth_value(s.g, node, s.iterators);
        return call::_traverse_expression(s.g, node, s.iterators);
    }
    raise_value_error("Unsupported boolean expression type for auxiliary binary: " + text_of(kind));
}

void bind_comparison_to_binary(const Scope& s, const std::string& binvar, nb::handle comp_node) {
    Parts p;
    if (!take_apart(comp_node, p))
        raise_value_error("Unsupported comparison node for boolean linearization");
    const nb::object& left = p.left;
    const nb::object& right = p.right;
    const nb::object& op = p.op;

    // A truth value as a whole side is the binary of its comparison.
    std::string L = expr::as_number(s.g, left, s.iterators);
    std::string R = expr::as_number(s.g, right, s.iterators);
    std::string_view which = switched_op(op);
    if (which.empty())
        raise_value_error("Unsupported comparison operator in boolean linearization: " +
                          text_of(op));
    Margin margin = difference_margin(s.g, left, right);
    BigM m = estimate_big_m(s.g, left, right, margin);

    const std::string stem = which == ">="   ? "_aux_ge_"
                             : which == ">"  ? "_aux_gt_"
                             : which == "<=" ? "_aux_le_"
                             : which == "<"  ? "_aux_lt_"
                             : which == "!=" ? "_aux_neq1_"
                                             : "_aux_eq1_";

    // Sides without decision variables: the binary is the truth value the
    // program computes.
    if (!call::_expr_depends_on_decision_var(s.g, left) &&
        !call::_expr_depends_on_decision_var(s.g, right)) {
        emit_row(s, binvar + " == (1 if (" + data_condition(s, comparison_node(p)) + ") else 0)",
                 stem + binvar);
        return;
    }

    Switched c{which, L + " - " + R, R + " - " + L, margin, str_of(module_global("EQ_TOL"))};
    SwitchNames names;
    if (which == "==" || which == "!=") {
        const std::string eq = which == "!=" ? "_aux_neq_eq" : "_aux_eq";
        for (int k = 0; k < 4; ++k)
            names.eq[k] = eq + std::to_string(k + 1) + "_" + binvar;
        names.neq1 = "_aux_neq1_" + binvar;
        names.neq2 = "_aux_neq2_" + binvar;
        names.link = (which == "!=" ? "_aux_neq_link_" : "_aux_eq_link_") + binvar;
    } else {
        std::string word = stem.substr(0, stem.size() - 1); // "_aux_ge"
        names.holds = stem + binvar;
        names.fails = word + "_relax_" + binvar;
    }
    write_holds(s, c, binvar, m, names, true);
    write_fails(s, c, binvar, m, names, true);
}

} // namespace zemlo::mip::implication
