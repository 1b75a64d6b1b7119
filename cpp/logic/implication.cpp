// The implication handler: antecedent => consequent between constraints.
// It writes the first form that applies:
//   - an antecedent without decision variables: the consequent under a plain
//     `if` on the antecedent's condition;
//   - a logical combination on either side: both sides become binaries and
//     one row keeps the antecedent's at or below the consequent's;
//   - a consequent that sets a binary to 1 after a ">" or ">=" comparison
//     with a number: the contrapositive indicator constraint;
//   - an antecedent that compares a binary with the constant 0 or 1: an
//     indicator constraint on that binary;
//   - otherwise a flag binary tied to the antecedent in both directions and
//     the consequent's rows switched on by the flag (big-M rows where the
//     bounds give a usable M, indicator constraints where they do not).
// A boolean decision variable (or a decision expression that is a truth
// value) standing as a whole side means that it equals 1. Every strict
// comparison, "!=" and failing antecedent keeps its sides apart by the
// margin of expressions/integrality.hpp: the grid step of the difference,
// or EPS where a side may take any value.
#include "logic/implication.hpp"

#include "core/literal.hpp"
#include "core/identifiers.hpp"
#include "expressions/expressions.hpp"
#include "loops/frames.hpp"

#include <nanobind/stl/string.h>

namespace zemlo::mip {

using namespace implication;

namespace {

// The short word of an operator in row names.
const char* op_word(std::string_view op) {
    if (op == ">=")
        return "ge";
    if (op == ">")
        return "gt";
    if (op == "<=")
        return "le";
    if (op == "<")
        return "lt";
    if (op == "!=")
        return "neq";
    return "eq";
}

std::string name_of(const Scope& s, const char* suffix) {
    return call::_format_name_expr(s.g, s.prefix, nb::str(suffix));
}

// Runs `body`; an error of the Exception class (not an interrupt) is
// dropped and false returned.
template <class F> bool dropping_errors(F&& body) {
    try {
        body();
        return true;
    } catch (nb::python_error& e) {
        if (!e.matches(PyExc_Exception))
            throw;
        return false;
    }
}

// float(value) of a number or literal node (value 0 when absent).
double node_value(nb::handle n) {
    nb::object f = nb::steal(PyNumber_Float(node::opt(n, "value", nb::int_(0)).ptr()));
    if (!f.is_valid())
        raise_current();
    return PyFloat_AS_DOUBLE(f.ptr());
}

bool depends_on_decision_var(const Gen& g, nb::handle a, nb::handle b) {
    return call::_expr_depends_on_decision_var(g, a) || call::_expr_depends_on_decision_var(g, b);
}

// A side that reads as a condition: a comparison (also "!="), a logical
// combination or a boolean literal, in any parentheses.
bool is_condition_side(nb::handle side) {
    nb::object n = node::unwrap(side);
    return node::is_comparison(n, true) || node::is(n, Kind::boolean_literal) ||
           is_composite_boolean(n);
}

// A side that is a boolean decision value by name stands for `name == 1`;
// a name of anything else cannot stand for a truth value and is refused,
// naming it. Any other side comes back unchanged.
nb::object truth_side(const Scope& s, nb::handle side) {
    nb::object n = node::unwrap(side);
    if (!node::is_any(n, {Kind::name, Kind::indexed_name}))
        return nb::borrow(side);
    if (!expr::is_boolean_decision(s.g, n, s.iterators))
        expr::refuse_as_truth_value(s.g, n, s.iterators);
    nb::dict one;
    one["type"] = "number";
    one["value"] = 1;
    return equals_node(side, one);
}

// A comparison by "!=" (in parentheses or not).
bool is_inequality(nb::handle side) {
    nb::object n = node::unwrap(side);
    return node::is_comparison(n, true) && str_equals(node::opt(n, "op"), "!=");
}

// The text of a comparison row: a strict one with the margin of its sides
// where decision variables take part (see the generic comparison row).
std::string comparison_text(const Scope& s, const Parts& c) {
    std::string_view op = switchable_op(c.op);
    if (!builtin_in_force(s.g, Method::_gurobi_comparison_expr) || (op != ">" && op != "<") ||
        !depends_on_decision_var(s.g, c.left, c.right))
        return call::_gurobi_comparison_expr(s.g, make_str(c.left_expr), c.op,
                                             make_str(c.right_expr));
    Margin margin = difference_margin(s.g, c.left, c.right);
    return c.left_expr + (op == ">" ? " >= (" : " <= (") + c.right_expr +
           (op == ">" ? ") + " : ") - ") + margin.text;
}

// The antecedent has no decision variables: its truth is known when the
// program runs, so the consequent is a plain constraint under `if`.
void write_under_condition(const Scope& s, nb::handle antecedent, nb::handle consequent) {
    std::string cond = data_condition(s, antecedent);
    Block block(s.g, "if " + cond + ":");
    if (is_composite_boolean(consequent) || is_inequality(consequent)) {
        std::string b = boolean_expr_to_binary(s, consequent);
        emit_row(s, b + " == 1", "_impl_bin");
        return;
    }
    Parts c = extract_linear_constraint(s, wrap_boolean_literal_as_constraint(consequent));
    std::string_view op = switchable_op(c.op);
    if (op.empty())
        raise_value_error("Unsupported consequent operator in implication: " + text_of(c.op));
    emit_row(s, comparison_text(s, c), std::string("_cons_") + op_word(op));
}

// The names of the rows of a switched "==" or "!=" comparison, by the word
// of its side of the implication ("ant", "cons", "indicator").
SwitchNames two_sided_names(const std::string& word, std::string_view op, const std::string& side) {
    SwitchNames names;
    names.side = side;
    const std::string stem = "_" + word + (op == "!=" ? "_neq_eq" : "_eq");
    for (int k = 0; k < 4; ++k)
        names.eq[k] = stem + std::to_string(k + 1);
    names.neq1 = "_" + word + "_neq1";
    names.neq2 = "_" + word + "_neq2";
    names.link = "_" + word + (op == "!=" ? "_neq_link" : "_eq_link");
    return names;
}

// The big-M form: the flag, its link to the antecedent, the consequent's rows.
void write_flag_form(const Scope& s, const Parts& a, const Parts& c, const std::string& eps_sep) {
    const Gen& g = s.g;
    const bool in_loop = truthy(s.iterators);
    const std::string flag = checked_name(make_str("implication_flag_" + str_of(s.prefix)));
    g.emit(flag + " = model.addVar(vtype=GRB.BINARY, name=" + loops::aux_name_arg(g, flag) +
           ")  # 1 if antecedent true");

    // The flag is 1 exactly when the antecedent holds.
    std::string_view ant_op = switched_op(a.op);
    if (ant_op.empty())
        raise_value_error("Unsupported antecedent operator in implication: " + text_of(a.op));
    const std::string diff = "(" + a.left_expr + " - " + a.right_expr + ")";
    Margin ant_margin = difference_margin(g, a.left, a.right);
    BigM m_ant = estimate_big_m(g, a.left, a.right, ant_margin);
    Switched ant{ant_op, diff, "-" + diff, ant_margin, eps_sep};
    if (ant_op == "==" || ant_op == "!=") {
        SwitchNames ant_names = two_sided_names("ant", ant_op, flag + "_side");
        write_holds(s, ant, flag, m_ant, ant_names, !in_loop);
        write_fails(s, ant, flag, m_ant, ant_names, !in_loop);
    } else {
        SwitchNames ant_names;
        std::string word = std::string("_ant_") + op_word(ant_op);
        ant_names.holds = word + "_ind1";
        ant_names.fails = word + "_ind0";
        write_indicator_pair(s, ant, flag, ant_names);
    }

    // The consequent holds while the flag is 1.
    std::string_view cons_op = switched_op(c.op);
    if (cons_op.empty())
        raise_value_error("Unsupported consequent operator in implication: " + text_of(c.op));
    SwitchNames cons_names;
    if (cons_op == "==" || cons_op == "!=")
        cons_names = two_sided_names("cons", cons_op, flag + "_cons_side");
    else
        cons_names.holds = std::string("_cons_") + op_word(cons_op);
    Margin cons_margin = difference_margin(g, c.left, c.right);
    BigM m_cons = estimate_big_m(g, c.left, c.right, cons_margin);
    if (!m_cons.usable(cons_margin.value) && !depends_on_decision_var(g, c.left, c.right)) {
        // A consequent over data alone is a truth value of the program: the
        // flag may be 1 only where it holds.
        emit_row(s, flag + " <= (1 if (" + data_condition(s, comparison_node(c)) + ") else 0)",
                 cons_op == "=="   ? cons_names.eq[0]
                 : cons_op == "!=" ? cons_names.neq1
                                   : cons_names.holds);
        return;
    }
    Switched cons{cons_op, c.left_expr + " - " + c.right_expr, c.right_expr + " - " + c.left_expr,
                  cons_margin, eps_sep};
    write_holds(s, cons, flag, m_cons, cons_names, !in_loop);
}

} // namespace

void impl::_constraint_implication_constraint(const Gen& g, nb::handle constraint_node,
                                              nb::handle constr_name_prefix,
                                              nb::handle current_iterators) {
    if (!g.has(Slot::_bool_aux_counter))
        g.set(Slot::_bool_aux_counter, nb::int_(0));
    Scope s{g, constr_name_prefix, current_iterators};

    expr::refuse_odd_truth(g, node::req(constraint_node, "antecedent"), current_iterators);
    expr::refuse_odd_truth(g, node::req(constraint_node, "consequent"), current_iterators);
    nb::object antecedent = truth_side(s, node::req(constraint_node, "antecedent"));
    if (is_condition_side(antecedent) && !call::_expr_depends_on_decision_var(g, antecedent)) {
        nb::object consequent = truth_side(s, node::req(constraint_node, "consequent"));
        write_under_condition(s, antecedent, consequent);
        return;
    }
    nb::object consequent = truth_side(s, node::req(constraint_node, "consequent"));

    // Logical combinations: both sides become binaries.
    if (is_composite_boolean(antecedent) || is_composite_boolean(consequent)) {
        std::string ant_bin = boolean_expr_to_binary(s, antecedent);
        std::string cons_bin = boolean_expr_to_binary(s, consequent);
        emit_row(s, ant_bin + " <= " + cons_bin, "_impl_bin");
        return;
    }

    nb::object ant_node = wrap_boolean_literal_as_constraint(antecedent);
    nb::object cons_node = wrap_boolean_literal_as_constraint(consequent);
    Parts a = extract_linear_constraint(s, ant_node);
    Parts c = extract_linear_constraint(s, cons_node);
    std::string eps_sep = str_of(module_global("EQ_TOL"));

    // The consequent sets a binary variable to 1.
    bool sets_binary = false;
    if (str_equals(c.op, "==") && is_binary_var(g, c.left)) {
        nb::object kind = node::opt(c.right, "type");
        const Kind k = node::kind_of(kind);
        if (k == Kind::number)
            sets_binary = node_value(c.right) == 1.0;
        else if (k == Kind::boolean_literal)
            sets_binary = node::opt(c.right, "value").ptr() == Py_True;
    }
    const bool ant_right_number = node::kind(a.right) == Kind::number;

    // Contrapositive: with the binary at 0 the antecedent must fail, by the
    // margin of its sides: "x > 5" fails where x <= 5, "x >= 5" where
    // x <= 5 - m (x <= 4.0 for an integer x). The indicator's row is held to
    // the integrality tolerance (1e-5), which a grid step of 1e-4 or more
    // survives; a smaller margin (EPS) is written as IndicatorRows says.
    const bool contra_gt = sets_binary && str_equals(a.op, ">") && ant_right_number;
    const bool contra_ge = sets_binary && str_equals(a.op, ">=") && ant_right_number;
    if (contra_gt || contra_ge) {
        const char* suffix = contra_gt ? "_indicator_contra" : "_indicator_contra_ge";
        const std::string head = "model.addGenConstrIndicator(" + c.left_expr + ", 0, ";
        Margin margin = difference_margin(g, a.left, a.right);
        IndicatorRows ir(margin, eps_sep);
        if (ir.scaled()) {
            g.emit(head + ir.row(a.left_expr + " - " + a.right_expr, "<=", contra_gt ? '0' : 'e') +
                   ", name=" + name_of(s, suffix) + ")");
            return;
        }
        if (contra_gt) {
            g.emit(head + a.left_expr + " <= " + a.right_expr + ", name=" + name_of(s, suffix) +
                   ")");
            return;
        }
        bool written = dropping_errors([&] {
            nb::object value =
                nb::steal(PyNumber_Float(node::opt(a.right, "value", nb::int_(0)).ptr()));
            if (!value.is_valid())
                raise_current();
            nb::object adjusted =
                nb::steal(PyNumber_Subtract(value.ptr(), nb::float_(margin.value).ptr()));
            if (!adjusted.is_valid())
                raise_current();
            g.emit(head + a.left_expr + " <= " + str_of(adjusted) + ", name=" + name_of(s, suffix) +
                   ")");
        });
        if (!written)
            g.emit(head + a.left_expr + " <= (" + a.right_expr + " - " + margin.text +
                   "), name=" + name_of(s, suffix) + ")");
        return;
    }

    // A binary compared with the constant 0 or 1 switches the consequent,
    // written as the indicator rows of the flag form's consequent. (A right
    // side that is no constant, a consequent by "!=", or a consequent over
    // data alone, which the indicator cannot take, leaves this to the flag
    // form.)
    if ((str_equals(a.op, "==") || str_equals(a.op, ">=") || str_equals(a.op, "<=")) &&
        is_binary_var(g, a.left) &&
        (ant_right_number || node::kind(a.right) == Kind::boolean_literal) &&
        depends_on_decision_var(g, c.left, c.right)) {
        bool written = false;
        dropping_errors([&] {
            double value = node_value(a.right);
            const char* indicator = nullptr;
            if (str_equals(a.op, "==") && (value == 0.0 || value == 1.0))
                indicator = value == 1.0 ? "1" : "0";
            else if (str_equals(a.op, ">=") && value == 1.0)
                indicator = "1";
            else if (str_equals(a.op, "<=") && value == 0.0)
                indicator = "0";
            std::string_view cons_op = switchable_op(c.op);
            if (indicator == nullptr || cons_op.empty())
                return;
            Switched cons{cons_op, c.left_expr + " - " + c.right_expr,
                          c.right_expr + " - " + c.left_expr, difference_margin(g, c.left, c.right),
                          eps_sep};
            SwitchNames names;
            if (cons_op == "==")
                names = two_sided_names("indicator", cons_op, "");
            else
                names.holds = "_indicator";
            write_indicator_holds(s, cons, a.left_expr, indicator, names);
            written = true;
        });
        if (written)
            return;
    }

    write_flag_form(s, a, c, eps_sep);
}

} // namespace zemlo::mip
