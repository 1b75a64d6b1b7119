"""A model tree whose nodes are mappings of another class than dict (a
read-only view, say) is the same model as the tree of plain dicts: the
generator writes the same program for it, byte for byte. The data dictionary
stays as it is: only the tree's nodes change class."""

import collections.abc
import runpy
from pathlib import Path

import pytest

import pinned_models
from gurobi_run import constr_names, solve
from test_bound_harvest import DECLS, IN_S, ONE_TO_N
import test_mistakes_located
from nodes import (cons, field, forall, idx, it, name, named_set, nonneg, num, range_index, span,
                   total, tree, tuple_type)
from sample_model import logic_model, mid_size_model
from zemlo.mipwright import GurobiCodeGenerator

EXAMPLES = Path(__file__).resolve().parents[1] / "examples"


class Node(collections.abc.Mapping):
    """A read-only mapping over a dict: no dict subclass, no `copy`, no
    methods beyond the abstract class's own."""

    __slots__ = ("_items",)

    def __init__(self, items):
        self._items = dict(items)

    def __getitem__(self, key):
        return self._items[key]

    def __iter__(self):
        return iter(self._items)

    def __len__(self):
        return len(self._items)


def as_nodes(value):
    """`value` with every dict, at any depth, a Node (lists stay lists,
    tuples tuples)."""
    if isinstance(value, dict):
        return Node({k: as_nodes(v) for k, v in value.items()})
    if isinstance(value, list):
        return [as_nodes(v) for v in value]
    if isinstance(value, tuple):
        return tuple(as_nodes(v) for v in value)
    return value


def from_example(name):
    def model():
        found = runpy.run_path(str(EXAMPLES / f"{name}.py"))
        return found["AST"], found["DATA"]
    model.__name__ = name
    return model


def arcs_model():
    """forall(a in Arcs, j in 1..a.dst) z[j] >= a.cost over tuples of type
    Arc(src, dst, cost): the fields are read by position or by name."""
    t = tree([tuple_type("Arc", "src", "dst", "cost"),
              {"type": "set_of_tuples", "name": "Arcs", "tuple_type": "Arc"},
              nonneg("z", range_index(1, 3))],
             [forall([it("a", named_set("Arcs")), it("j", span(1, field(name("a"), "dst")))],
                     cons(">=", idx("z", "j"), field(name("a"), "cost")))],
             total([it("j", span(1, 3))], idx("z", "j")))
    return t, {"Arcs": [("x", 2, 5), ("y", 3, 1)]}


MODELS = [mid_size_model, logic_model, test_mistakes_located.knapsack, arcs_model,
          pinned_models.data_model, pinned_models.expression_model] + [
    from_example(name)
    for name in ("knapsack", "scheduling", "rostering", "transport", "production")]


def generate(tree, data):
    return GurobiCodeGenerator(tree, data).generate_code()


@pytest.mark.parametrize("model", MODELS, ids=lambda m: m.__module__ + "." + m.__name__)
def test_a_tree_of_other_mappings_gives_the_plain_program(model):
    tree, data = model()
    expected = generate(tree, data)
    tree, data = model()
    wrapped = as_nodes(tree)
    assert type(wrapped) is Node
    assert generate(wrapped, data).splitlines() == expected.splitlines()
    assert generate(wrapped, data) == expected


def test_the_mapping_tree_solves_to_the_plain_optimum_with_its_row_names():
    """mid_size_model by hand: z >= -5, z != 3, z + b <= 10; y[i] <= cap[i]
    (cap = 5..8), y int+ <= 9 over N = 1..4; minimize 3z + y[1] - b. Best:
    z = -5, y[1] = 0, b = 1: -16. The rows keep their labels."""
    tree, data = mid_size_model()
    out, _, model = solve(as_nodes(tree), data)
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(-16)
    assert out["solution"]["z"] == pytest.approx(-5)
    assert round(out["solution"]["b"]) == 1
    names = constr_names(model)
    assert names[:5] == ["cap_row[1]", "cap_row[2]", "cap_row[3]", "cap_row[4]", "c1_i_s"]
    assert "floor" in names


def harvest(decls, rows):
    g = GurobiCodeGenerator({"declarations": decls, "constraints": rows})
    g._collect_variable_bounds(rows)
    return g._collected_lbs, g._collected_ubs


@pytest.mark.parametrize("rows, lbs, ubs", [
    ([cons(">=", name("x"), num(0)), cons("<=", name("x"), num(7))], {"x": 0.0}, {"x": 7.0}),
    ([forall([it("k", IN_S)], forall([it("t", ONE_TO_N)],
                                      cons(">=", idx("m", "k", "t"), num(1))))], {"m": 1.0}, {}),
    # the loop's range is the declared one; source positions do not matter
    ([forall([it("i", span({"type": "number", "value": 1, "lineno": 9},
                            {"type": "name", "value": "n", "lineno": 9}))],
             cons("<=", idx("y", "i"), num(3)))], {}, {"y": 3.0}),
])
def test_variable_bounds_are_read_from_rows_of_other_mappings(rows, lbs, ubs):
    assert harvest(DECLS, rows) == (lbs, ubs)
    assert harvest(as_nodes(DECLS), as_nodes(rows)) == (lbs, ubs)


def test_an_inline_table_of_another_mapping_class_is_refused_naming_the_parameter():
    # The table is data, read as a dict: refused, not dropped on the way.
    decl = Node({"type": "parameter_inline_indexed", "name": "p",
                 "dimensions": [Node({"type": "named_set_dimension", "name": "S"})],
                 "value": Node({"a": 1, "b": 2})})
    ast = Node({"declarations": [Node({"type": "typed_set", "name": "S", "value": ["a", "b"]}),
                                 decl]})
    with pytest.raises(TypeError) as err:
        GurobiCodeGenerator(ast, {})
    assert str(err.value) == ("Parameter 'p' has a Node object as its value: a table written in "
                              "the model is given as a dict.")
    assert err.value.__notes__ == ["while reading declaration 1"]
