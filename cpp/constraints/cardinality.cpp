// The cardinality forms of comparison constraints: a sum of comparisons (a
// count of the terms whose comparison holds) bounded by a number, and a
// variable tied to the truth of a lower bound on such a count. Both write
// their rows over the auxiliary list that the sum's translation records in
// `_comparison_sum_meta`.
#include "constraints/constraints.hpp"

#include "expressions/expressions.hpp"
#include "loops/frames.hpp"

#include <cmath>

namespace zemlo::mip {

namespace {

nb::object plus(nb::handle k, long delta) {
    nb::object d = nb::int_(delta);
    nb::object out = nb::steal(PyNumber_Add(k.ptr(), d.ptr()));
    if (!out.is_valid())
        raise_current();
    return out;
}

// A count is a whole number: "count > k" means "count >= floor(k) + 1" and
// "count < k" means "count <= ceil(k) - 1". A whole k (int, or a float
// without a fraction) moves by one and keeps its type.
nb::object above(nb::handle k) {
    if (PyFloat_Check(k.ptr())) {
        double v = PyFloat_AS_DOUBLE(k.ptr());
        if (std::isfinite(v) && v != std::floor(v))
            return nb::float_(std::floor(v) + 1.0);
    }
    return plus(k, 1);
}

nb::object below(nb::handle k) {
    if (PyFloat_Check(k.ptr())) {
        double v = PyFloat_AS_DOUBLE(k.ptr());
        if (std::isfinite(v) && v != std::floor(v))
            return nb::float_(std::ceil(v) - 1.0);
    }
    return plus(k, -1);
}

// "count >= k" for a fractional k means "count >= ceil(k)".
nb::object at_least(nb::handle k) {
    if (PyFloat_Check(k.ptr())) {
        double v = PyFloat_AS_DOUBLE(k.ptr());
        if (std::isfinite(v) && v != std::floor(v))
            return nb::float_(std::ceil(v));
    }
    return nb::borrow(k);
}

// The record of the expansion of `sum_node`. The sum is always translated:
// the translation writes its statements once per place where the sum stands
// (and nothing where it was already expanded), so the same node in a second
// loop body gets a list of its own. Errors of the translation reach the
// caller: no row is written over a list that was not completed. None when
// the translation leaves no record for this node.
nb::object sum_record(const Gen& g, const Comparison& c, nb::handle sum_node) {
    nb::object id = nb::steal(PyLong_FromVoidPtr(sum_node.ptr()));
    if (!id.is_valid())
        raise_current();
    call::_traverse_expression(g, sum_node, c.iterators);
    return get(g.made<nb::dict>(Slot::_comparison_sum_meta), id);
}

} // namespace

bool write_cardinality_form(const Gen& g, const Comparison& c) {
    bool ge = op_is(c, ">="), gt = op_is(c, ">"), eq = op_is(c, "==");
    bool le = op_is(c, "<="), lt = op_is(c, "<");
    if (!(ge || gt || eq || le || lt))
        return false;
    if (written_kind(c, false) != Kind::number || side_kind(c.fl, c.L) != Kind::sum ||
        !is_sum_of_comparisons(c.left))
        return false;
    nb::object sum_node = node::unwrap(c.left);
    nb::object k = node::opt(c.right, "value");
    nb::object effective_k = gt ? above(k) : lt ? below(k) : k;
    const char* relation = (ge || gt) ? ") >= " : eq ? ") == " : ") <= ";
    std::string k_text = number_or_none_text(effective_k);

    nb::object meta = sum_record(g, c, sum_node);
    if (!truthy(meta))
        return false;
    auto [list_name, len_var] = unpack_pair(call::_comparison_sum_accessors(g, meta, c.iterators));
    g.emit("model.addConstr(gp.quicksum(" + str_of(list_name) + relation + k_text +
           ", name=" + name_expr(g, c.prefix, "_card") + ")");
    return true;
}

bool write_reified_cardinality_form(const Gen& g, const Comparison& c) {
    if (!op_is(c, "==") || !is_mapping(c.right))
        return false;
    nb::object r = node::unwrap(c.right);
    for (Kind variant : {Kind::constraint, Kind::binop}) {
        if (!node::is(r, variant))
            continue;
        nb::object inner_op = node::opt(r, "op");
        bool gt = str_equals(inner_op, ">");
        if (!gt && !str_equals(inner_op, ">="))
            continue;
        if (!is_mapping(node::opt(r, "left")) || !is_mapping(node::opt(r, "right")))
            continue;
        if (node::kind(node::req(r, "right")) != Kind::number)
            continue;
        nb::object sum_node = node::unwrap(node::req(r, "left"));
        if (!node::is(sum_node, Kind::sum))
            continue;

        // The least count for which the variable is 1.
        nb::object k = node::req(node::req(r, "right"), "value");
        k = gt ? above(k) : at_least(k);
        std::string k_text = number_or_none_text(k);

        nb::object meta = sum_record(g, c, sum_node);
        if (!truthy(meta) || !is_mapping(c.left))
            continue;
        const Kind left_type = node::kind(c.left);
        if (left_type != Kind::name && left_type != Kind::indexed_name)
            continue;

        auto [list_obj, len_obj] =
            unpack_pair(call::_comparison_sum_accessors(g, meta, c.iterators));
        std::string list_name = str_of(list_obj);
        std::string bool_var = call::_traverse_expression(g, c.left, c.iterators);
        // The rows need a 0/1 value: a variable of any other type (or a
        // parameter) is set equal to a binary of its own that the rows bind.
        std::string bin = bool_var;
        const bool via_binary = !is_bool_dvar_node(g, c.left);
        if (via_binary) {
            nb::object count = g.next(Slot::_comparison_expr_counter);
            bin = "_cmp_expr_" + str_of(count);
            g.emit(bin + " = model.addVar(vtype=GRB.BINARY, name=" + loops::aux_name_arg(g, bin) +
                   ")");
        }
        g.emit(std::string(node::kind(r) == Kind::constraint ? "# Reified cardinality: "
                                                             : "# Reified cardinality (binop): ") +
               bool_var + " == (sum(comparisons) >= " + k_text + ")");
        std::string len_var = truthy(len_obj) ? str_of(len_obj) : "len(" + list_name + ")";
        // The variable at 1 needs at least k terms to hold.
        g.emit("model.addConstr(" + k_text + " * " + bin + " - gp.quicksum(" + list_name +
               ") <= 0, name=" + name_expr(g, c.prefix, "_reif_card1") + ")");
        // At 0 at most k - 1 may hold; at 1 up to all n of them.
        g.emit("model.addConstr(gp.quicksum(" + list_name + ") - (" + k_text + "-1) - (" + len_var +
               " - " + k_text + " + 1) * " + bin +
               " <= 0, name=" + name_expr(g, c.prefix, "_reif_card2") + ")");
        if (via_binary)
            g.emit("model.addConstr(" + bool_var + " == " + bin +
                   ", name=" + name_expr(g, c.prefix) + ")");
        return true;
    }
    return false;
}

} // namespace zemlo::mip
