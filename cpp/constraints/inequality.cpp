// The "!=" form of comparison constraints: between two boolean variables a
// single row makes exactly one of them 1; otherwise a binary flag picks the
// larger side and two big-M rows ask it to exceed the other by at least 1.
#include "constraints/constraints.hpp"

#include "core/literal.hpp"

#include "core/names.hpp"

#include <cmath>

namespace zemlo::mip {

namespace {

constexpr double kBigMDefault = 1000000.0;

nb::object number_op(PyObject* r) {
    nb::object out = nb::steal(r);
    if (!out.is_valid())
        raise_current();
    return out;
}

nb::object sub(nb::handle a, nb::handle b) {
    return number_op(PyNumber_Subtract(a.ptr(), b.ptr()));
}

nb::object add(nb::handle a, nb::handle b) {
    return number_op(PyNumber_Add(a.ptr(), b.ptr()));
}

// The two sides of a bound pair, unpacked as the interpreter would.
std::pair<nb::object, nb::object> unpack_pair(nb::handle pair) {
    nb::object seq = nb::steal(PySequence_Tuple(pair.ptr()));
    if (!seq.is_valid())
        raise_current();
    Py_ssize_t n = PyTuple_GET_SIZE(seq.ptr());
    if (n != 2)
        raise_value_error(n < 2 ? "not enough values to unpack (expected 2, got " +
                                      std::to_string(n) + ")"
                                : "too many values to unpack (expected 2)");
    return {nb::borrow(PyTuple_GET_ITEM(seq.ptr(), 0)), nb::borrow(PyTuple_GET_ITEM(seq.ptr(), 1))};
}

nb::object bounds_of(const Gen& g, nb::handle node) {
    // Without bound estimation no bound is known.
    if (!g.has("_linear_bounds_safe"))
        return nb::none();
    return call::_linear_bounds_safe(g, node);
}

// The big M of the two rows: from the interval bounds of both sides, or
// the fixed default when any bound is missing.
nb::object big_m(const Gen& g, const Comparison& c) {
    nb::object fallback = nb::float_(kBigMDefault);
    nb::object lb = bounds_of(g, c.left);
    nb::object rb = bounds_of(g, c.right);
    if (lb.is_none() || rb.is_none())
        return fallback;
    auto [lL, lU] = unpack_pair(lb);
    auto [rL, rU] = unpack_pair(rb);
    if (lL.is_none() || lU.is_none() || rL.is_none() || rU.is_none())
        return fallback;
    // An infinite or NaN bound gives no usable M either.
    for (nb::handle bound : {lL.ptr(), lU.ptr(), rL.ptr(), rU.ptr()})
        if (PyFloat_Check(bound.ptr()) && !std::isfinite(PyFloat_AS_DOUBLE(bound.ptr())))
            return fallback;
    nb::object diff_lower = sub(lL, rU);
    nb::object diff_upper = sub(lU, rL);
    nb::object one = nb::float_(1.0);
    nb::object best = one;
    for (nb::object candidate : {sub(one, diff_lower), add(one, diff_upper)}) {
        int greater = PyObject_RichCompareBool(candidate.ptr(), best.ptr(), Py_GT);
        if (greater < 0)
            raise_current();
        if (greater)
            best = candidate;
    }
    // An infinite bound gives no usable M (and "inf" is no program text).
    if (PyFloat_Check(best.ptr()) && std::isinf(PyFloat_AS_DOUBLE(best.ptr())))
        return fallback;
    return best;
}

} // namespace

void write_inequality_form(const Gen& g, const Comparison& c) {
    std::string left = call::_traverse_expression(g, c.left, c.iterators);
    std::string right = call::_traverse_expression(g, c.right, c.iterators);

    if (is_bool_dvar_node(g, c.left) && is_bool_dvar_node(g, c.right)) {
        // Named after the prefix itself: a label does not name this row.
        std::string name = python_literal(concat(c.prefix, nb::str("_xor")));
        g.emit("model.addConstr(" + left + " + " + right + " == 1, name=" + name + ")");
        return;
    }

    // The flag's name becomes a program variable.
    nb::object delta_obj = concat(nb::str("neq_flag_"), c.prefix);
    std::string delta = checked_name(delta_obj);
    if (truthy(c.iterators))
        g.emit(delta + " = model.addVar(vtype=GRB.BINARY)");
    else
        g.emit(delta + " = model.addVar(vtype=GRB.BINARY, name=" + python_literal(delta_obj) + ")");

    std::string m = str_of(big_m(g, c));
    g.emit("model.addConstr(" + left + " - " + right + " + " + m + " * " + delta +
           " >= 1, name=" + name_expr(g, c.prefix, "_neq1") + ")");
    g.emit("model.addConstr(" + right + " - " + left + " + " + m + " * (1 - " + delta +
           ") >= 1, name=" + name_expr(g, c.prefix, "_neq2") + ")");
}

} // namespace zemlo::mip
