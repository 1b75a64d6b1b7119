// The "!=" form of comparison constraints over decision variables (between
// plain values the program compares exactly, as for "=="): between two
// boolean variables a single row makes exactly one of them 1; otherwise a
// binary flag picks the larger side, and two rows ask it to exceed the
// other by a margin: big-M rows where the bounds of the sides give a small
// enough M, else indicator constraints on the flag. The margin is 1 between
// integer-valued sides (no two of their values are closer) and EPS
// otherwise, as for the strict comparisons.
#include "constraints/constraints.hpp"
#include "logic/big_m.hpp"

#include "core/literal.hpp"

#include "core/names.hpp"
#include "loops/frames.hpp"
#include "expressions/integrality.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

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

double as_double(nb::handle v) {
    double d = PyFloat_AsDouble(v.ptr());
    if (d == -1.0 && PyErr_Occurred())
        raise_current();
    return d;
}

// The M of the rows over the difference divided by the margin `eps` (see
// write_margin_rows), from the interval bounds of both sides; nothing when
// the bounds give no finite M within the limit.
std::optional<double> scaled_big_m(const Gen& g, const Comparison& c, double eps) {
    nb::object lb = call::_linear_bounds_safe(g, c.left);
    nb::object rb = call::_linear_bounds_safe(g, c.right);
    if (lb.is_none() || rb.is_none())
        return std::nullopt;
    auto [lL, lU] = unpack_pair(lb);
    auto [rL, rU] = unpack_pair(rb);
    if (lL.is_none() || lU.is_none() || rL.is_none() || rU.is_none())
        return std::nullopt;
    double diff_lower = as_double(lL) - as_double(rU);
    double diff_upper = as_double(lU) - as_double(rL);
    double m = std::max({1.0, 1.0 - diff_lower / eps, 1.0 + diff_upper / eps});
    if (!std::isfinite(m) || m > kBigMLimit)
        return std::nullopt;
    return m;
}

// The rows for sides that may take fractional values, kept apart by the
// margin EPS. A flag within the solver's integrality tolerance (about EPS)
// of 0 or 1 relaxes a big-M row by M times that tolerance, at least EPS:
// equal sides would pass. So the rows are written over the difference
// divided by EPS and ask for 1, the M being sized for that scale; where it
// exceeds the limit the indicator constraints take over, as for
// whole-valued sides.
void write_margin_rows(const Gen& g, const Comparison& c, const std::string& left,
                       const std::string& right, const std::string& delta) {
    nb::object eps_obj = module_global("EPS");
    const std::string E = str_of(eps_obj);
    const std::string d = "(" + left + " - " + right + ") / " + E;
    const std::string nd = "(" + right + " - " + left + ") / " + E;
    std::string m_text;
    if (auto m = scaled_big_m(g, c, as_double(eps_obj))) {
        m_text = str_of(nb::float_(*m));
    } else {
        g.emit("model.addGenConstrIndicator(" + delta + ", 0, " + d +
               " >= 1, name=" + name_expr(g, c.prefix, "_neq1") + ")");
        g.emit("model.addGenConstrIndicator(" + delta + ", 1, " + nd +
               " >= 1, name=" + name_expr(g, c.prefix, "_neq2") + ")");
        return;
    }
    g.emit("model.addConstr(" + d + " + " + m_text + " * " + delta +
           " >= 1, name=" + name_expr(g, c.prefix, "_neq1") + ")");
    g.emit("model.addConstr(" + nd + " + " + m_text + " * (1 - " + delta +
           ") >= 1, name=" + name_expr(g, c.prefix, "_neq2") + ")");
}

} // namespace

void write_inequality_form(const Gen& g, const Comparison& c) {
    std::string left = side_text(g, c, c.left);
    std::string right = side_text(g, c, c.right);

    if (is_bool_dvar_node(g, c.left) && is_bool_dvar_node(g, c.right)) {
        // Named after the prefix itself: a label does not name this row.
        std::string name = python_literal(concat(c.prefix, nb::str("_xor")));
        g.emit("model.addConstr(" + left + " + " + right + " == 1, name=" + name + ")");
        return;
    }

    // The flag's name becomes a program variable.
    nb::object delta_obj = concat(nb::str("neq_flag_"), c.prefix);
    std::string delta = checked_name(delta_obj);
    g.emit(delta + " = model.addVar(vtype=GRB.BINARY, name=" + loops::aux_name_arg(g, delta) + ")");

    if (!is_integral_expr(g, c.left) || !is_integral_expr(g, c.right)) {
        write_margin_rows(g, c, left, right, delta);
        return;
    }

    nb::object m = big_m(g, c);
    std::string m_text;
    if (m.is_valid()) {
        m_text = str_of(m);
    } else {
        // No usable M: the flag switches each row on through an indicator
        // constraint, which holds exactly.
        g.emit("model.addGenConstrIndicator(" + delta + ", 0, " + left + " - " + right +
               " >= 1, name=" + name_expr(g, c.prefix, "_neq1") + ")");
        g.emit("model.addGenConstrIndicator(" + delta + ", 1, " + right + " - " + left +
               " >= 1, name=" + name_expr(g, c.prefix, "_neq2") + ")");
        return;
    }
    g.emit("model.addConstr(" + left + " - " + right + " + " + m_text + " * " + delta +
           " >= 1, name=" + name_expr(g, c.prefix, "_neq1") + ")");
    g.emit("model.addConstr(" + right + " - " + left + " + " + m_text + " * (1 - " + delta +
           ") >= 1, name=" + name_expr(g, c.prefix, "_neq2") + ")");
}

} // namespace zemlo::mip
