// The entry of expression translation, its dispatch by node kind, and the
// handlers of literals, operators, conditionals and function calls.
#include "expressions/expressions.hpp"

#include "core/literal.hpp"

#include "core/operators.hpp"

#include <string_view>

namespace zemlo::mip::expr {

namespace {

// Borrowed False for handlers that do not pass on their own symbolic flag. Below parentheses, a
// minus, a not, an and or an or, the operand is translated as non-symbolic, so arithmetic found
// there reifies its comparisons again even inside a symbolic expression.
nb::handle no() {
    return Py_False;
}

// ------------------------------------------------------------- dispatch --

nb::object traverse_expression(nb::handle self, nb::handle expr_node, nb::handle current_iterators,
                               nb::handle symbolic) {
    // Handlers re-enter this method for nested nodes, so the guard has to stay a named local that
    // lives until the handler has returned.
    RecursionGuard guard(" in expression translation");
    nb::object kind = item(expr_node, "type");
    std::string kind_text = str_of(kind);
    // Looked up by a str object: the kind's text may hold any character.
    nb::str method = make_str("_expr_" + kind_text);
    PyObject* found = nullptr;
    // The handler is looked up on the Python object itself: kind "binop" leads to the attribute
    // "_expr_binop". A missing attribute gives 0 and a null pointer, which ends in the
    // not-implemented error below; a negative result means the lookup itself raised, and that
    // error is passed on.
    if (PyObject_GetOptionalAttr(self.ptr(), method.ptr(), &found) < 0)
        raise_current();
    // The lookup hands over a new reference, so it is stolen here, not borrowed; borrowing would
    // leak one reference per translated node.
    nb::object handler = nb::steal(found);
    if (!handler.is_valid() || handler.is_none())
        raise_not_implemented("Expression type '" + kind_text +
                              "' is not supported by the Gurobi code generator.");
    return handler(expr_node, current_iterators, symbolic);
}

// ------------------------------------------------------------- literals --

nb::object expr_number(nb::handle, nb::handle expr_node, nb::handle, nb::handle) {
    return make_str(number_text(item(expr_node, "value")));
}

nb::object expr_boolean_literal(nb::handle, nb::handle expr_node, nb::handle, nb::handle) {
    // Written as a number, so the literal can stand as an operand or coefficient in the generated
    // arithmetic.
    return make_str(truthy(item(expr_node, "value")) ? "1" : "0");
}

nb::object expr_string_literal(nb::handle, nb::handle expr_node, nb::handle, nb::handle) {
    return make_str(python_literal(get(expr_node, "value")));
}

// ------------------------------------------------------------ operators --

nb::object expr_parenthesized_expression(nb::handle self, nb::handle expr_node,
                                         nb::handle current_iterators, nb::handle) {
    Gen g(self);
    std::string text = "(";
    text += translate(g, item(expr_node, "expression"), current_iterators, no());
    text += ")";
    return make_str(text);
}

// A comparison that arithmetic reifies: through parentheses, a binop or
// constraint node with one of ">=", "<=", "==", ">", "<" ("!=" excluded).
bool is_comparison_node(nb::handle node) {
    nb::str k_type("type"), k_expression("expression"), k_op("op");
    nb::object n = nb::borrow(node);
    // A wrapper that contains itself would never end: as deep a nesting as
    // the interpreter allows for recursion is enough for any tree.
    const int limit = Py_GetRecursionLimit();
    // Each turn strips one wrapper, so ((x >= 1)) takes two turns before the comparison is seen.
    // The loop also ends when a wrapper holds something that is no mapping, which the check after
    // it turns into false.
    for (int depth = 0; is_mapping(n) && str_equals(get(n, k_type), "parenthesized_expression");
         ++depth) {
        if (depth >= limit)
            raise(PyExc_RecursionError,
                  "maximum recursion depth exceeded while unwrapping parentheses");
        n = get(n, k_expression);
    }
    if (!is_mapping(n))
        return false;
    nb::object kind = get(n, k_type);
    if (!str_equals(kind, "binop") && !str_equals(kind, "constraint"))
        return false;
    nb::object op = get(n, k_op);
    return str_equals(op, ">=") || str_equals(op, "<=") || str_equals(op, "==") ||
           str_equals(op, ">") || str_equals(op, "<");
}

nb::object expr_binop(nb::handle self, nb::handle expr_node, nb::handle current_iterators,
                      nb::handle symbolic) {
    // The operator is checked before either operand is translated, so an unknown one is refused
    // without any work done on the operands.
    Gen g(self);
    // The operator is written verbatim, so only the known ones pass.
    std::string op = checked_operator(item(expr_node, "op"));
    std::string left, right;
    // Only non-symbolic arithmetic treats comparisons specially: in (x >= 1) + y the left side
    // goes to _reify_scoped_comparison and y is translated as usual. With symbolic set, or with an
    // operator that is not arithmetic, both sides are translated as plain text.
    if (!truthy(symbolic) && is_arithmetic_op(op)) {
        nb::object l = item(expr_node, "left");
        nb::object r = item(expr_node, "right");
        auto operand = [&](nb::handle side) {
            if (is_comparison_node(side))
                return str_of(g.call("_reify_scoped_comparison", side, current_iterators));
            return translate(g, side, current_iterators, symbolic);
        };
        left = operand(l);
        right = operand(r);
    } else {
        left = translate(g, item(expr_node, "left"), current_iterators, symbolic);
        right = translate(g, item(expr_node, "right"), current_iterators, symbolic);
    }
    // The outer pair keeps the grouping of the tree: c - (a - b) comes out as (c - (a - b)),
    // whatever the precedence of the operators around it.
    return make_str(concat({"(", left, " ", op, " ", right, ")"}));
}

nb::object expr_uminus(nb::handle self, nb::handle expr_node, nb::handle current_iterators,
                       nb::handle) {
    Gen g(self);
    // The operand needs its own pair because a conditional is returned without one: -(a if (c)
    // else b) would otherwise negate only a.
    return make_str("-(" + translate(g, item(expr_node, "value"), current_iterators, no()) + ")");
}

nb::object expr_not(nb::handle self, nb::handle expr_node, nb::handle current_iterators,
                    nb::handle) {
    Gen g(self);
    return make_str("not (" + translate(g, item(expr_node, "value"), current_iterators, no()) +
                    ")");
}

nb::object logical(nb::handle self, nb::handle expr_node, nb::handle current_iterators,
                   const char* op) {
    Gen g(self);
    // Left and right are translated in separate statements to fix their order; C++ does not
    // specify the order of calls inside one chain of string additions.
    std::string left = translate(g, item(expr_node, "left"), current_iterators, no());
    std::string right = translate(g, item(expr_node, "right"), current_iterators, no());
    // Each operand gets a pair, and so does the whole, so neither a bare conditional inside nor an
    // operator outside can regroup the text. Two comparisons give (((x >= 1)) and ((y >= 1))).
    return make_str("((" + left + ") " + op + " (" + right + "))");
}

nb::object expr_and(nb::handle self, nb::handle expr_node, nb::handle current_iterators,
                    nb::handle) {
    return logical(self, expr_node, current_iterators, "and");
}

nb::object expr_or(nb::handle self, nb::handle expr_node, nb::handle current_iterators,
                   nb::handle) {
    return logical(self, expr_node, current_iterators, "or");
}

// ---------------------------------------------------------- conditional --

// Skips a quoted literal starting at s[i] (a quote character); returns the
// index just past its closing quote, or npos when it is not closed.
size_t skip_quoted(std::string_view s, size_t i) {
    const char quote = s[i];
    for (size_t j = i + 1; j < s.size(); ++j) {
        // A backslash takes the next character with it, so the escaped quote in 'it\'s' does not
        // end the literal. A backslash at the very end runs past the text and gives npos.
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
            // The index jumps past the whole literal, so a bracket in a string such as ')' leaves
            // the depth unchanged.
            i = skip_quoted(s, i);
            if (i == std::string_view::npos)
                return false;
            continue;
        }
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
            // The first return to depth zero decides. In "(a) and (b)" that happens at index 2
            // while the last index is 10, so the result is false and both pairs are kept.
            if (depth == 0)
                return i == s.size() - 1;
            if (depth < 0)
                return false;
        }
        ++i;
    }
    // Reached when the first bracket is never closed, as in "(()", where the depth ends at 1.
    return false;
}

nb::object expr_conditional(nb::handle self, nb::handle expr_node, nb::handle current_iterators,
                            nb::handle symbolic) {
    Gen g(self);
    // Kept as an object, because the test below strips brackets only from a result that really is
    // a string.
    nb::object cond =
        g.call("_traverse_expression", item(expr_node, "condition"), current_iterators, symbolic);
    std::string then_text = translate(g, item(expr_node, "then"), current_iterators, symbolic);
    std::string else_text = translate(g, item(expr_node, "else"), current_iterators, symbolic);
    std::string cond_text = str_of(cond);
    // Only one pair that encloses the whole condition is dropped (it is
    // written again around it); anything else is kept whole.
    if (is_str(cond) && enclosed_by_one_pair(cond_text))
        cond_text = cond_text.substr(1, cond_text.size() - 2);
    // The condition "(x >= 1)" loses its pair above and regains it here, giving a if (x >= 1) else
    // b. No pair encloses the whole, so the code that embeds this text must supply the grouping.
    return make_str(then_text + " if (" + cond_text + ") else " + else_text);
}

// ------------------------------------------------------- function calls --

nb::object expr_funcall(nb::handle self, nb::handle expr_node, nb::handle current_iterators,
                        nb::handle symbolic) {
    Gen g(self);
    nb::object name = get(expr_node, "name");
    nb::object args = get(expr_node, "args", nb::list());
    // Both the name and the argument count must match: sqrt with two arguments falls through to
    // the error, like an unknown function. The text refers to math, so the generated program must
    // have that module in scope.
    if (str_equals(name, "sqrt") && length(args) == 1) {
        nb::object arg = item(args, nb::int_(0));
        return make_str("math.sqrt(" + translate(g, arg, current_iterators, symbolic) + ")");
    }
    raise_not_implemented("Unsupported function call '" + str_of(name) + "' in expression.");
}

nb::object min_max(nb::handle self, nb::handle expr_node, nb::handle current_iterators,
                   nb::handle symbolic, const char* open) {
    Gen g(self);
    nb::object args = get(expr_node, "args", nb::list());
    // The opening text already holds the function name and its bracket, so three arguments become
    // min(a, b, c) once the separators and the closing bracket are added.
    std::string text = open;
    bool first = true;
    for (nb::handle arg : args) {
        if (!first)
            text += ", ";
        first = false;
        text += translate(g, arg, current_iterators, symbolic);
    }
    text += ")";
    return make_str(text);
}

nb::object expr_minl(nb::handle self, nb::handle expr_node, nb::handle current_iterators,
                     nb::handle symbolic) {
    return min_max(self, expr_node, current_iterators, symbolic, "min(");
}

nb::object expr_maxl(nb::handle self, nb::handle expr_node, nb::handle current_iterators,
                     nb::handle symbolic) {
    return min_max(self, expr_node, current_iterators, symbolic, "max(");
}

} // namespace

// Each name registered here must be "_expr_" followed by the node's kind exactly, since
// traverse_expression builds the name from the kind at run time. A mismatch compiles and shows up
// only as a not-implemented error when such a node is translated.
void add_dispatch_methods(MethodTable& t) {
    auto handler = [&t](const char* name, auto fn) {
        // None is accepted for each argument, and none has a default, so a direct caller of a
        // handler must pass all three, as the dispatcher does.
        t.def(name, fn, nb::arg("expr_node").none(), nb::arg("current_iterators").none(),
              nb::arg("symbolic").none());
    };
    // Only the entry point has a default: callers that leave out symbolic get False, and with it
    // the reifying form of arithmetic.
    t.def("_traverse_expression", &traverse_expression, nb::arg("expr_node").none(),
          nb::arg("current_iterators").none(), nb::arg("symbolic").none() = false);
    handler("_expr_number", &expr_number);
    handler("_expr_boolean_literal", &expr_boolean_literal);
    handler("_expr_string_literal", &expr_string_literal);
    handler("_expr_parenthesized_expression", &expr_parenthesized_expression);
    handler("_expr_binop", &expr_binop);
    handler("_expr_uminus", &expr_uminus);
    handler("_expr_not", &expr_not);
    handler("_expr_and", &expr_and);
    handler("_expr_or", &expr_or);
    handler("_expr_conditional", &expr_conditional);
    handler("_expr_funcall", &expr_funcall);
    handler("_expr_minl", &expr_minl);
    handler("_expr_maxl", &expr_maxl);
}

} // namespace zemlo::mip::expr
