// The comparison-constraint handler. It tries its forms in a fixed order
// and stops at the first that writes: a comparison compared with true is
// first reduced to the comparison; then the boolean-literal form, the
// boolean-variable form, the cardinality forms, the relation between two
// truth values, the inequality form "!=" and, for every other constraint,
// the generic row.
#include "constraints/constraints.hpp"
#include "expressions/expressions.hpp"

#include "core/node_kind.hpp"
#include "core/operators.hpp"

namespace zemlo::mip {

namespace {

bool is_true_literal(nb::handle n) {
    return node::is(n, Kind::boolean_literal) && node::opt(n, "value").ptr() == Py_True;
}

bool is_boolean_literal(nb::handle n) {
    return node::is(n, Kind::boolean_literal);
}

std::string row(std::string_view comparison, std::string_view name) {
    std::string line;
    line.reserve(comparison.size() + name.size() + 24);
    line += "model.addConstr(";
    line += comparison;
    line += ", name=";
    line += name;
    line += ")";
    return line;
}

// Step 3: (comparison) == true, or true == (comparison), loses one level.
void reduce_comparison_with_true(Comparison& c) {
    if (!str_equals(c.op, "=="))
        return;
    nb::object inner;
    if (is_true_literal(c.R) && node::is_comparison(c.L))
        inner = c.L;
    else if (is_true_literal(c.L) && node::is_comparison(c.R))
        inner = c.R;
    else
        return;
    c.op = node::req(inner, "op");
    c.left = node::req(inner, "left");
    c.right = node::req(inner, "right");
    c.L = node::unwrap(c.left);
    c.R = node::unwrap(c.right);
}

// Step 4: a boolean expression compared with a boolean literal.
bool write_boolean_literal_form(const Gen& g, const Comparison& c) {
    if (!str_equals(c.op, "=="))
        return false;
    nb::handle expr, literal;
    if (is_boolean_literal(c.R) && call::_is_boolean_expr_node(g, c.L)) {
        expr = c.L;
        literal = c.R;
    } else if (is_boolean_literal(c.L) && call::_is_boolean_expr_node(g, c.R)) {
        expr = c.R;
        literal = c.L;
    } else {
        return false;
    }
    std::string bool_expr = call::_boolean_expr_to_binary_expr(g, expr, c.iterators, c.prefix);
    const char* target = truthy(node::opt(literal, "value")) ? "1" : "0";
    g.emit(row(bool_expr + " == " + target, name_expr(g, c.prefix)));
    return true;
}

// Step 5: a boolean decision variable tied to the truth of a comparison.
bool write_boolean_variable_form(const Gen& g, const Comparison& c) {
    if (!str_equals(c.op, "==") && !str_equals(c.op, "<=") && !str_equals(c.op, ">="))
        return false;
    // The comparison may be any of the six, "!=" included: each has its
    // reification rows.
    bool var_on_left;
    if (is_bool_dvar_node(g, c.left) && node::is_comparison(c.R, true))
        var_on_left = true;
    else if (is_bool_dvar_node(g, c.right) && node::is_comparison(c.L, true))
        var_on_left = false;
    else
        return false;
    nb::handle var_node = var_on_left ? c.left : c.right;
    nb::handle comparison = var_on_left ? c.R : c.L;
    std::string bool_var = call::_traverse_expression(g, var_node, c.iterators);
    std::string comp_var = call::_reify_scoped_comparison(g, comparison, c.iterators);
    // The operator's own text (one of the three above), never its str().
    std::string op = checked_operator(c.op);
    std::string text =
        var_on_left ? bool_var + " " + op + " " + comp_var : comp_var + " " + op + " " + bool_var;
    g.emit(row(text, name_expr(g, c.prefix)));
    return true;
}

// A truth value: a comparison ("!=" included) or a logical expression.
bool is_truth_value(nb::handle n) {
    return node::is_comparison(n, true) || node::is_any(n, {Kind::and_, Kind::or_, Kind::not_});
}

// Two truth values compared: both are reified and the relation is written
// between the two binaries (a boolean variable or a boolean literal may
// stand for one of them). "==" is equivalence, "!=" exclusive or, "<=" the
// implication from left to right, ">=" from right to left, "<" and ">"
// their strict forms (false, true and true, false); 0/1 values are whole,
// so the strict forms keep them apart by 1.
bool write_truth_relation(const Gen& g, const Comparison& c) {
    auto boolean_operand = [&](nb::handle n) {
        return is_truth_value(n) || is_boolean_literal(n) || is_bool_dvar_node(g, n);
    };
    if (!is_truth_value(c.L) && !is_truth_value(c.R))
        return false;
    if (!boolean_operand(c.L) || !boolean_operand(c.R))
        return false;
    if (!is_str(c.op) || !is_comparison_op(utf8(c.op)))
        return false;
    std::string a = side_text(g, c, c.left);
    std::string b = side_text(g, c, c.right);
    std::string_view op = utf8(c.op);
    std::string text;
    if (op == "!=")
        text = a + " + " + b + " == 1";
    else if (op == "<")
        text = a + " <= " + b + " - 1";
    else if (op == ">")
        text = a + " >= " + b + " + 1";
    else
        text = a + " " + std::string(op) + " " + b;
    g.emit(row(text, name_expr(g, c.prefix)));
    return true;
}

// Step 9: one row, strict comparisons with the margin EPS. A comparison
// between two plain values (constants, parameters) is a bool in the program;
// gurobipy adds it as a row that always holds (True) or never holds (False,
// the model is infeasible), so it keeps its meaning as written.
void write_generic_row(const Gen& g, const Comparison& c) {
    // The operator is written into the program: only comparisons pass.
    if (!is_str(c.op) || !is_comparison_op(utf8(c.op)))
        raise_unsupported_operator(c.op, true);
    std::string left = side_text(g, c, c.left);
    std::string right = side_text(g, c, c.right);
    std::string line;
    line.reserve(left.size() + right.size() + 48);
    line += "model.addConstr(";
    if (PyUnicode_CheckExact(c.op.ptr()) && builtin_in_force(g, Method::_gurobi_comparison_expr)) {
        // The class's own comparison text, written in place.
        append_comparison_text(line, left, utf8(c.op), right);
    } else {
        line += call::_gurobi_comparison_expr(g, make_str(left), c.op, make_str(right));
    }
    line += ", name=";
    line += name_expr(g, c.prefix);
    line += ")";
    g.emit(line);
}

// _constraint_constraint(constraint_node, constr_name_prefix, current_iterators)
} // namespace

std::string side_text(const Gen& g, const Comparison& c, nb::handle side) {
    nb::object n = node::unwrap(side);
    if (node::is_comparison(n, true))
        return call::_reify_scoped_comparison(g, side, c.iterators);
    if (node::is_any(n, {Kind::and_, Kind::or_, Kind::not_}))
        return call::_boolean_expr_to_binary_expr(g, side, c.iterators, c.prefix);
    std::string text = call::_traverse_expression(g, side, c.iterators);
    // A string beside a decision variable: the program could not compare them.
    expr::refuse_text_beside_decision_variable(g, text, side.is(c.left) ? c.right : c.left, c.op,
                                               c.iterators);
    return text;
}

void impl::_constraint_constraint(const Gen& g, nb::handle node, nb::handle prefix,
                                  nb::handle iterators) {
    Comparison c;
    c.op = node::req(node, fixed_key<"op">());
    c.left = node::req(node, fixed_key<"left">());
    c.right = node::req(node, fixed_key<"right">());
    c.L = node::unwrap(c.left);
    c.R = node::unwrap(c.right);
    c.prefix = prefix;
    c.iterators = iterators;

    reduce_comparison_with_true(c);
    if (write_boolean_literal_form(g, c))
        return;
    if (write_boolean_variable_form(g, c))
        return;
    if (write_cardinality_form(g, c))
        return;
    if (write_reified_cardinality_form(g, c))
        return;
    if (write_truth_relation(g, c))
        return;
    if (str_equals(c.op, "!=")) {
        // Between plain values the program compares exactly, as for "==".
        if (!call::_expr_depends_on_decision_var(g, c.left) &&
            !call::_expr_depends_on_decision_var(g, c.right))
            write_generic_row(g, c);
        else
            write_inequality_form(g, c);
        return;
    }
    write_generic_row(g, c);
}

} // namespace zemlo::mip
