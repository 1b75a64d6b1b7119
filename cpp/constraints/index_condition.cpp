// Index conditions: the plain Python condition that the generated program
// evaluates for a filter expression. It holds literals, names, data elements,
// operators and sums over data (counts of the terms that hold, or totals),
// never a solver object.
#include "core/containers.hpp"
#include "loops/header.hpp"

#include "core/chain.hpp"
#include "core/literal.hpp"

#include "loops/loop_scope.hpp"
#include "core/identifiers.hpp"
#include "core/checked_operators.hpp"
#include "expressions/expressions.hpp"

namespace zemlo::mip {

std::string number_or_none_text(nb::handle value) {
    if (value.is_none())
        return "None";
    return expr::number_text(value);
}

namespace {

std::string condition(const Gen& g, nb::handle node, nb::handle scope);

// Decision-variable arrays (and decision expressions over them) may not be
// read by a condition.
void refuse_decision_variable(const Gen& g, nb::handle node) {
    if (declared_as(g, node::opt(node, "name"), kDecisionKinds))
        raise_value_error("Index constraint may not reference decision variables.");
}

// Nor may scalar decision variables, anywhere in the condition; the error
// names the variable.
void refuse_any_decision_variable(const Gen& g, nb::handle node, nb::handle scope) {
    expr::refuse_decision_variable_in_filter(g, node, scope);
}

// Whether the body of a sum is a truth value (a comparison, a logical
// expression or a boolean literal): the sum then counts the combinations
// for which it holds.
bool is_truth_value(nb::handle body) {
    nb::object n = node::unwrap(body);
    return node::is_comparison(n, true) ||
           node::is_any(n, {Kind::and_, Kind::or_, Kind::not_, Kind::boolean_literal});
}

// A sum in a condition. Over a truth value it counts:
// sum((1 if (X) else 0) for v in D ... if G); over anything else it adds
// the terms up: sum(X for v in D ... if G).
std::string condition_sum(const Gen& g, nb::handle node, nb::handle scope) {
    nb::object iterators = node::opt(node, "iterators", nb::list());
    nb::object guard = node::opt(node, "index_constraint");
    nb::object body = node::opt(node, "expression");

    // Each domain sees the variables of the iterators before it.
    nb::object local = dict_copy(scope);
    std::vector<std::string> domains;
    node::Names names = loops::read_iterators(
        iterators, scope, [](nb::handle) {},
        [&](nb::handle var, nb::handle rng, const node::Names&) {
            domains.push_back(call::_forall_range_expr(g, rng, local));
            if (PyObject_SetItem(local.ptr(), var.ptr(), var.ptr()) != 0)
                raise_current();
        });
    std::string clauses;
    loops::append_clauses(clauses, written_loop_variables(g, names), domains);

    std::string text;
    if (is_truth_value(body)) {
        text = "sum((1 if (";
        text += condition(g, body, local);
        text += ") else 0) ";
    } else {
        text = "sum(";
        text += condition(g, body, local);
        text += " ";
    }
    text += clauses;
    if (!guard.is_none()) {
        text += " if ";
        text += condition(g, guard, local);
    }
    text += ")";
    return text;
}

// A binop in a condition; a chain of one level (core/chain.hpp) is taken
// down its left spine without recursing.
std::string condition_binop(const Gen& g, nb::handle node, nb::handle scope) {
    nb::object op_obj = node::opt(node, "op");
    std::string op = checked_operator(op_obj);
    nb::object l = node::opt(node, "left");
    nb::object r = node::opt(node, "right");
    struct Link {
        nb::object node, op, right;
        PyObject* ptr() const { return node.ptr(); }
    };
    std::vector<Link> links;
    const int level = chain::level(op_obj);
    while (level != 0 && node::is(l, Kind::binop)) {
        nb::object link_op = node::opt(l, "op");
        if (chain::level(link_op) != level)
            break;
        if (links.empty())
            links.push_back({nb::borrow(node), op_obj, r});
        node::refuse_spine_cycle(links, l, " in an index condition");
        nb::object link_left = node::opt(l, "left");
        nb::object link_right = node::opt(l, "right");
        links.push_back({std::move(l), std::move(link_op), std::move(link_right)});
        l = std::move(link_left);
    }
    if (links.empty()) {
        std::string left = condition(g, l, scope);
        std::string right = condition(g, r, scope);
        // Arithmetic between a number and a text would fail in the filter.
        if (is_arithmetic_op(op)) {
            expr::refuse_text_beside_decision_variable(g, left, r, op_obj, scope);
            expr::refuse_text_beside_decision_variable(g, right, l, op_obj, scope);
        }
        return concat({"(", left, " ", op, " ", right, ")"});
    }
    // The operands: `l`, then the right operands from the deepest link up.
    const size_t n = links.size();
    const bool nested = n + 1 <= chain::kNestedOperands;
    const chain::ListForm form = chain::list_form(level, false);
    expr::ChainLeft left_of(g, scope);
    std::string text;
    if (nested)
        text.append(n, '(');
    else
        text += form.open;
    const std::string first = condition(g, l, scope);
    text += first;
    left_of.push(l);
    for (size_t i = n; i-- > 0;) {
        const std::string right = condition(g, links[i].right, scope);
        if (i + 1 == n)
            expr::refuse_text_beside_decision_variable(g, first, links[i].right, links[i].op,
                                                       scope);
        const bool quoted = !right.empty() && (right[0] == '\'' || right[0] == '"');
        if (nested) {
            if (quoted)
                expr::refuse_text_operand(g, right, i + 1 < n ? nb::handle(links[i + 1].node) : l,
                                          links[i].op, scope);
        } else {
            if (quoted)
                left_of.refuse_text(right, links[i].op);
            left_of.push(links[i].right);
        }
        chain::append_link(text, nested, links[i].op, utf8(links[i].op), right);
    }
    if (!nested)
        text += form.close;
    return text;
}

std::string condition(const Gen& g, nb::handle node, nb::handle scope) {
    RecursionGuard guard(" in an index condition");
    if (!is_mapping(node))
        return python_literal(node);

    const Kind kind = node::kind(node);
    if (kind == Kind::boolean_literal)
        return truthy(node::opt(node, "value")) ? "True" : "False";
    if (kind == Kind::number)
        return number_or_none_text(node::opt(node, "value"));
    if (kind == Kind::string_literal)
        return python_literal(node::opt(node, "value"));
    if (kind == Kind::name) {
        nb::object ident = node::opt(node, "value");
        refuse_any_decision_variable(g, node, scope);
        std::string text = scoped_name(g, ident, scope);
        refuse_unknown_name(g, ident, scope);
        return text;
    }
    if (kind == Kind::indexed_name) {
        refuse_decision_variable(g, node);
        return call::_expr_indexed_name(g, node, scope, nb::bool_(false));
    }
    if (kind == Kind::parenthesized_expression)
        return "(" + condition(g, node::opt(node, "expression"), scope) + ")";
    if (kind == Kind::not_)
        return "(not (" + condition(g, node::opt(node, "value"), scope) + "))";
    if (kind == Kind::and_ || kind == Kind::or_) {
        std::string left = condition(g, node::opt(node, "left"), scope);
        std::string right = condition(g, node::opt(node, "right"), scope);
        std::string text = "((";
        text += left;
        text += kind == Kind::and_ ? ") and (" : ") or (";
        text += right;
        text += "))";
        return text;
    }
    if (kind == Kind::binop)
        return condition_binop(g, node, scope);
    if (kind == Kind::sum)
        return condition_sum(g, node, scope);
    refuse_any_decision_variable(g, node, scope);
    return call::_traverse_expression(g, node, scope, nb::bool_(true));
}

} // namespace
std::string impl::_emit_index_condition(const Gen& g, nb::handle node,
                                        nb::handle current_iterators) {
    return condition(g, node, current_iterators);
}

} // namespace zemlo::mip
