// The entry of expression translation and the handlers of literals,
// operators, conditionals and function calls.
#include "expressions/expressions.hpp"
#include "expressions/expr_text.hpp"

#include "core/literal.hpp"
#include "core/node_kind.hpp"
#include "core/operators.hpp"

#include <string_view>

namespace zemlo::mip {

namespace {

nb::handle no() {
    return Py_False;
}

// Skips a quoted literal starting at s[i] (a quote character); returns the
// index just past its closing quote, or npos when it is not closed.
size_t skip_quoted(std::string_view s, size_t i) {
    const char quote = s[i];
    for (size_t j = i + 1; j < s.size(); ++j) {
        if (s[j] == '\\')
            ++j;
        else if (s[j] == quote)
            return j + 1;
    }
    return std::string_view::npos;
}

// True when the first "(" of `s` is closed by its last ")": the text is one
// parenthesised expression, not e.g. "(a) if (c) else (b)". Brackets inside
// quoted literals (repr texts of strings) are not counted.
bool enclosed_by_one_pair(std::string_view s) {
    if (s.size() < 2 || s.front() != '(' || s.back() != ')')
        return false;
    long depth = 0;
    for (size_t i = 0; i < s.size();) {
        char c = s[i];
        if (c == '\'' || c == '"') {
            i = skip_quoted(s, i);
            if (i == std::string_view::npos)
                return false;
            continue;
        }
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
            if (depth == 0)
                return i == s.size() - 1;
            if (depth < 0)
                return false;
        }
        ++i;
    }
    return false;
}

std::string logical(const Gen& g, nb::handle expr_node, nb::handle current_iterators,
                    const char* op) {
    std::string left =
        call::_traverse_expression(g, node::req(expr_node, "left"), current_iterators, no());
    std::string right =
        call::_traverse_expression(g, node::req(expr_node, "right"), current_iterators, no());
    return concat({"((", left, ") ", op, " (", right, "))"});
}

std::string min_max(const Gen& g, nb::handle expr_node, nb::handle current_iterators,
                    nb::handle symbolic, const char* open, const char* shown) {
    nb::object args = node::opt(expr_node, "args", nb::list());
    // min() and max() of the program compare their arguments as numbers.
    expr::refuse_decision_variable(g, args, current_iterators,
                                   std::string("The argument list of ") + shown);
    std::string text = open;
    bool first = true;
    for (nb::handle arg : args) {
        if (!first)
            text += ", ";
        first = false;
        text += call::_traverse_expression(g, arg, current_iterators, symbolic);
    }
    text += ")";
    return text;
}

// True when the operand, inside any parentheses, is a comparison (a binop
// or constraint whose op compares, "!=" included):
// node::is_comparison(node::unwrap(side), true).
// `k` is the kind of `side` as node_kind reads it. Plain dicts are walked in
// place; `pure` is cleared when the test took the general path, which may
// run code of the tree's own objects.
bool comparison_behind_parens(nb::handle side, Kind k, bool& pure) {
    nb::object cur = nb::borrow(side);
    // A few wrappers are removed here; a deeper nest takes node::unwrap,
    // which also stops a wrapper that contains itself.
    for (int wrappers = 0; wrappers < 8 && k != Kind::unread; ++wrappers) {
        switch (k) {
        case Kind::binop:
        case Kind::constraint:
            return node::is_comparison_op(get(cur, fixed_key<"op">()), true);
        case Kind::parenthesized_expression:
            cur = get(cur, fixed_key<"expression">());
            k = node_kind(cur);
            continue;
        default:
            return false;
        }
    }
    pure = false;
    return node::is_comparison(node::unwrap(side), true);
}

// True outside symbolic mode for a comparison (inside any parentheses) over
// decision variables: gurobipy makes a constraint of it, no number, so where
// a number is wanted it is reified. (A comparison between data is a bool of
// the program, a number already.)
bool truth_over_decision_variables(const Gen& g, nb::handle side, nb::handle symbolic) {
    if (truthy(symbolic))
        return false;
    bool pure = true;
    return comparison_behind_parens(side, node_kind(side), pure) &&
           call::_expr_depends_on_decision_var(g, side);
}

// `node["type"]` of a plain dict read directly; null when it has none.
nb::object own_kind(nb::handle n) {
    PyObject* value = nullptr;
    if (PyDict_GetItemRef(n.ptr(), fixed_key<"type">().ptr(), &value) < 0)
        raise_current();
    return nb::steal(value);
}

// append_expression for a node whose `type` (`kind`) was just read from it.
void append_expression_of_kind(const Gen& g, std::string& out, nb::handle expr_node,
                               nb::handle kind, nb::handle current_iterators, nb::handle symbolic) {
    if (!builtin_in_force(g, Method::_traverse_expression)) {
        out += call::_traverse_expression(g, expr_node, current_iterators, symbolic);
        return;
    }
    RecursionGuard guard(" in expression translation");
    dispatch_expression_into(g, out, kind, expr_node, current_iterators, symbolic);
}

} // namespace

// ------------------------------------------------------------- dispatch --

namespace {

// expr_node['type'], or TypeError naming an expression node for a value that
// is no mapping.
[[gnu::always_inline]] inline nb::object expression_kind(nb::handle expr_node) {
    if (PyDict_CheckExact(expr_node.ptr())) [[likely]]
        return req_item(expr_node, fixed_key<"type">());
    return node::req_kind(expr_node, "an expression node");
}

} // namespace

void expr::append_expression(const Gen& g, std::string& out, nb::handle expr_node,
                             nb::handle current_iterators, nb::handle symbolic) {
    if (!builtin_in_force(g, Method::_traverse_expression)) {
        out += call::_traverse_expression(g, expr_node, current_iterators, symbolic);
        return;
    }
    RecursionGuard guard(" in expression translation");
    nb::object kind = expression_kind(expr_node);
    dispatch_expression_into(g, out, kind, expr_node, current_iterators,
                             symbolic.is_valid() ? symbolic : no());
}

std::string impl::_traverse_expression(const Gen& g, nb::handle expr_node,
                                       nb::handle current_iterators, nb::handle symbolic) {
    RecursionGuard guard(" in expression translation");
    nb::object kind = expression_kind(expr_node);
    std::string out;
    dispatch_expression_into(g, out, kind, expr_node, current_iterators, symbolic);
    return out;
}

// ------------------------------------------------------------- literals --
void put::_expr_number(const Gen&, std::string& out, nb::handle expr_node, nb::handle, nb::handle) {
    expr::append_number(out, req_item(expr_node, fixed_key<"value">()));
}

std::string impl::_expr_number(const Gen& g, nb::handle expr_node, nb::handle current_iterators,
                               nb::handle symbolic) {
    std::string out;
    put::_expr_number(g, out, expr_node, current_iterators, symbolic);
    return out;
}

std::string impl::_expr_boolean_literal(const Gen&, nb::handle expr_node, nb::handle, nb::handle) {
    return truthy(node::req(expr_node, "value")) ? "1" : "0";
}

std::string impl::_expr_string_literal(const Gen&, nb::handle expr_node, nb::handle, nb::handle) {
    return python_literal(node::opt(expr_node, "value"));
}

// ------------------------------------------------------------ operators --
void put::_expr_parenthesized_expression(const Gen& g, std::string& out, nb::handle expr_node,
                                         nb::handle current_iterators, nb::handle) {
    nb::object inner = req_item(expr_node, fixed_key<"expression">());
    out += '(';
    expr::append_expression(g, out, inner, current_iterators, no());
    out += ')';
}

std::string impl::_expr_parenthesized_expression(const Gen& g, nb::handle expr_node,
                                                 nb::handle current_iterators,
                                                 nb::handle symbolic) {
    std::string out;
    put::_expr_parenthesized_expression(g, out, expr_node, current_iterators, symbolic);
    return out;
}

void put::_expr_binop(const Gen& g, std::string& out, nb::handle expr_node,
                      nb::handle current_iterators, nb::handle symbolic) {
    // The operator is written verbatim, so only the known ones pass.
    nb::object op_obj = req_item(expr_node, fixed_key<"op">());
    std::string_view op;
    if (PyUnicode_Check(op_obj.ptr()))
        op = utf8(op_obj);
    if (!is_arithmetic_op(op) && !is_comparison_op(op))
        checked_operator(op_obj); // raises
    nb::object l = req_item(expr_node, fixed_key<"left">());
    nb::object r = req_item(expr_node, fixed_key<"right">());
    // Outside symbolic mode a comparison inside arithmetic is a 0/1 value.
    const bool reify = !truthy(symbolic) && is_arithmetic_op(op);
    auto operand = [&](nb::handle side) {
        if (reify && PyDict_CheckExact(side.ptr())) {
            // The operand's kind is read once, for the test and the dispatch.
            if (nb::object kind = own_kind(side); kind.is_valid()) {
                bool pure = true;
                if (comparison_behind_parens(side, kind_of(kind), pure)) {
                    out += call::_reify_scoped_comparison(g, side, current_iterators);
                    return;
                }
                if (pure) {
                    append_expression_of_kind(g, out, side, kind, current_iterators, symbolic);
                    return;
                }
            }
        } else if (reify) {
            bool pure = true;
            if (comparison_behind_parens(side, node_kind(side), pure)) {
                out += call::_reify_scoped_comparison(g, side, current_iterators);
                return;
            }
        }
        expr::append_expression(g, out, side, current_iterators, symbolic);
    };
    // A string beside a decision variable, which the program could not
    // compute, is refused: only a string's text begins with a quote. (Each
    // test reads a character written after the operand, at worst.)
    out += '(';
    const size_t left_at = out.size();
    operand(l);
    const size_t left_end = out.size();
    out += ' ';
    if (out[left_at] == '\'' || out[left_at] == '"') [[unlikely]]
        expr::refuse_text_operand(g, std::string_view(out).substr(left_at, left_end - left_at),
                                  r, op_obj, current_iterators);
    out += op;
    out += ' ';
    const size_t right_at = out.size();
    operand(r);
    const size_t right_end = out.size();
    out += ')';
    if (out[right_at] == '\'' || out[right_at] == '"') [[unlikely]]
        expr::refuse_text_operand(g,
                                  std::string_view(out).substr(right_at, right_end - right_at),
                                  l, op_obj, current_iterators);
}

std::string impl::_expr_binop(const Gen& g, nb::handle expr_node, nb::handle current_iterators,
                              nb::handle symbolic) {
    std::string out;
    put::_expr_binop(g, out, expr_node, current_iterators, symbolic);
    return out;
}

void put::_expr_uminus(const Gen& g, std::string& out, nb::handle expr_node,
                       nb::handle current_iterators, nb::handle) {
    nb::object value = req_item(expr_node, fixed_key<"value">());
    out.append("-(", 2);
    // A negated comparison over decision variables negates its 0/1 value.
    if (truth_over_decision_variables(g, value, no()))
        out += call::_reify_scoped_comparison(g, value, current_iterators);
    else
        expr::append_expression(g, out, value, current_iterators, no());
    out += ')';
}

std::string impl::_expr_uminus(const Gen& g, nb::handle expr_node, nb::handle current_iterators,
                               nb::handle symbolic) {
    std::string out;
    put::_expr_uminus(g, out, expr_node, current_iterators, symbolic);
    return out;
}

// A logical expression over decision variables has no truth value of its
// own in the program (gurobipy refuses to take one of a constraint): used as
// a number outside symbolic mode it is its reified binary. Over data it is
// the program's own and, or, not.
namespace {
bool reified_logical(const Gen& g, nb::handle expr_node, nb::handle symbolic) {
    return !truthy(symbolic) && call::_expr_depends_on_decision_var(g, expr_node);
}
} // namespace

std::string impl::_expr_not(const Gen& g, nb::handle expr_node, nb::handle current_iterators,
                            nb::handle symbolic) {
    if (reified_logical(g, expr_node, symbolic))
        return expr::reify_logical(g, expr_node, current_iterators);
    return concat(
        {"not (",
         call::_traverse_expression(g, node::req(expr_node, "value"), current_iterators, no()),
         ")"});
}

std::string impl::_expr_and(const Gen& g, nb::handle expr_node, nb::handle current_iterators,
                            nb::handle symbolic) {
    if (reified_logical(g, expr_node, symbolic))
        return expr::reify_logical(g, expr_node, current_iterators);
    return logical(g, expr_node, current_iterators, "and");
}

std::string impl::_expr_or(const Gen& g, nb::handle expr_node, nb::handle current_iterators,
                           nb::handle symbolic) {
    if (reified_logical(g, expr_node, symbolic))
        return expr::reify_logical(g, expr_node, current_iterators);
    return logical(g, expr_node, current_iterators, "or");
}

// ---------------------------------------------------------- conditional --
std::string impl::_expr_conditional(const Gen& g, nb::handle expr_node,
                                    nb::handle current_iterators, nb::handle symbolic) {
    // The program chooses the branch by the condition's truth value.
    expr::refuse_decision_variable(g, node::req(expr_node, "condition"), current_iterators,
                                   "The condition of a conditional expression");
    std::string cond_text = call::_traverse_expression(g, node::req(expr_node, "condition"),
                                                       current_iterators, symbolic);
    // A branch that is a comparison is its truth value as a number.
    auto branch = [&](Key key) {
        nb::object side = node::req(expr_node, key);
        if (truth_over_decision_variables(g, side, symbolic))
            return call::_reify_scoped_comparison(g, side, current_iterators);
        return call::_traverse_expression(g, side, current_iterators, symbolic);
    };
    std::string then_text = branch("then");
    std::string else_text = branch("else");
    // Only one pair that encloses the whole condition is dropped (it is
    // written again around it); anything else is kept whole.
    std::string_view cond = cond_text;
    if (enclosed_by_one_pair(cond))
        cond = cond.substr(1, cond.size() - 2);
    // The whole is enclosed in a pair of its own: the operators around it
    // bind to it as the tree says, whatever parentheses the tree keeps.
    return concat({"(", then_text, " if (", cond, ") else ", else_text, ")"});
}

// ------------------------------------------------------- function calls --
std::string impl::_expr_funcall(const Gen& g, nb::handle expr_node, nb::handle current_iterators,
                                nb::handle symbolic) {
    nb::object name = node::opt(expr_node, "name");
    nb::object args = node::opt(expr_node, "args", nb::list());
    if (str_equals(name, "sqrt") && node::length(args) == 1) {
        nb::object arg = item(args, nb::int_(0));
        // math.sqrt takes a number only.
        expr::refuse_decision_variable(g, arg, current_iterators, "The argument of sqrt()");
        return concat(
            {"math.sqrt(", call::_traverse_expression(g, arg, current_iterators, symbolic), ")"});
    }
    raise_not_implemented(with_suggestion("Unsupported function call '" + str_of(name) +
                                              "' in expression: only sqrt is supported, with "
                                              "one argument.",
                                          name, nb::make_tuple("sqrt")));
}

std::string impl::_expr_minl(const Gen& g, nb::handle expr_node, nb::handle current_iterators,
                             nb::handle symbolic) {
    return min_max(g, expr_node, current_iterators, symbolic, "min(", "minl()");
}

std::string impl::_expr_maxl(const Gen& g, nb::handle expr_node, nb::handle current_iterators,
                             nb::handle symbolic) {
    return min_max(g, expr_node, current_iterators, symbolic, "max(", "maxl()");
}

} // namespace zemlo::mip
