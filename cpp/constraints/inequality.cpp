// The "!=" form of comparison constraints: between two boolean variables a
// single row makes exactly one of them 1; otherwise a binary flag picks the
// larger side, and two rows ask it to exceed the other by at least 1: big-M
// rows where the bounds of the sides give a small enough M, else indicator
// constraints on the flag.
#include "constraints/constraints.hpp"
#include "logic/big_m.hpp"

#include "core/literal.hpp"

#include "core/names.hpp"

#include <cmath>

namespace zemlo::mip {

namespace {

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

// The big M of the two rows from the interval bounds of both sides; an
// invalid object when the bounds give no finite M that the rows can use.
nb::object big_m(const Gen& g, const Comparison& c) {
    nb::object none;
    nb::object lb = call::_linear_bounds_safe(g, c.left);
    nb::object rb = call::_linear_bounds_safe(g, c.right);
    if (lb.is_none() || rb.is_none())
        return none;
    auto [lL, lU] = unpack_pair(lb);
    auto [rL, rU] = unpack_pair(rb);
    if (lL.is_none() || lU.is_none() || rL.is_none() || rU.is_none())
        return none;
    // An infinite or NaN bound gives no usable M either.
    for (nb::handle bound : {lL.ptr(), lU.ptr(), rL.ptr(), rU.ptr()})
        if (PyFloat_Check(bound.ptr()) && !std::isfinite(PyFloat_AS_DOUBLE(bound.ptr())))
            return none;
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
    // Written into the program: only a finite float within the limit.
    nb::object as_float = nb::steal(PyNumber_Float(best.ptr()));
    if (!as_float.is_valid())
        raise_current();
    double m = PyFloat_AS_DOUBLE(as_float.ptr());
    if (!std::isfinite(m) || m > kBigMLimit)
        return none;
    return as_float;
}

bool depends_on_decision_var(const Gen& g, nb::handle node) {
    return call::_expr_depends_on_decision_var(g, node);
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

    nb::object m = big_m(g, c);
    std::string m_text;
    if (m.is_valid()) {
        m_text = str_of(m);
    } else if (depends_on_decision_var(g, c.left) || depends_on_decision_var(g, c.right)) {
        // No usable M: the flag switches each row on through an indicator
        // constraint, which holds exactly.
        g.emit("model.addGenConstrIndicator(" + delta + ", 0, " + left + " - " + right +
               " >= 1, name=" + name_expr(g, c.prefix, "_neq1") + ")");
        g.emit("model.addGenConstrIndicator(" + delta + ", 1, " + right + " - " + left +
               " >= 1, name=" + name_expr(g, c.prefix, "_neq2") + ")");
        return;
    } else {
        // Both sides are data, known when the program runs: the M their
        // difference needs is computed there (an indicator takes no plain
        // truth value). The difference may be a number or a constant
        // expression of gurobipy (a sum over data); LinExpr reads both.
        m_text = "(1.0 + abs(gp.LinExpr((" + left + ") - (" + right + ")).getConstant()))";
    }
    g.emit("model.addConstr(" + left + " - " + right + " + " + m_text + " * " + delta +
           " >= 1, name=" + name_expr(g, c.prefix, "_neq1") + ")");
    g.emit("model.addConstr(" + right + " - " + left + " + " + m_text + " * (1 - " + delta +
           ") >= 1, name=" + name_expr(g, c.prefix, "_neq2") + ")");
}

} // namespace zemlo::mip
