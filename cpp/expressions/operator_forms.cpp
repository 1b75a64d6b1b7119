// The handlers of literals, operators, conditionals and function calls
// (the walk that calls them is core/dispatch.cpp's).
#include "expressions/expressions.hpp"
#include "core/expr_text.hpp"

#include "core/chain.hpp"
#include "core/literal.hpp"
#include "core/node_kind.hpp"
#include "core/checked_operators.hpp"

#include <string_view>
#include <vector>

namespace zemlo::mip {

namespace {

nb::handle no() {
    return Py_False;
}

// node::is_comparison_op(op, true), an ASCII str's text read in place.
bool compares(nb::handle op) {
    PyObject* o = op.ptr();
    if (!PyUnicode_CheckExact(o) || !PyUnicode_IS_COMPACT_ASCII(o))
        return node::is_comparison_op(op, true);
    const char* t = static_cast<const char*>(PyUnicode_DATA(o));
    switch (PyUnicode_GET_LENGTH(o)) {
    case 1:
        return t[0] == '>' || t[0] == '<';
    case 2:
        return t[1] == '=' && (t[0] == '>' || t[0] == '<' || t[0] == '=' || t[0] == '!');
    default:
        return false;
    }
}

// truthy(symbolic) without a call for the two bools.
bool is_symbolic(nb::handle symbolic) {
    if (symbolic.ptr() == Py_False)
        return false;
    if (symbolic.ptr() == Py_True)
        return true;
    return truthy(symbolic);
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

void logical(const Gen& g, std::string& out, nb::handle expr_node, nb::handle current_iterators,
             const char* op) {
    out += "((";
    expr::append_expression(g, out, node::req(expr_node, "left"), current_iterators, no());
    out += ") ";
    out += op;
    out += " (";
    expr::append_expression(g, out, node::req(expr_node, "right"), current_iterators, no());
    out += "))";
}

void min_max(const Gen& g, std::string& out, nb::handle expr_node, nb::handle current_iterators,
             nb::handle symbolic, const char* open, const char* shown) {
    nb::object args = node::opt(expr_node, "args", nb::list());
    // min() and max() of the program compare their arguments as numbers.
    expr::refuse_decision_variable(g, args, current_iterators,
                                   std::string("The argument list of ") + shown);
    out += open;
    bool first = true;
    for (nb::handle arg : args) {
        if (!first)
            out += ", ";
        first = false;
        expr::append_expression(g, out, arg, current_iterators, symbolic);
    }
    out += ")";
}

// `n[k]` of a plain dict (never called with anything else); null when it has
// no such key.
nb::object own_field(nb::handle n, nb::handle k) {
    return node::opt(n, k, nb::handle());
}

// `node["type"]` of a plain dict; null when it has none.
nb::object own_kind(nb::handle n) {
    return own_field(n, fixed_key<"type">());
}

// What the comparison test of an operand read of it, handed on to its
// translation so that no key is read twice.
struct Operand {
    nb::object kind;             // its `type`, when a plain dict holds one
    nb::object op;               // a binop's `op`, when it has one
    nb::object inner;            // a parenthesized expression's `expression`
    nb::object inner_kind;       // and the inner node's `type`, when read
    nb::object inner_op;         // and its `op`, when it is a binop or constraint
    Kind k = Kind::unread;       // the kind `kind` names (as test_operand read it)
    Kind inner_k = Kind::unread; // the kind `inner_kind` names
    bool comparison = false;
    bool pure = true; // cleared when the test took the general path
};

// The operand `side` (its `type` in o.kind when a plain dict holds one)
// is, inside any parentheses, a comparison (a binop or constraint whose op
// compares, "!=" included): node::is_comparison(node::unwrap(side), true).
// Plain dicts are walked in place; `pure` is cleared when the test took the
// general path, which may run code of the tree's own objects.
void test_operand(nb::handle side, Operand& o) {
    Kind k = o.kind.is_valid() ? kind_of(o.kind) : node_kind(side);
    if (o.kind.is_valid())
        o.k = k;
    // The node being read: `side`, then the inner nodes (held by `o` or by
    // `deeper`).
    nb::handle cur = side;
    nb::object deeper;
    // A few wrappers are removed here; a deeper nest takes node::unwrap,
    // which also stops a wrapper that contains itself.
    for (int wrappers = 0; wrappers < 8 && k != Kind::unread; ++wrappers) {
        switch (k) {
        case Kind::binop:
        case Kind::constraint: {
            nb::object op = own_field(cur, fixed_key<"op">());
            o.comparison = compares(op.is_valid() ? nb::handle(op) : nb::handle(Py_None));
            if (wrappers == 0)
                o.op = std::move(op);
            else if (wrappers == 1)
                o.inner_op = std::move(op);
            return;
        }
        case Kind::parenthesized_expression: {
            nb::object inner = own_field(cur, fixed_key<"expression">());
            nb::object inner_kind;
            if (inner.is_valid() && PyDict_CheckExact(inner.ptr()))
                inner_kind = own_kind(inner);
            k = inner_kind.is_valid() ? kind_of(inner_kind) : Kind::unread;
            if (wrappers == 0) {
                o.inner = std::move(inner);
                o.inner_kind = std::move(inner_kind);
                o.inner_k = k;
                cur = o.inner.is_valid() ? nb::handle(o.inner) : nb::handle(Py_None);
            } else {
                deeper = inner.is_valid() ? std::move(inner) : nb::none();
                cur = deeper;
            }
            continue;
        }
        default:
            o.comparison = false;
            return;
        }
    }
    o.pure = false;
    o.comparison = node::is_comparison(node::unwrap(side), true);
}

bool comparison_behind_parens(nb::handle side) {
    Operand o;
    test_operand(side, o);
    return o.comparison;
}

// True outside symbolic mode for a comparison (inside any parentheses) over
// decision variables: gurobipy makes a constraint of it, no number, so where
// a number is wanted it is reified. (A comparison between data is a bool of
// the program, a number already.)
bool truth_over_decision_variables(const Gen& g, nb::handle side, nb::handle symbolic) {
    if (truthy(symbolic))
        return false;
    return comparison_behind_parens(side) && call::_expr_depends_on_decision_var(g, side);
}

void binop_with_op(const Gen& g, std::string& out, nb::handle expr_node, nb::handle op_obj,
                   nb::handle current_iterators, nb::handle symbolic);

// Appends the translation of an operand that test_operand has read: what it
// read is not read again where the walk would reach the class's own handler.
void write_operand(const Gen& g, std::string& out, nb::handle side, const Operand& o,
                   nb::handle current_iterators, nb::handle symbolic) {
    if (!o.pure || !o.kind.is_valid()) {
        expr::append_expression(g, out, side, current_iterators, symbolic);
        return;
    }
    if (o.op.is_valid() && o.k == Kind::binop && expr::walks_to_builtin(g, Method::_expr_binop)) {
        RecursionGuard guard(" in expression translation");
        binop_with_op(g, out, side, o.op, current_iterators, symbolic);
        return;
    }
    if (o.inner.is_valid() && expr::walks_to_builtin(g, Method::_expr_parenthesized_expression)) {
        RecursionGuard guard(" in expression translation");
        out += '(';
        if (o.inner_op.is_valid() && o.inner_k == Kind::binop &&
            expr::walks_to_builtin(g, Method::_expr_binop)) {
            RecursionGuard inner_guard(" in expression translation");
            binop_with_op(g, out, o.inner, o.inner_op, current_iterators, no());
        } else if (o.inner_kind.is_valid()) {
            expr::append_expression_of_kind(g, out, o.inner, o.inner_kind, current_iterators, no());
        } else {
            expr::append_expression(g, out, o.inner, current_iterators, no());
        }
        out += ')';
        return;
    }
    if (o.k == Kind::number && expr::walks_to_builtin(g, Method::_expr_number)) {
        RecursionGuard guard(" in expression translation");
        put::_expr_number(g, out, side, current_iterators, symbolic);
        return;
    }
    expr::append_expression_of_kind(g, out, side, o.kind, current_iterators, symbolic);
}

} // namespace

// ------------------------------------------------------------- literals --
void put::_expr_number(const Gen&, std::string& out, nb::handle expr_node, nb::handle, nb::handle) {
    expr::append_number(out, node::req(expr_node, "value"));
}

void put::_expr_boolean_literal(const Gen&, std::string& out, nb::handle expr_node, nb::handle,
                                nb::handle) {
    out += truthy(node::req(expr_node, "value")) ? '1' : '0';
}

void put::_expr_string_literal(const Gen&, std::string& out, nb::handle expr_node, nb::handle,
                               nb::handle) {
    out += python_literal(node::opt(expr_node, "value"));
}

// ------------------------------------------------------------ operators --
void put::_expr_parenthesized_expression(const Gen& g, std::string& out, nb::handle expr_node,
                                         nb::handle current_iterators, nb::handle) {
    nb::object inner = node::req(expr_node, "expression");
    out += '(';
    expr::append_expression(g, out, inner, current_iterators, no());
    out += ')';
}

void put::_expr_binop(const Gen& g, std::string& out, nb::handle expr_node,
                      nb::handle current_iterators, nb::handle symbolic) {
    binop_with_op(g, out, expr_node, node::req(expr_node, "op"), current_iterators, symbolic);
}

namespace {

// What binop_with_op passes on to the writers of its operands.
struct BinopScope {
    const Gen& g;
    std::string& out;
    nb::handle current_iterators, symbolic;
    bool reify; // outside symbolic mode, arithmetic: a comparison operand is a 0/1 value
};

// What the caller of write_side has read of an operand that is a plain
// dict: its `type`, and a binop's `op` (each null where not read).
struct Read {
    nb::object kind, op;
};

// Appends the text of the operand `side` of an operator.
[[gnu::always_inline]] inline void write_side(const BinopScope& s, nb::handle side,
                                              Read read = Read()) {
    const Gen& g = s.g;
    std::string& out = s.out;
    if (!s.reify) {
        expr::append_expression(g, out, side, s.current_iterators, s.symbolic);
        return;
    }
    Operand o;
    if (read.op.is_valid()) {
        // A binop whose op is read: test_operand would read no more of it.
        o.kind = std::move(read.kind);
        o.k = Kind::binop;
        o.comparison = compares(read.op);
        o.op = std::move(read.op);
    } else if (PyDict_CheckExact(side.ptr())) {
        o.kind = read.kind.is_valid() ? std::move(read.kind) : own_kind(side);
        if (!o.kind.is_valid()) { // the walk's own KeyError
            expr::append_expression(g, out, side, s.current_iterators, s.symbolic);
            return;
        }
        // A kind the test reads no further is no comparison: the operand
        // goes to its writer as test_operand and write_operand would send it.
        const Kind k = kind_of(o.kind);
        if (g_runs_with_odd_data != 0) [[unlikely]]
            expr::refuse_odd_number_of_kind(g, side, k, false, s.current_iterators);
        if (k != Kind::binop && k != Kind::constraint && k != Kind::parenthesized_expression &&
            k != Kind::unread) {
            if (k == Kind::number && expr::walks_to_builtin(g, Method::_expr_number)) {
                RecursionGuard guard(" in expression translation");
                put::_expr_number(g, out, side, s.current_iterators, s.symbolic);
            } else {
                expr::append_expression_of_kind(g, out, side, o.kind, s.current_iterators,
                                                s.symbolic);
            }
            return;
        }
    }
    if (!o.op.is_valid())
        test_operand(side, o);
    if (o.comparison)
        out += call::_reify_scoped_comparison(g, side, s.current_iterators);
    else
        write_operand(g, out, side, o, s.current_iterators, s.symbolic);
}

// Whether the text written from `at` on is a string's (only a string's
// text begins with a quote): a string beside a decision variable, which the
// program could not compute, is refused.
inline bool quoted(const std::string& out, size_t at) {
    return at < out.size() && (out[at] == '\'' || out[at] == '"');
}

// One link of a chain: the node, its operator and its right operand (its
// left operand is the next link's node, or the chain's first operand).
struct Link {
    nb::object node;
    nb::object op;
    nb::object right;
};

// For the left operand `left` of a chain of `level` (core/chain.hpp): its
// `op` when it is itself a link of that level which the walk would hand to
// this writer, else null. What was read of a plain dict that is none is
// left in `read`.
nb::object next_link(const Gen& g, nb::handle left, int level, Read& read) {
    const bool plain = PyDict_CheckExact(left.ptr());
    if (plain) {
        nb::object type = own_kind(left);
        if (!type.is_valid() || kind_of(type) != Kind::binop) {
            read.kind = std::move(type);
            return nb::object();
        }
        nb::object op = own_field(left, fixed_key<"op">());
        if (op.is_valid() && chain::level(op) == level &&
            expr::walks_to_builtin(g, Method::_expr_binop))
            return op;
        read.kind = std::move(type);
        read.op = std::move(op);
        return nb::object();
    }
    if (!is_mapping(left) || node::kind(left) != Kind::binop ||
        !expr::walks_to_builtin(g, Method::_expr_binop))
        return nb::object();
    nb::object op = node::opt(left, "op");
    return chain::level(op) == level ? op : nb::object();
}

// A chain of more than one link (core/chain.hpp): `top` with its operator
// and right operand, whose left operand `first` is a link of the same level
// with the operator `first_op`. Its keys are read in the order the walk
// reads them: down the spine, then the operands from the first up.
[[gnu::noinline]] void write_chain(const BinopScope& s, nb::handle top, nb::handle top_op,
                                   nb::object top_right, nb::object first, nb::object first_op,
                                   int level) {
    const Gen& g = s.g;
    std::string& out = s.out;
    chain::Links<Link> links;
    links.push_back({nb::borrow(top), nb::borrow(top_op), std::move(top_right)});
    Read first_read; // what was read of `first`
    nb::object link_op = std::move(first_op);
    do {
        // A spine that comes back to itself would be walked for ever: it
        // meets the link halfway back (which trails it).
        if (first.ptr() == links[links.size() / 2].node.ptr())
            raise(PyExc_RecursionError,
                  "maximum recursion depth exceeded in expression translation");
        nb::object link_left = node::req(first, "left");
        nb::object link_right = node::req(first, "right");
        node::prefetch(link_right);
        links.push_back({std::move(first), std::move(link_op), std::move(link_right)});
        first = std::move(link_left);
        link_op = next_link(g, first, level, first_read);
        // Data the program cannot compute with, looked for in symbolic mode
        // as binop_with_op looks at each link's operands: the left one (the
        // rest of the chain, of no such data, but for the last link's), then
        // the right one.
        if (g_runs_with_odd_data != 0 && !s.reify) [[unlikely]] {
            if (!link_op.is_valid())
                expr::refuse_odd_number_in_run(g, first, false, s.current_iterators);
            expr::refuse_odd_number_in_run(g, links.back().right, false, s.current_iterators);
        }
    } while (link_op.is_valid());

    // The operands in order: `first`, then the right operands from the
    // deepest link up; the part of the chain left of links[i].right is the
    // node of links[i + 1] (of the last link: `first`).
    const size_t n = links.size();
    auto left_part = [&](size_t i) -> nb::handle {
        return i + 1 < n ? nb::handle(links[i + 1].node) : nb::handle(first);
    };
    if (n + 1 <= chain::kNestedOperands) {
        out.append(n, '(');
        const size_t left_at = out.size();
        write_side(s, first, std::move(first_read));
        const size_t left_end = out.size();
        for (size_t i = n; i-- > 0;) {
            out += ' ';
            if (i + 1 == n && quoted(out, left_at)) [[unlikely]]
                expr::refuse_text_operand(g,
                                          std::string_view(out).substr(left_at, left_end - left_at),
                                          links[i].right, links[i].op, s.current_iterators);
            out += chain::op_char(links[i].op);
            out += ' ';
            const size_t right_at = out.size();
            write_side(s, links[i].right);
            const size_t right_end = out.size();
            out += ')';
            if (quoted(out, right_at)) [[unlikely]]
                expr::refuse_text_operand(
                    g, std::string_view(out).substr(right_at, right_end - right_at), left_part(i),
                    links[i].op, s.current_iterators);
        }
        return;
    }

    // One list. A sum that reads a decision variable (one that no loop
    // variable hides) is a gurobipy expression; any other is data, and its
    // text must stay a number. Each operand is asked in turn (asking of the
    // whole would walk the chain again).
    bool over_variables = false;
    if (level == 1) {
        auto reads_variable = [&](nb::handle operand) {
            return !expr::first_decision_variable(g, operand, s.current_iterators).is_none();
        };
        over_variables = reads_variable(first);
        for (size_t i = n; !over_variables && i-- > 0;)
            over_variables = reads_variable(links[i].right);
    }
    const chain::ListForm form = chain::list_form(level, over_variables);
    out += form.open;
    // What stands left of a string operand is looked at once per operand,
    // however many strings follow.
    expr::ChainLeft left_of(g, s.current_iterators);
    left_of.push(first);
    const size_t left_at = out.size();
    write_side(s, first, std::move(first_read));
    const size_t left_end = out.size();
    for (size_t i = n; i-- > 0;) {
        out += ", ";
        if (i + 1 == n && quoted(out, left_at)) [[unlikely]]
            expr::refuse_text_operand(g, std::string_view(out).substr(left_at, left_end - left_at),
                                      links[i].right, links[i].op, s.current_iterators);
        const bool negated = chain::negates(links[i].op);
        if (negated)
            out += "-(";
        const size_t right_at = out.size();
        write_side(s, links[i].right);
        const size_t right_end = out.size();
        if (negated)
            out += ')';
        if (quoted(out, right_at)) [[unlikely]]
            left_of.refuse_text(std::string_view(out).substr(right_at, right_end - right_at),
                                links[i].op);
        left_of.push(links[i].right);
    }
    out += form.close;
}

// The binop handler, its `op` read.
void binop_with_op(const Gen& g, std::string& out, nb::handle expr_node, nb::handle op_obj,
                   nb::handle current_iterators, nb::handle symbolic) {
    // The operator is written verbatim, so only the known ones pass.
    std::string_view op;
    if (PyUnicode_CheckExact(op_obj.ptr()) && PyUnicode_IS_COMPACT_ASCII(op_obj.ptr()))
        op = {static_cast<const char*>(PyUnicode_DATA(op_obj.ptr())),
              static_cast<size_t>(PyUnicode_GET_LENGTH(op_obj.ptr()))};
    else if (PyUnicode_Check(op_obj.ptr()))
        op = utf8(op_obj);
    if (!is_arithmetic_op(op) && !is_comparison_op(op))
        checked_operator(op_obj); // raises
    nb::object l = node::req(expr_node, "left");
    nb::object r = node::req(expr_node, "right");
    // The right side is read after the whole left side.
    node::prefetch(r);
    // Data of text (or an infinity) that arithmetic or a comparison with a
    // number would read (outside symbolic mode, each operand of arithmetic
    // is looked at below, where its kind is read).
    if (g_runs_with_odd_data != 0) [[unlikely]] {
        if (!is_arithmetic_op(op)) {
            expr::refuse_odd_comparison_in_run(g, l, r, current_iterators);
        } else if (is_symbolic(symbolic)) {
            expr::refuse_odd_number_in_run(g, l, false, current_iterators);
            expr::refuse_odd_number_in_run(g, r, false, current_iterators);
        }
    }
    // Outside symbolic mode a comparison inside arithmetic is a 0/1 value.
    const BinopScope s{g, out, current_iterators, symbolic,
                       !is_symbolic(symbolic) && is_arithmetic_op(op)};
    // A left operand that is a link of the same level makes a chain,
    // written by its own writer without recursing down its links.
    Read left_read;
    if (const int level = chain::level(op_obj)) {
        if (nb::object left_op = next_link(g, l, level, left_read); left_op.is_valid())
            [[unlikely]] {
            write_chain(s, expr_node, op_obj, std::move(r), std::move(l), std::move(left_op),
                        level);
            return;
        }
    }
    // (Each test reads a character written after the operand, at worst.)
    out += '(';
    const size_t left_at = out.size();
    write_side(s, l, std::move(left_read));
    const size_t left_end = out.size();
    out += ' ';
    if (quoted(out, left_at)) [[unlikely]]
        expr::refuse_text_operand(g, std::string_view(out).substr(left_at, left_end - left_at), r,
                                  op_obj, current_iterators);
    out += op;
    out += ' ';
    const size_t right_at = out.size();
    write_side(s, r);
    const size_t right_end = out.size();
    out += ')';
    if (quoted(out, right_at)) [[unlikely]]
        expr::refuse_text_operand(g, std::string_view(out).substr(right_at, right_end - right_at),
                                  l, op_obj, current_iterators);
}

} // namespace

void put::_expr_uminus(const Gen& g, std::string& out, nb::handle expr_node,
                       nb::handle current_iterators, nb::handle) {
    nb::object value = node::req(expr_node, "value");
    expr::refuse_odd_number(g, value, false, current_iterators);
    out.append("-(", 2);
    // A negated comparison over decision variables negates its 0/1 value.
    Operand o;
    if (PyDict_CheckExact(value.ptr()))
        o.kind = own_kind(value);
    test_operand(value, o);
    if (o.comparison && call::_expr_depends_on_decision_var(g, value))
        out += call::_reify_scoped_comparison(g, value, current_iterators);
    else
        write_operand(g, out, value, o, current_iterators, no());
    out += ')';
}

// A logical expression over decision variables has no truth value of its
// own in the program (gurobipy refuses to take one of a constraint): used as
// a number outside symbolic mode it is its reified binary. Over data it is
// the program's own and, or, not.
namespace {
// Writes the reified binary, and gives true, where the expression is one.
bool put_reified_logical(const Gen& g, std::string& out, nb::handle expr_node,
                         nb::handle current_iterators, nb::handle symbolic) {
    if (truthy(symbolic) || !call::_expr_depends_on_decision_var(g, expr_node))
        return false;
    out += expr::reify_logical(g, expr_node, current_iterators);
    return true;
}
} // namespace

void put::_expr_not(const Gen& g, std::string& out, nb::handle expr_node,
                    nb::handle current_iterators, nb::handle symbolic) {
    if (put_reified_logical(g, out, expr_node, current_iterators, symbolic))
        return;
    nb::object value = node::req(expr_node, "value");
    // Enclosed in a pair of its own, as a conditional is: `not` binds more
    // loosely than any arithmetic around it (`a + not (b)` does not compile,
    // and `not (b) * c` would negate the product).
    out += "(not (";
    expr::append_expression(g, out, value, current_iterators, no());
    out += "))";
}

void put::_expr_and(const Gen& g, std::string& out, nb::handle expr_node,
                    nb::handle current_iterators, nb::handle symbolic) {
    if (put_reified_logical(g, out, expr_node, current_iterators, symbolic))
        return;
    logical(g, out, expr_node, current_iterators, "and");
}

void put::_expr_or(const Gen& g, std::string& out, nb::handle expr_node,
                   nb::handle current_iterators, nb::handle symbolic) {
    if (put_reified_logical(g, out, expr_node, current_iterators, symbolic))
        return;
    logical(g, out, expr_node, current_iterators, "or");
}

// ---------------------------------------------------------- conditional --
void put::_expr_conditional(const Gen& g, std::string& out, nb::handle expr_node,
                            nb::handle current_iterators, nb::handle symbolic) {
    // The program chooses the branch by the condition's truth value.
    nb::object condition = node::req(expr_node, "condition");
    expr::refuse_decision_variable(g, condition, current_iterators,
                                   "The condition of a conditional expression");
    // The condition is translated first, then the branches, each once (a
    // translation may write lines of its own), though the text puts the
    // condition between them.
    std::string cond_text;
    expr::append_expression(g, cond_text, condition, current_iterators, symbolic);
    // A branch that is a comparison is its truth value as a number.
    auto branch = [&](nb::handle key) {
        nb::object side = node::req(expr_node, key);
        if (truth_over_decision_variables(g, side, symbolic))
            out += call::_reify_scoped_comparison(g, side, current_iterators);
        else
            expr::append_expression(g, out, side, current_iterators, symbolic);
    };
    // The whole is enclosed in a pair of its own: the operators around it
    // bind to it as the tree says, whatever parentheses the tree keeps.
    out += '(';
    branch(fixed_key<"then">());
    // Only one pair that encloses the whole condition is dropped (it is
    // written again around it); anything else is kept whole.
    std::string_view cond = cond_text;
    if (enclosed_by_one_pair(cond))
        cond = cond.substr(1, cond.size() - 2);
    out += " if (";
    out += cond;
    out += ") else ";
    branch(fixed_key<"else">());
    out += ')';
}

// ------------------------------------------------------- function calls --
void put::_expr_funcall(const Gen& g, std::string& out, nb::handle expr_node,
                        nb::handle current_iterators, nb::handle symbolic) {
    nb::object name = node::opt(expr_node, "name");
    nb::object args = node::opt(expr_node, "args", nb::list());
    if (str_equals(name, "sqrt") && expr::list_length(args) == 1) {
        nb::object arg = expr::list_item(args, 0);
        // math.sqrt takes a number only.
        expr::refuse_decision_variable(g, arg, current_iterators, "The argument of sqrt()");
        out += "math.sqrt(";
        expr::append_expression(g, out, arg, current_iterators, symbolic);
        out += ')';
        return;
    }
    raise_not_implemented(with_suggestion("Unsupported function call '" + text_of(name) +
                                              "' in expression: only sqrt is supported, with "
                                              "one argument.",
                                          name, nb::make_tuple("sqrt")));
}

void put::_expr_minl(const Gen& g, std::string& out, nb::handle expr_node,
                     nb::handle current_iterators, nb::handle symbolic) {
    min_max(g, out, expr_node, current_iterators, symbolic, "min(", "minl()");
}

void put::_expr_maxl(const Gen& g, std::string& out, nb::handle expr_node,
                     nb::handle current_iterators, nb::handle symbolic) {
    min_max(g, out, expr_node, current_iterators, symbolic, "max(", "maxl()");
}

} // namespace zemlo::mip
