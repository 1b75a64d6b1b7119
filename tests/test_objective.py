"""The objective line."""

import pytest

from zemlo.mipwright import GurobiCodeGenerator

from constraint_helpers import binop, dvar, generator, name, num


@pytest.fixture
def g():
    return generator([dvar("x"), dvar("y")])


@pytest.mark.parametrize("sense, expected", [
    ("maximize", "GRB.MAXIMIZE"),
    ("minimize", "GRB.MINIMIZE"),
    ("Maximize", "GRB.MINIMIZE"),
    ("max", "GRB.MINIMIZE"),
    (None, "GRB.MINIMIZE"),
])
def test_objective_line(g, sense, expected):
    expr = binop("+", binop("*", num(3), name("x")), binop("*", num(2), name("y")))
    g._generate_objective({"type": sense, "expression": expr})
    assert g.gurobi_code_lines == [f"model.setObjective(((3 * x) + (2 * y)), {expected})", ""]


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
    (None, TypeError),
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
