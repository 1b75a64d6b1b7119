"""The != rows under gurobipy: big-M rows where the bounds of the sides give a
usable M, indicator constraints where they do not, and rows between data
alone. Every optimum is worked out by hand."""

import pytest

from gurobipy import GRB

from gurobi_run import solve
from nodes import (binop, cons, dvar, dvar_over, forall, idx, name, num, over, param, plus,
                   range_index, total, tree)

x, y, z = name("x"), name("y"), name("z")


def run(declarations, objective, constraints, sense="minimize"):
    out, code, model = solve(tree(declarations, constraints, objective, sense))
    return out, model, code


ALL_DIFFERENT = [cons("!=", x, y), cons("!=", y, z), cons("!=", x, z)]


def test_all_different_without_upper_bounds():
    # int+ variables with no upper bound: no finite M, so indicator
    # constraints; the three values must be 0, 1 and 2
    decls = [dvar("x", "int+"), dvar("y", "int+"), dvar("z", "int+")]
    out, m, code = run(decls, plus(x, y, z), ALL_DIFFERENT)
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(3)
    assert sorted(out["solution"][v] for v in "xyz") == pytest.approx([0, 1, 2])
    assert m.NumGenConstrs == 6 and "1000000.0" not in code


@pytest.mark.parametrize("sense, optimum", [("minimize", 3), ("maximize", 6)])
def test_all_different_over_bounded_integers(sense, optimum):
    # 0 <= x, y, z <= 3 from the constraints: M = 1 + 3 = 4.0 in big-M rows
    decls = [dvar("x", "int+"), dvar("y", "int+"), dvar("z", "int+")]
    bounds = [cons("<=", v, num(3)) for v in (x, y, z)]
    out, m, code = run(decls, plus(x, y, z), ALL_DIFFERENT + bounds, sense)
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(optimum)
    assert m.NumGenConstrs == 0
    assert "model.addConstr(x - y + 4.0 * neq_flag_c0 >= 1, name='c0_neq1')" in code


@pytest.mark.parametrize("upper, sense", [(2, "minimize"), (2, "maximize"), (None, "minimize")])
def test_all_different_array_in_a_filtered_forall(upper, sense):
    # x[i] != x[j] for i < j; with x[i] <= 2 the values are 0, 1, 2 (sum 3
    # either way); without an upper bound the least sum is also 3
    decls = [dvar_over("x", range_index(1, 3), var_type="int+")]
    xi, xj = idx("x", "i"), idx("x", "j")
    rows = [forall([over("i", 1, 3), over("j", 1, 3)], cons("!=", xi, xj),
                   where=binop("<", name("i"), name("j")))]
    big_m = upper is not None
    if big_m:
        rows.append(forall([over("i", 1, 3)], cons("<=", xi, num(upper))))
    objective = plus(*(idx("x", k) for k in (1, 2, 3)))
    out, m, code = run(decls, objective, rows, sense)
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(3)
    assert (m.NumGenConstrs == 0) == big_m
    if big_m:
        assert "3.0 * neq_flag_c0_i_j" in code


# x - y at the lower bound, -1, 0, 1 and the upper bound of the difference:
# the rows admit the point exactly when the sides differ, and then the flag
# is 1 exactly when the right side is the larger
POINTS = [(-5, 5), (0, 1), (2, 2), (1, 0), (5, -5)]


@pytest.mark.parametrize("bounded", [True, False])
@pytest.mark.parametrize("xv, yv", POINTS)
def test_boundary_table(bounded, xv, yv):
    decls = [dvar("x", "int"), dvar("y", "int"), dvar("t", "float")]
    rows = [cons("!=", x, y),
            # fixed through rows that the harvest does not read as bounds
            cons("==", binop("+", x, num(0)), num(xv)),
            cons("==", binop("+", y, num(0)), num(yv))]
    if bounded:
        rows += [cons(">=", x, num(-5)), cons("<=", x, num(5)),
                 cons(">=", y, num(-5)), cons("<=", y, num(5))]
    out, m, code = run(decls, name("t"), rows + [cons(">=", name("t"), num(0))])
    assert ("model.addGenConstrIndicator" not in code) == bounded
    if bounded:
        assert "11.0 * neq_flag_c0" in code
    if xv == yv:
        assert out["status"] == "INFEASIBLE"
    else:
        assert out["status"] == "OPTIMAL"
        assert m.getVarByName("~neq_flag_c0").X == pytest.approx(1 if xv < yv else 0)


@pytest.mark.parametrize("p, q, status", [(1, 2, "OPTIMAL"), (2, 1, "OPTIMAL"),
                                          (2, 2, "INFEASIBLE"), (2.5, 2, "OPTIMAL"),
                                          (2.5, 2.5, "INFEASIBLE"), (2.5, 2.50001, "OPTIMAL"),
                                          (3.000001, 3, "OPTIMAL")])
def test_sides_of_data_alone(p, q, status):
    # the program compares the values exactly, so exactly one of != and ==
    # holds, however close they are
    decls = [param("p", p), param("q", q), dvar("t", "float+")]
    equal, _, _ = run(decls, name("t"), [cons("==", name("p"), name("q"))])
    out, m, code = run(decls, name("t"), [cons("!=", name("p"), name("q"))])
    assert "neq_flag" not in code
    assert out["status"] == status
    assert {out["status"], equal["status"]} == {"OPTIMAL", "INFEASIBLE"}
    # also without presolve, where a flag a hair from 0 would pass a big M
    # of 1000000.0
    m.Params.Presolve = 0
    m.reset()
    m.optimize()
    assert m.Status == (GRB.OPTIMAL if status == "OPTIMAL" else GRB.INFEASIBLE)


@pytest.mark.parametrize("other, status", [(5, GRB.OPTIMAL), (6, GRB.INFEASIBLE)])
def test_side_that_is_a_sum_of_data(other, status):
    # sum(i in 1..3) i is 6: a plain number of the program, compared exactly
    count = total([over("i", 1, 3)], name("i"))
    out, m, code = run([dvar("t", "float+")], name("t"), [cons("!=", count, num(other))])
    assert f"model.addConstr(sum(i for i in range(1, 3 + 1)) != {other}, name='c0')" in code
    m.Params.Presolve = 0
    m.reset()
    m.optimize()
    assert m.Status == status
