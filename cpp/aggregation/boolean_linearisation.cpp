// Boolean linearisation of constraint sides: a logical expression (and, or,
// not over comparisons, boolean literals and boolean decision variables)
// becomes a 0/1 quantity of the
// generated program, each logical node an auxiliary binary tied to its
// operands by linear rows, each comparison a reified binary.
#include "core/mipwright.hpp"

#include "core/containers.hpp"
#include "core/program_text.hpp"
#include "core/literal.hpp"
#include "core/identifiers.hpp"
#include "expressions/expressions.hpp"
#include "logic/combination_rows.hpp"
#include "loops/frames.hpp"

#include <nanobind/stl/string.h>

#include <string>

namespace zemlo::mip {

bool impl::_is_boolean_expr_node(const Gen&, nb::handle node) {
    nb::object n = node::unwrap(node);
    if (!is_mapping(n))
        return false;
    const Kind kind = node::kind(n);
    if (kind == Kind::and_ || kind == Kind::or_ || kind == Kind::not_)
        return true;
    if (node::is_comparison(n, true))
        return true;
    return kind == Kind::boolean_literal;
}

// Declares "_<prefix>_bool_<n>".
std::string impl::_new_boolean_aux(const Gen& g, nb::handle prefix, nb::handle constr_name_prefix) {
    nb::object count = g.next(Slot::_bool_aux_counter);
    nb::object name_obj = concat(concat(nb::str("_"), prefix), nb::str("_bool_"));
    name_obj = concat(name_obj, nb::str(count));
    // The auxiliary's name becomes a variable of the program.
    std::string name = checked_name(name_obj);

    // (Every pass of a loop around it makes one, named with the pass's values.)
    nb::object solver_name = concat(concat(name_obj, nb::str("_")), constr_name_prefix);
    g.emit(name + " = model.addVar(vtype=GRB.BINARY, name=" +
           loops::aux_name_arg(g, utf8(solver_name)) + ")");
    return name;
}

std::string impl::_boolean_expr_to_binary_expr(const Gen& g, nb::handle node_in,
                                               nb::handle current_iterators,
                                               nb::handle constr_name_prefix) {
    RecursionGuard guard(" in boolean linearisation");
    nb::object node = node::unwrap(node_in);
    if (!is_mapping(node))
        raise_value_error("Unsupported boolean expression node: " + repr_of(node));
    nb::object kind = node::opt(node, "type");
    const Kind k = node::kind_of(kind);

    if (k == Kind::boolean_literal)
        return truthy(node::opt(node, "value")) ? "1" : "0";
    if (node::is_comparison(node, true))
        return call::_reify_scoped_comparison(g, node, current_iterators);
    // A boolean decision variable (or a decision expression that is a
    // truth value) is its own 0/1 value; any other name is no truth value.
    if (k == Kind::name || k == Kind::indexed_name) {
        if (!expr::is_boolean_decision(g, node, current_iterators))
            expr::refuse_as_truth_value(g, node, current_iterators);
        return call::_traverse_expression(g, node, current_iterators);
    }

    auto operand = [&](Key key_name) {
        return call::_boolean_expr_to_binary_expr(g, node::req(node, key_name), current_iterators,
                                                  constr_name_prefix);
    };
    auto row = [&](const std::string& text, const char* suffix) {
        g.emit("model.addConstr(" + text + ", name=" + name_expr(g, constr_name_prefix, suffix) +
               ")");
    };
    auto new_aux = [&](const char* role) {
        return call::_new_boolean_aux(g, nb::str(role), constr_name_prefix);
    };

    if (k == Kind::not_) {
        std::string x = operand("value");
        std::string a = new_aux("not");
        row(negation_row(a, x), "_not");
        return a;
    }
    if (k == Kind::and_ || k == Kind::or_) {
        const bool all = k == Kind::and_;
        std::string l = operand("left");
        std::string r = operand("right");
        std::string a = new_aux(all ? "and" : "or");
        const CombinationRows rows = combination_rows(all, a, l, r);
        row(rows.left, all ? "_and_l" : "_or_l");
        row(rows.right, all ? "_and_r" : "_or_r");
        row(rows.link, all ? "_and_link" : "_or_link");
        return a;
    }
    raise_value_error("Unsupported boolean expression type for Gurobi constraint: " +
                      text_of(kind));
}

} // namespace zemlo::mip
