"""Linear models with comparison constraints, generated and solved under
gurobipy; each optimum is worked out by hand."""

import sys
from pathlib import Path

import pytest

from gurobi_run import solve
from nodes import binop, cons, dvar, forall, lit, name, num, over, param, tree

x, y, b, c, j, k, p, q = (name(n) for n in ["x", "y", "b", "c", "j", "k", "p", "q"])


def model(declarations, sense, objective, constraints):
    return tree(declarations, constraints, objective, sense)


def run(model_tree):
    out, _, m = solve(model_tree)
    return out, m


def test_example_model_solves_to_its_optimum():
    sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "examples"))
    try:
        from production import AST, DATA
    finally:
        sys.path.pop(0)
    out, m = run(AST)
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(11)
    assert out["solution"] == pytest.approx({"x": 3, "y": 1})
    assert [con.ConstrName for con in m.getConstrs()] == ["capacity", "labour", "c2"]


@pytest.mark.parametrize("sense, objective, constraint, optimum", [
    ("maximize", k, cons("<", k, num(3)), 2),  # k <= 3 - EPS leaves 2 for an integer
    ("minimize", k, cons(">", k, num(1)), 2),
    ("maximize", x, cons("<", x, num(3)), 3 - 1e-05),
    ("minimize", binop("+", x, k), cons(">", binop("+", x, k), num(2.5)), 2.5 + 1e-05),
    ("minimize", k, cons(">", binop("*", num(2), k), num(5)), 3),
])
def test_strict_comparisons(sense, objective, constraint, optimum):
    decls = [dvar("k", "int"), dvar("x", "float+")]
    out, _ = run(model(decls, sense, objective, [
        constraint, cons(">=", k, num(-10)), cons("<=", x, num(10)),
        cons("<=", k, num(10))]))
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(optimum, abs=1e-7)


@pytest.mark.parametrize("sense, objective, extra, optimum", [
    ("maximize", k, [cons("!=", k, num(5))], 4),
    ("minimize", k, [cons("!=", num(0), k), cons("!=", k, num(1))], 2),
    ("maximize", binop("+", j, k), [cons("!=", j, k)], 9),  # 5 + 4
    ("minimize", binop("-", j, k), [cons("!=", j, k)], -5),
])
def test_inequality_on_integer_variables(sense, objective, extra, optimum):
    decls = [dvar("j", "int+"), dvar("k", "int+")]
    out, _ = run(model(decls, sense, objective,
                         [cons("<=", j, num(5)), cons("<=", k, num(5))] + extra))
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(optimum)


def test_inequality_of_boolean_variables():
    decls = [dvar("b", "boolean"), dvar("c", "boolean")]
    out, m = run(model(decls, "maximize", binop("+", b, binop("*", num(2), c)),
                         [cons("!=", b, c, label="pick")]))
    assert out["solution"] == {"b": 0.0, "c": 1.0}
    assert [con.ConstrName for con in m.getConstrs()] == ["c0_xor"]


@pytest.mark.parametrize("constraints, status", [
    ([cons(">=", x, num(5)), cons("<=", x, num(3))], "INFEASIBLE"),
    ([cons("<=", p, q)], "INFEASIBLE"),  # 3 <= 2 between parameters
    ([cons(">", q, p)], "INFEASIBLE"),
    ([cons("==", lit(True), lit(False))], "INFEASIBLE"),
    ([cons("==", binop("<=", p, q), lit(True))], "INFEASIBLE"),
    ([cons(">=", p, q), cons("==", lit(True), lit(True)), cons("<=", x, p)], "OPTIMAL"),
])
def test_infeasible_and_constant_rows(constraints, status):
    decls = [dvar("x", "float+"), param("p", 3), param("q", 2)]
    out, _ = run(model(decls, "maximize", x, constraints))
    assert out["status"] == status
    if status == "OPTIMAL":
        assert out["objective_value"] == pytest.approx(3)


def test_unbounded():
    out, _ = run(model([dvar("x", "float+"), dvar("y", "float")], "maximize",
                         binop("-", x, y), [cons(">=", x, num(1)), cons("<=", y, num(2))]))
    assert out == {"status": "UNBOUNDED"}


def test_labels_name_the_rows():
    decls = [dvar("x", "float+"), dvar("y", "float+")]
    out, m = run(model(decls, "minimize", binop("+", x, y), [
        cons(">=", x, num(1), label="need_x"),
        cons(">", y, num(2), label="it's y"),
        cons("!=", x, y, label="apart"),
        cons("<=", x, num(50)),
        cons("<=", y, num(50)),
    ]))
    assert out["status"] == "OPTIMAL"
    # x = 1 and y just above 2 already differ
    assert out["objective_value"] == pytest.approx(3 + 1e-05, abs=1e-7)
    assert [con.ConstrName for con in m.getConstrs()] == ["need_x", "it's y", "c3", "c4"]
    # continuous sides: held apart by indicator constraints
    assert [con.GenConstrName for con in m.getGenConstrs()] == ["apart_neq1", "apart_neq2"]
    assert "~neq_flag_c2" in out["solution"]


def test_boolean_variable_tied_to_a_comparison():
    decls = [dvar("x", "float+"), dvar("b", "boolean")]
    objective = binop("-", x, binop("*", num(3), b))
    out, _ = run(model(decls, "maximize", objective, [
        cons("<=", x, num(10)), cons("==", b, binop(">=", x, num(5)))]))
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(7)
    assert out["solution"]["b"] == pytest.approx(1)


def test_inequality_and_strict_rows_inside_loops():
    # k avoids 2 and 3 and stays below 4 - EPS: 1 is the largest value left
    i = name("i")
    decls = [dvar("k", "int+")]
    body = cons("!=", k, i, label_template={"name": "ne", "iterators": ["i"]})
    out, m = run(model(decls, "maximize", k, [
        cons("<", k, num(4)),
        forall([over("i", 2, 3)], body),
        forall([over("i", 1, 1)], cons(">", k, binop("-", i, num(1)))),
    ]))
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(1)
    # k has no upper bound, so the two sides of != are tied to the flag by
    # indicator constraints
    assert [con.ConstrName for con in m.getConstrs()] == ["c0", "c2_i"]
    assert [con.GenConstrName for con in m.getGenConstrs()] == [
        "ne[2]_neq1", "ne[2]_neq2", "ne[3]_neq1", "ne[3]_neq2"]
    # the flags inside the loop carry no model name
    assert [v.VarName for v in m.getVars()][:1] == ["k"]
    assert len(m.getVars()) == 3


@pytest.mark.parametrize("end, status", [(2, "OPTIMAL"), (3, "INFEASIBLE")])
def test_rows_over_loop_values_alone(end, status):
    # i <= 2 holds for every i of 1..2 and fails for i = 3
    out, m = run(model([dvar("x", "float+")], "maximize", x, [
        cons("<=", x, num(4)), forall([over("i", 1, end)], cons("<=", name("i"), num(2)))]))
    assert out["status"] == status
    if status == "OPTIMAL":
        assert out["objective_value"] == pytest.approx(4)
        assert [con.ConstrName for con in m.getConstrs()] == ["c0", "c1_i", "c1_i"]
