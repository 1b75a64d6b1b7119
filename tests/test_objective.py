"""The objective line."""

import pytest

from zemlo.mipwright import GurobiCodeGenerator

from harness import generator
from nodes import binop, dvar, name, num


@pytest.fixture
def g():
    return generator([dvar("x"), dvar("y")])


@pytest.mark.parametrize("sense, expected", [
    ("maximize", "GRB.MAXIMIZE"),
    ("minimize", "GRB.MINIMIZE"),
])
def test_objective_line(g, sense, expected):
    expr = binop("+", binop("*", num(3), name("x")), binop("*", num(2), name("y")))
    g._generate_objective({"type": sense, "expression": expr})
    assert g.gurobi_code_lines == [f"model.setObjective(((3 * x) + (2 * y)), {expected})", ""]


@pytest.mark.parametrize("sense, shown, hint", [
    ("Maximize", "'Maximize'", ". Did you mean 'maximize'?"),
    ("max", "'max'", ". Did you mean 'maximize'?"),
    ("maximise", "'maximise'", ". Did you mean 'maximize'?"),
    ("MINIMIZE", "'MINIMIZE'", ""),
    ("", "''", ""),
    (None, "None", ""),
    (1, "1", ""),
])
def test_other_objective_kinds_are_refused(g, sense, shown, hint):
    # Before, any kind but "maximize" silently minimised.
    with pytest.raises(ValueError) as e:
        g._generate_objective({"type": sense, "expression": name("x")})
    assert str(e.value) == (f"Unsupported objective type {shown}: "
                            "expected 'minimize' or 'maximize'" + hint)
    assert g.gurobi_code_lines == []


def test_hoisted_lines_come_before_the_objective(g):
    class Hoisting(type(g)):
        def _expr_name(self, expr_node, current_iterators, symbolic):
            assert current_iterators == {} and symbolic is False
            self._add_code_line(f"# before {expr_node['value']}")
            return expr_node["value"]

    h = generator([dvar("x")], cls=Hoisting)
    h._generate_objective({"type": "minimize", "expression": name("x")})
    assert h.gurobi_code_lines == ["# before x", "model.setObjective(x, GRB.MINIMIZE)", ""]


@pytest.mark.parametrize("objective, error", [
    ({"expression": num(0)}, KeyError),
    ({"type": "maximize"}, KeyError),
    (5, TypeError),
])
def test_objective_errors(g, objective, error):
    with pytest.raises(error):
        g._generate_objective(objective)
    assert g.gurobi_code_lines == []


def test_objective_in_generated_program():
    tree = {"declarations": [], "constraints": [],
            "objective": {"type": "maximize", "expression": num(7)}}
    code = GurobiCodeGenerator(tree).generate_code()
    assert "model.setObjective(7, GRB.MAXIMIZE)\n\n# Constraints\n\n" in code


def test_no_objective_writes_a_note_and_no_objective_line(g):
    g._generate_objective(None)
    assert g.gurobi_code_lines == ["# No objective: the model is solved for a feasible solution",
                                   ""]


@pytest.mark.parametrize("drop", [True, False])
def test_feasibility_model_runs_and_reports_its_status(run, drop):
    # x + y == 4, x - y == 2 has the one solution x = 3, y = 1; a model
    # without an objective (no key, or None) used to stop with KeyError.
    tree = {"declarations": [dvar("x"), dvar("y")],
            "objective": None,
            "constraints": [
                {"type": "constraint", "op": "==", "left": binop("+", name("x"), name("y")),
                 "right": num(4)},
                {"type": "constraint", "op": "==", "left": binop("-", name("x"), name("y")),
                 "right": num(2)}]}
    if drop:
        del tree["objective"]
    code = GurobiCodeGenerator(tree).generate_code()
    assert "setObjective" not in code
    out = run(code)
    assert out["status"] == "OPTIMAL"
    assert out["solution"] == pytest.approx({"x": 3.0, "y": 1.0})
    # The solver's objective of a model without one is the constant 0.
    assert out["objective_value"] == 0.0


def test_infeasible_feasibility_model_reports_infeasible(run):
    tree = {"declarations": [dvar("x")],
            "constraints": [
                {"type": "constraint", "op": ">=", "left": name("x"), "right": num(2)},
                {"type": "constraint", "op": "<=", "left": name("x"), "right": num(1)}]}
    assert run(GurobiCodeGenerator(tree).generate_code())["status"] == "INFEASIBLE"
