"""Declaration lookup and the decision-variable dependency test."""

import pytest

from zemlo.mipwright import GurobiCodeGenerator
from nodes import binop, name, num


P = {"type": "parameter_inline", "name": "x", "value": 1}
DVAR_X = {"type": "dvar", "name": "x", "var_type": "float"}
DVAR_Y = {"type": "dvar_indexed", "name": "y", "var_type": "float", "dimensions": []}
DEXPR = {"type": "dexpr", "name": "e"}


def gen(*decls):
    return GurobiCodeGenerator({"declarations": list(decls)})


def test_first_declaration_of_a_listed_kind_wins():
    g = gen(P, DVAR_X, DVAR_Y)
    assert g._find_declaration_by_name("x") is P
    assert g._find_declaration_by_name("x", types=["dvar"]) is DVAR_X
    assert g._find_declaration_by_name("x", types=("dvar", "parameter_inline")) is P
    assert g._find_declaration_by_name("x", types=[]) is None
    assert g._find_declaration_by_name("y", types=["dvar"]) is None
    assert g._find_declaration_by_name("nope") is None


def test_lookup_reads_the_current_declarations():
    g = gen()
    assert g._find_declaration_by_name("x") is None
    g.ast["declarations"].append(DVAR_X)
    assert g._find_declaration_by_name("x") is DVAR_X
    assert GurobiCodeGenerator({})._find_declaration_by_name("x") is None


def test_is_data_array():
    g = GurobiCodeGenerator({"declarations": []}, {"d": [1, 2]})
    assert g._is_data_array("d") is True
    assert g._is_data_array("e") is False


def dep(node, *decls):
    return gen(*decls)._expr_depends_on_decision_var(node)


@pytest.mark.parametrize("node, expected", [
    (name("x"), True),
    (name("y"), True),
    (name("e"), True),           # a decision expression holds decision variables
    (name("q"), False),
    ({"type": "indexed_name", "name": "y", "dimensions": [name("x")]}, True),
    ({"type": "indexed_name", "name": "q", "dimensions": [name("x")]}, False),
    ({"type": "field_access", "base": name("x"), "field": "f"}, True),
    ({"type": "parenthesized_expression", "expression": name("x")}, True),
    (binop("+", num(1), name("x")), True),
    ({"type": "constraint", "op": "<=", "left": num(1), "right": num(2)}, False),
    ({"type": "and", "left": name("x"), "right": None}, True),
    ({"type": "or", "left": num(1)}, False),
    ({"type": "not", "value": name("x")}, True),
    ({"type": "uminus", "value": num(2)}, False),
    ({"type": "conditional", "condition": name("x"), "then": "not a node"}, True),
    ({"type": "conditional", "condition": num(1), "then": num(1), "else": name("y")}, True),
    ({"type": "sum", "expression": num(1), "index_constraint": binop(">=", name("x"), num(0))},
     True),
    ({"type": "min_agg", "expression": name("e")}, True),
    ({"type": "max_agg", "expression": name("y")}, True),
    ({"type": "tuple_literal"}, False),
    ({"type": "tuple_literal",
      "elements": [num(1), {"type": "indexed_name", "name": "y", "dimensions": []}]}, True),
    ({"type": "funcall", "name": "sqrt", "args": [name("x")]}, False),
    ({"type": "minl", "args": [name("x")]}, False),
    ({"value": "x"}, False),
    (None, False),
    ("x", False),
    ([name("x")], False),
])
def test_dependency(node, expected):
    assert dep(node, DVAR_X, DVAR_Y, DEXPR) is expected


def test_first_declaration_decides_dependency():
    assert dep(name("x"), P, DVAR_X) is False
    assert GurobiCodeGenerator({})._expr_depends_on_decision_var(name("x")) is False


def test_dependency_lookup_goes_through_the_method():
    class G(GurobiCodeGenerator):
        def _find_declaration_by_name(self, name, types=None):
            return {"type": "dvar", "name": name}

    assert G({"declarations": []})._expr_depends_on_decision_var(name("anything")) is True


class Kind(str):
    """A declaration kind that compares by its own rule."""

    def __eq__(self, other):
        return self.rule(str(self), other)

    __hash__ = str.__hash__


class AnyKind(Kind):
    rule = staticmethod(lambda text, other: True)


class NoKind(Kind):
    rule = staticmethod(lambda text, other: False)


class Kinded:
    """A declared kind that is no str and equals "typed_set"."""

    def __eq__(self, other):
        return other == "typed_set"

    __hash__ = object.__hash__


class Super(GurobiCodeGenerator):
    def _find_declaration_by_name(self, name, types=None):
        return super()._find_declaration_by_name(name, types=types)


@pytest.mark.parametrize("kind, is_set", [
    ("typed_set", True), ("dvar", False), (AnyKind("dvar"), True),
    (NoKind("typed_set"), False), (Kinded(), True), (None, False),
], ids=["a set", "a variable", "equal to all", "equal to none", "no str", "none"])
@pytest.mark.parametrize("cls", [GurobiCodeGenerator, Super], ids=["own method", "via super"])
def test_kinds_compare_alike_whichever_lookup_is_in_force(cls, kind, is_set):
    # whether S is a declared set: `type in kinds`, as the method tests it
    g = cls({"declarations": [{"type": kind, "name": "S"}]})
    assert g._emit_set_name_if_declared("S") == ("S" if is_set else None)
    assert (g._find_declaration_by_name("S", types=["set_declaration", "typed_set"])
            is not None) is is_set
