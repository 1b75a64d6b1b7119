// The "!=" form of comparison constraints over decision variables (between
// plain values the program compares exactly, as for "=="): between two
// boolean variables a single row makes exactly one of them 1; otherwise a
// binary flag picks the larger side, and two rows ask it to exceed the
// other by a margin: big-M rows where the bounds of the sides give a small
// enough M, else indicator constraints on the flag. The margin is the grid
// step of the difference (1 between integer-valued sides: no two of their
// values are closer) and EPS where a side may take any value, as for the
// strict comparisons (expressions/integrality.hpp).
#include "constraints/constraints.hpp"
#include "logic/big_m.hpp"

#include "core/literal.hpp"

#include "core/identifiers.hpp"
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

// The big M of the two rows from the interval bounds of both sides: the
// greatest of m, m - (least left - right) and m + (greatest left - right),
// m the margin (each row, relaxed, must hold at the far end of the bounds);
// an invalid object when the bounds give no finite M that the rows can use
// (see BigM::usable: beyond m * 1e4 a binary within the solver's
// integrality tolerance of 0 or 1 would relax a row by a tenth of the
// margin or more).
nb::object big_m(const Gen& g, const Comparison& c, const Margin& margin) {
    nb::object none;
    const std::optional<SideBounds> bounds = side_bounds(g, c.left, c.right);
    if (!bounds)
        return none;
    const auto& [lL, lU, rL, rU] = *bounds;
    // An infinite or NaN bound gives no usable M either.
    for (nb::handle bound : {lL.ptr(), lU.ptr(), rL.ptr(), rU.ptr()})
        if (PyFloat_Check(bound.ptr()) && !std::isfinite(PyFloat_AS_DOUBLE(bound.ptr())))
            return none;
    nb::object diff_lower = sub(lL, rU);
    nb::object diff_upper = sub(lU, rL);
    nb::object m = nb::float_(margin.value);
    nb::object best = m;
    for (nb::object candidate : {sub(m, diff_lower), add(m, diff_upper)}) {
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
    BigM sized{std::isfinite(PyFloat_AS_DOUBLE(as_float.ptr())), PyFloat_AS_DOUBLE(as_float.ptr())};
    if (!sized.usable(margin.value))
        return none;
    return as_float;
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

    // The sides differ by at least the margin: the grid step of their
    // difference, or EPS where a side may take any value.
    Margin margin = difference_margin(g, c.left, c.right);
    nb::object m = big_m(g, c, margin);
    if (!m.is_valid()) {
        // No usable M: the flag switches each row on through an indicator
        // constraint, whose row the solver holds to its integrality
        // tolerance (1e-5): the rows are written as IndicatorRows says, so
        // that the margin is well beyond it.
        IndicatorRows ir(margin, str_of(module_global("EQ_TOL")));
        g.emit("model.addGenConstrIndicator(" + delta + ", 0, " +
               ir.row(left + " - " + right, ">=", 'E') +
               ", name=" + name_expr(g, c.prefix, "_neq1") + ")");
        g.emit("model.addGenConstrIndicator(" + delta + ", 1, " +
               ir.row(right + " - " + left, ">=", 'E') +
               ", name=" + name_expr(g, c.prefix, "_neq2") + ")");
        return;
    }
    std::string m_text = str_of(m);
    g.emit("model.addConstr(" + left + " - " + right + " + " + m_text + " * " + delta +
           " >= " + margin.text + ", name=" + name_expr(g, c.prefix, "_neq1") + ")");
    g.emit("model.addConstr(" + right + " - " + left + " + " + m_text + " * (1 - " + delta +
           ") >= " + margin.text + ", name=" + name_expr(g, c.prefix, "_neq2") + ")");
}

} // namespace zemlo::mip
