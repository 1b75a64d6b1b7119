// The comparison-constraint handler. It tries its forms in a fixed order
// and stops at the first that writes: a comparison compared with true is
// first reduced to the comparison; then the boolean-literal form, the
// boolean-variable form, the cardinality forms, the relation between two
// truth values, the inequality form "!=" and, for every other constraint,
// the generic row.
#include "constraints/constraints.hpp"
#include "expressions/expressions.hpp"

#include "core/expr_text.hpp"
#include "core/node_kind.hpp"
#include "core/checked_operators.hpp"
#include "expressions/integrality.hpp"

namespace zemlo::mip {

namespace {

bool is_true_literal(const SideFacts& f, nb::handle n) {
    return side_kind(f, n) == Kind::boolean_literal && node::opt(n, "value").ptr() == Py_True;
}

bool is_boolean_literal(const SideFacts& f, nb::handle n) {
    return side_kind(f, n) == Kind::boolean_literal;
}

bool is_logical(Kind k) {
    return k == Kind::and_ || k == Kind::or_ || k == Kind::not_;
}

// node::unwrap, reading once what the handler asks of the node it ends at
// when that is a plain dict.
nb::object unwrap_reading(nb::handle n, SideFacts& f) {
    f = SideFacts();
    nb::object cur = nb::borrow(n);
    // A cyclic chain of wrappers would never end: give up, as a recursive
    // walk would, at the interpreter's recursion limit.
    const int limit = Py_GetRecursionLimit();
    int steps = 0;
    while (PyDict_CheckExact(cur.ptr())) {
        nb::object type = node::opt(cur, fixed_key<"type">(), nb::handle());
        const Kind k = type.is_valid() ? node::kind_of(type) : Kind::other;
        if (k != Kind::parenthesized_expression) {
            f.read = true;
            f.kind = k;
            f.type = std::move(type);
            if (k == Kind::binop || k == Kind::constraint)
                f.op = node::opt(cur, fixed_key<"op">());
            return cur;
        }
        if (++steps > limit)
            raise(PyExc_RecursionError,
                  "maximum recursion depth exceeded while removing parentheses");
        cur = get(cur, "expression");
    }
    return node::unwrap(cur);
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
    if (!op_is(c, "=="))
        return;
    nb::object inner;
    if (is_true_literal(c.fr, c.R) && side_is_comparison(c.fl, c.L))
        inner = c.L;
    else if (is_true_literal(c.fl, c.L) && side_is_comparison(c.fr, c.R))
        inner = c.R;
    else
        return;
    c.op = node::req(inner, "op");
    c.left = node::req(inner, "left");
    c.right = node::req(inner, "right");
    unwrap_sides(c);
}

// Step 4: a boolean expression compared with a boolean literal.
bool write_boolean_literal_form(const Gen& g, const Comparison& c) {
    if (!op_is(c, "=="))
        return false;
    nb::handle expr, literal;
    if (is_boolean_literal(c.fr, c.R) && call::_is_boolean_expr_node(g, c.L)) {
        expr = c.L;
        literal = c.R;
    } else if (is_boolean_literal(c.fl, c.L) && call::_is_boolean_expr_node(g, c.R)) {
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
    if (!op_is(c, "==") && !op_is(c, "<=") && !op_is(c, ">="))
        return false;
    // The comparison may be any of the six, "!=" included: each has its
    // reification rows.
    bool var_on_left;
    if (is_bool_dvar_node(g, c.left, written_kind(c, true)) && side_is_comparison(c.fr, c.R, true))
        var_on_left = true;
    else if (is_bool_dvar_node(g, c.right, written_kind(c, false)) &&
             side_is_comparison(c.fl, c.L, true))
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
bool is_truth_value(const SideFacts& f, nb::handle n) {
    return side_is_comparison(f, n, true) || is_logical(side_kind(f, n));
}

// Two truth values compared: both are reified and the relation is written
// between the two binaries (a boolean variable or a boolean literal may
// stand for one of them). "==" is equivalence, "!=" exclusive or, "<=" the
// implication from left to right, ">=" from right to left, "<" and ">"
// their strict forms (false, true and true, false); 0/1 values are whole,
// so the strict forms keep them apart by 1.
bool write_truth_relation(const Gen& g, const Comparison& c) {
    auto boolean_operand = [&](const SideFacts& f, nb::handle n) {
        return is_truth_value(f, n) || is_boolean_literal(f, n) ||
               is_bool_dvar_node(g, n, side_kind(f, n));
    };
    if (!is_truth_value(c.fl, c.L) && !is_truth_value(c.fr, c.R))
        return false;
    if (!boolean_operand(c.fl, c.L) || !boolean_operand(c.fr, c.R))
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

// Step 9: one row, strict comparisons with a margin: the grid step of the
// difference of the sides where it has one (1 between integer sides), so
// that "x < y" is "x <= y - 1" and no point the solver's tolerances accept
// (feasibility 1e-6, integrality 1e-5) has x = y; EPS where a side may take
// any value, which the feasibility tolerance (1e-6) cannot swallow either.
// A comparison between two plain values (constants, parameters) is a bool
// in the program; gurobipy adds it as a row that always holds (True) or
// never holds (False, the model is infeasible), so it keeps its meaning as
// written.
void write_generic_row(const Gen& g, const Comparison& c) {
    // The operator is written into the program: only comparisons pass.
    if (!is_str(c.op) || !is_comparison_op(utf8(c.op)))
        raise_unsupported_operator(c.op, true);
    // The two sides are written into the row itself, with the text the
    // class's own _gurobi_comparison_expr puts between them; when that
    // method is replaced, its result takes their place.
    const std::string_view op = utf8(c.op);
    std::string line;
    line.reserve(192);
    line += "model.addConstr(";
    const size_t left_at = line.size();
    append_side(g, c, line, c.left);
    const size_t left_end = line.size();
    append_comparison_operator(line, op);
    const size_t right_at = line.size();
    append_side(g, c, line, c.right);
    if (PyUnicode_CheckExact(c.op.ptr()) && builtin_in_force(g, Method::_gurobi_comparison_expr)) {
        if ((op == ">" || op == "<") && (call::_expr_depends_on_decision_var(g, c.left) ||
                                         call::_expr_depends_on_decision_var(g, c.right)))
            append_comparison_close(line, op, difference_margin(g, c.left, c.right).text);
        else
            append_comparison_close(line, op);
    } else {
        nb::str left = make_str(std::string_view(line).substr(left_at, left_end - left_at));
        nb::str right = make_str(std::string_view(line).substr(right_at));
        line.resize(left_at);
        line += call::_gurobi_comparison_expr(g, left, c.op, right);
    }
    line += ", name=";
    line += name_expr(g, c.prefix);
    line += ")";
    g.emit(line);
}

// _constraint_constraint(constraint_node, constr_name_prefix, current_iterators)
} // namespace

void unwrap_sides(Comparison& c) {
    c.op_str = PyUnicode_Check(c.op.ptr());
    c.op_text = c.op_str ? utf8(c.op) : std::string_view();
    c.L = unwrap_reading(c.left, c.fl);
    c.R = unwrap_reading(c.right, c.fr);
}

Kind side_kind(const SideFacts& f, nb::handle n) {
    if (f.read)
        return f.kind;
    return is_mapping(n) ? node::kind(n) : Kind::other;
}

bool side_is_comparison(const SideFacts& f, nb::handle n, bool with_neq) {
    if (!f.read)
        return node::is_comparison(n, with_neq);
    return (f.kind == Kind::binop || f.kind == Kind::constraint) &&
           node::is_comparison_op(f.op, with_neq);
}

void append_side(const Gen& g, const Comparison& c, std::string& out, nb::handle side) {
    // What was read of the side without its parentheses (`side` is the
    // left or the right side as written).
    const bool on_left = side.is(c.left);
    const bool on_right = !on_left && side.is(c.right);
    SideFacts unread;
    nb::object n;
    const SideFacts* f = &unread;
    if (on_left || on_right) {
        n = on_left ? c.L : c.R;
        f = on_left ? &c.fl : &c.fr;
    } else {
        n = node::unwrap(side);
    }
    if (side_is_comparison(*f, n, true)) {
        out += call::_reify_scoped_comparison(g, side, c.iterators);
        return;
    }
    if (is_logical(side_kind(*f, n))) {
        out += call::_boolean_expr_to_binary_expr(g, side, c.iterators, c.prefix);
        return;
    }
    const size_t start = out.size();
    // A side without parentheses whose `type` was read is not read again.
    if (f->read && f->type.is_valid() && side.is(n) &&
        builtin_in_force(g, Method::_traverse_expression))
        expr::append_expression_of_kind(g, out, side, f->type, c.iterators, Py_False);
    else
        expr::append_expression(g, out, side, c.iterators);
    // A string beside a decision variable: the program could not compare them.
    expr::refuse_text_beside_decision_variable(g, std::string_view(out).substr(start),
                                               on_left ? c.right : c.left, c.op, c.iterators);
}

std::string side_text(const Gen& g, const Comparison& c, nb::handle side) {
    std::string text;
    append_side(g, c, text, side);
    return text;
}

void impl::_constraint_constraint(const Gen& g, nb::handle node, nb::handle prefix,
                                  nb::handle iterators) {
    Comparison c;
    c.op = node::req(node, fixed_key<"op">());
    c.left = node::req(node, fixed_key<"left">());
    c.right = node::req(node, fixed_key<"right">());
    unwrap_sides(c);
    c.prefix = prefix;
    c.iterators = iterators;
    expr::refuse_odd_comparison(g, c.left, c.right, iterators);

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
    if (op_is(c, "!=")) {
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
