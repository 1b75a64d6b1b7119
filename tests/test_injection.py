"""Text from the model tree or the data reaches the generated program only as
a checked name or a literal, written from the plain value that was checked:
never through the object's own str() or repr()."""

import ast

import pytest

from zemlo.mipwright import GurobiCodeGenerator

from gurobi_run import empty_tree

PAYLOAD = "__import__('os').system('id')"


class Evil(str):
    """A str whose own str() and repr() are a call."""

    def __str__(self):
        return PAYLOAD

    __repr__ = __str__


def num(v):
    return {"type": "number", "value": v}


def name(v):
    return {"type": "name", "value": v}


def forall(range_node, body):
    return {"type": "forall_constraint",
            "iterators": [{"iterator": "i", "range": range_node}], "constraint": body}


def calls_in(code):
    """The names of everything called in the program."""
    out = set()
    for node in ast.walk(ast.parse(code)):
        if isinstance(node, ast.Call):
            out.add(ast.unparse(node.func))
    return out


def variable_model(decl, expression):
    return empty_tree(
        declarations=[{"type": "set_declaration", "name": "S"}, decl],
        objective={"type": "minimize", "expression": expression},
        constraints=[forall({"type": "named_set", "name": "S"},
                            {"type": "constraint", "op": ">=", "left": expression,
                             "right": name("i")})])


ELEMENT = {"type": "indexed_name", "name": "x",
           "dimensions": [{"type": "number_literal_index", "value": 1}]}


@pytest.mark.parametrize("decl, expression, lines", [
    ({"type": "dvar", "name": Evil("x"), "var_type": "float+"}, name("x"),
     ["model.setObjective(x, GRB.MINIMIZE)", "    model.addConstr(x >= i, name='c0_i')"]),
    ({"type": "dvar_indexed", "name": Evil("x"), "var_type": "float+",
      "dimensions": [{"type": "range_index", "start": num(1), "end": num(2)}]}, ELEMENT,
     ["model.setObjective(x[1], GRB.MINIMIZE)",
      "    model.addConstr(x[1] >= i, name='c0_i')"]),
    ({"type": "dvar_indexed", "name": Evil("x"), "var_type": "float+",
      "dimensions": [{"type": "named_set_dimension", "name": "S"}]}, ELEMENT,
     ["model.setObjective(x[1], GRB.MINIMIZE)",
      "    model.addConstr(x[1] >= i, name='c0_i')"]),
], ids=["scalar", "array", "array over a set"])
def test_a_variable_name_is_written_as_its_checked_text(decl, expression, lines):
    code = GurobiCodeGenerator(variable_model(decl, expression), {"S": [1, 2]}).generate_code()
    for line in lines:
        assert line in code.splitlines()
    assert "system" not in code
    assert not any("system" in c or "__import__" in c for c in calls_in(code))


@pytest.mark.parametrize("range_kind", ["named_set", "named_set_dimension", "named_range"])
def test_a_set_name_in_a_loop_header_is_written_as_its_checked_text(range_kind):
    body = {"type": "constraint", "op": "<=", "left": name("i"), "right": num(5)}
    tree = empty_tree(declarations=[{"type": "set_declaration", "name": "S"}],
                      constraints=[forall({"type": range_kind, "name": Evil("S")}, body)])
    code = GurobiCodeGenerator(tree, {"S": [1, 2]}).generate_code()
    assert "for i in S:" in code.splitlines()
    assert "system" not in code


def test_the_set_name_method_returns_the_plain_text():
    tree = empty_tree(declarations=[{"type": "set_declaration", "name": "S"}])
    out = GurobiCodeGenerator(tree, {"S": [1]})._emit_set_name_if_declared(Evil("S"))
    assert type(out) is str and out == "S"
