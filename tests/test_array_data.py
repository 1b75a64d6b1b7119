"""Data as readers built on numpy hand it over: arrays, their scalars and
mappings that behave as dicts are read as the plain values they stand for;
what stands for no plain value is refused saying what to pass. The two
example models are solved with such data to their optima, worked out in
examples/transport.py and examples/knapsack.py (the knapsack's by trying every
selection in tests/test_examples.py)."""

import decimal
import fractions
import sys
from pathlib import Path

import numpy as np
import pytest

from gurobi_run import solve
from zemlo.mipwright import GurobiCodeGenerator
from zemlo.modelfault import SemanticError

from data_section_support import run_section, table
from nodes import param_over, range_decl, range_dim, num, name
from test_mapping_nodes import Node

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "examples"))
import knapsack  # noqa: E402
import transport  # noqa: E402

sys.path.pop(0)


def Labelled(labels, values):
    """A series keyed by label: a mapping, but no dict."""
    return Node(zip(labels, values))


PLANTS, MARKETS = ["Seattle", "San-Diego"], ["New-York", "Chicago", "Topeka"]
COST = [[225, 153, 162], [225, 162, 126]]


@pytest.mark.parametrize("data", [
    # arrays throughout, integer and float
    {"Plants": np.array(PLANTS), "Markets": np.array(MARKETS),
     "supply": np.array([350, 600]), "demand": np.array([325.0, 300.0, 275.0]),
     "cost": np.array(COST, dtype=np.int32)},
    # lists of scalars, a list of array rows, a mapping of scalars keyed by scalars
    {"supply": list(np.array([350, 600])), "cost": [np.array(row) for row in COST],
     "demand": {np.str_(m): np.float32(d) for m, d in zip(MARKETS, [325, 300, 275])}},
    # a mapping that is no dict, of array rows and of scalars
    {"cost": Labelled(PLANTS, [np.array(row, dtype=np.float64) for row in COST]),
     "demand": Labelled(MARKETS, np.array([325, 300, 275], dtype=np.uint16))},
    # scalars among plain values, where they are not looked for first
    {"supply": [350, np.int64(600)][::-1][::-1], "cost": [[225, np.int16(100) + 53, 162],
                                                           [225, 162, np.float64(126)]],
     "demand": {"New-York": 325, "Chicago": np.int16(300), "Topeka": 275}},
], ids=["arrays", "scalars and rows", "mappings", "mixed"])
def test_transport_with_array_data_runs_to_its_optimum(data):
    out = solve(transport.AST, {**transport.DATA, **data}).out
    assert out["objective_value"] == pytest.approx(transport.OPTIMUM)


@pytest.mark.parametrize("n", [np.int64(6), np.array(6), np.float32(6), np.uint8(6)])
def test_knapsack_with_an_array_scalar_as_range_bound(n):
    data = {"n": n, "value": np.array(knapsack.DATA["value"], dtype=np.float64),
            "weight": np.array(knapsack.DATA["weight"]), "capacity": np.int64(15)}
    result = solve(knapsack.AST, data)
    assert result.out["objective_value"] == pytest.approx(knapsack.OPTIMUM)
    assert "n = 6\n" in result.code and "capacity = 15\n" in result.code


def test_values_are_written_as_the_plain_values_they_stand_for():
    decls = [range_decl("R", num(1), name("n")), param_over("n", kind="parameter_external"),
             param_over("p", range_dim("R"))]
    data = {"n": np.int64(4), "p": [1, np.int64(2), np.float32(0.5), np.float64(2.25)]}
    g, lines = run_section(decls, data)
    assert lines[-1] == table("p", "{1: 1, 2: 2, 3: 0.5, 4: 2.25}")
    # the caller's data is left as it was
    assert type(data["n"]) is np.int64 and type(data["p"][1]) is np.int64


NOT_PLAIN = [
    (decimal.Decimal("0.1"), "Decimal"),        # no float is exactly it
    (fractions.Fraction(1, 3), "Fraction"),
    (1 + 2j, "complex"),
    (np.datetime64("2024-01-01"), "datetime64"),
    (object(), "object"),
]


@pytest.mark.parametrize("value, type_name", NOT_PLAIN, ids=[t for _, t in NOT_PLAIN])
@pytest.mark.parametrize("where", ["in a list", "in an array", "alone"])
def test_values_that_stand_for_no_plain_value_are_refused_saying_what_to_pass(
        value, type_name, where):
    data = {"in a list": {"supply": [350, value]},
            "in an array": {"supply": np.array([350, value], dtype=object)},
            "alone": {"capacity": value}}[where]
    source = knapsack if where == "alone" else transport
    with pytest.raises(SemanticError) as err:
        GurobiCodeGenerator(source.AST, {**source.DATA, **data}).generate_code()
    name_ = "capacity" if where == "alone" else "supply"
    assert str(err.value) == (
        f"Declaration '{name_}': a value of type '{type_name}' cannot be written as a Python "
        "literal. Pass numbers as int or float, texts as str and arrays as lists, tuples or "
        "dicts of them.")


def test_nan_of_an_array_is_refused_as_nan():
    with pytest.raises(SemanticError) as err:
        GurobiCodeGenerator(transport.AST, {**transport.DATA, "supply": np.array(
            [350, np.nan], dtype=np.float32)}).generate_code()
    assert str(err.value) == ("Parameter 'supply' value for index 'San-Diego' is NaN, where a "
                              "number is expected.")
