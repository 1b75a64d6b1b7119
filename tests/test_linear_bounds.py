"""Interval bounds of linear expressions: declared-type bounds, harvested
bounds, interval arithmetic, sums, and the shapes that give no result. Every
bound given must hold for every solution, since it sizes a big M."""

import math

import pytest

from zemlo.mipwright import GurobiCodeGenerator

from harness import generator
from nodes import (binop, cons, dvar, dvar_over, forall, idx, name, num, over, par, param,
                   range_index, total)

INF, NAN = float("inf"), float("nan")


DECLS = [
    dvar_over("x", range_index(1, 3), var_type="float+"),
    dvar("b", "boolean"), dvar("y", "int"), dvar("f", "float"),
    dvar("ip", "int+"), dvar("fp", "float+"), dvar("z", "float"), dvar("w", "weird"),
    {"type": "dvar", "name": "nv"},
    # an explicit lower bound replaces the 0 of the plus
    {"type": "dvar", "name": "lo", "var_type": "float+", "lower_bound": num(-5)},
    dvar_over("xl", range_index(1, 3), var_type="int+", lower_bound=binop("-", num(0), num(4))),
    param("p", 3), param("n", 3),
    {"type": "range_declaration_inline", "name": "R", "start": num(1), "end": num(3)},
]


def gen(lbs=None, ubs=None, cls=GurobiCodeGenerator):
    return generator(DECLS, cls=cls, lbs=lbs, ubs=ubs)


def same(got, expected):
    """Pairs compared side by side, None only equal to None."""
    if expected is None:
        return got is None
    return (type(got) is tuple and len(got) == 2 and
            all((g is None and e is None) or
                (g is not None and e is not None and type(g) is float and g == e)
                for g, e in zip(got, expected)))


@pytest.mark.parametrize("node, expected", [
    (name("b"), (0.0, 1.0)),
    (name("ip"), (0.0, None)),
    (name("fp"), (0.0, None)),
    (name("y"), (None, None)),
    (name("f"), (None, None)),
    (name("w"), (None, None)),       # an unknown var_type
    (name("nv"), (None, None)),      # no var_type
    (name("p"), (None, None)),       # a parameter
    (name("ghost"), (None, None)),   # declared nowhere
    (idx("x", "i"), (0.0, None)),
    (name("lo"), (None, None)),
    (idx("xl", "i"), (None, None)),
    (num(3), (None, None)),          # not a variable reference
    (None, (None, None)),
    ("b", (None, None)),
])
def test_declared_type_bounds(node, expected):
    assert same(gen()._var_bounds_safe(node), expected)


X = idx("x", "i")
B = name("b")


@pytest.mark.parametrize("node, expected", [
    # the harvest keeps 10 as x's upper bound; the plus gives 0 below
    (X, (0.0, 10.0)),
    (binop("*", num(2), X), (0.0, 20.0)),
    (total([over("i", 1, 3)], binop("*", num(2), X)), (0.0, 60.0)),
    (binop("-", X, B), (-1.0, 10.0)),
    (binop("+", X, B), (0.0, 11.0)),
    (binop("*", X, B), None),
    (binop("+", X, name("y")), (None, None)),
    (binop("-", name("y"), X), (None, None)),
    (num(5), (5.0, 5.0)),
    ({"type": "number"}, (0.0, 0.0)),
    # a literal factor on either side; a negative one swaps the sides
    (binop("*", num(-2), name("z")), (-20.0, -2.0)),
    (binop("*", name("z"), num(-2)), (-20.0, -2.0)),
    (binop("*", num(0), name("z")), (0.0, 0.0)),
    (binop("*", num(0.5), name("z")), (0.5, 5.0)),
    (binop("*", num(3), name("fp")), (None, None)),
    (binop("*", num(2), num(3)), (6.0, 6.0)),
    (binop("+", name("fp"), num(1)), (None, None)),
    # no result for shapes the estimate does not know
    (binop("/", name("z"), num(2)), None),
    (binop("*", name("z"), name("z")), None),
    (binop("%", name("z"), num(2)), None),
    (binop(">=", name("z"), num(2)), None),
    (binop("+", name("z"), {"type": "uminus", "value": name("z")}), None),
    (par(binop("+", name("z"), num(1))), None),
    ({"type": "uminus", "value": name("z")}, None),
    ({"type": "funcall", "name": "sqrt", "args": [num(4)]}, None),
    ({"type": "conditional", "condition": B, "then": num(1), "else": num(2)}, None),
    ({"type": "boolean_literal", "value": True}, None),
    (cons("<=", name("z"), num(1)), None),
    ({"value": 3}, None),
    (None, None),
    ("x", None),
    # infinities and NaN bound nothing
    (num(INF), (None, None)),
    (num(-INF), (None, None)),
    (num(NAN), (None, None)),
    (binop("*", num(1e308), binop("*", num(10), name("z"))), (None, None)),
    (binop("-", num(-1e308), num(1e308)), (None, None)),
])
def test_linear_bounds(node, expected):
    g = gen(lbs={"z": 1.0}, ubs={"x": 10.0, "z": 10.0})
    assert same(g._linear_bounds_safe(node), expected), g._linear_bounds_safe(node)


TERM = binop("+", B, num(1))   # between 1 and 2


@pytest.mark.parametrize("node, expected", [
    (total([over("i", 1, 3), over("j", 1, 2)], B), (0.0, 6.0)),
    (total([over("i", 1, 3)], TERM), (3.0, 6.0)),
    (total([], TERM), (1.0, 2.0)),
    (total([over("i", 1.9, 4.2)], TERM), (4.0, 8.0)),     # 1..4
    (total([over("i", -2, -2)], TERM), (1.0, 2.0)),
    (total([over("i", 3, 1)], TERM), (None, None)),        # runs over nothing
    (total([over("i", 1, "n")], TERM), (None, None)),     # an end from data
    (total([{"iterator": "i", "range": {"type": "named_range", "name": "R"}}], TERM),
     (None, None)),
    (total([over("i", num("x"), num(3))], TERM), (None, None)),      # does not convert
    (total([over("i", num(INF), num(3))], TERM), (None, None)),
    (total([over("i", num(10 ** 400), num(3))], TERM), (None, None)),
    (total([over("i", 1, 3)], name("fp")), (None, None)),
    (total([over("i", 1, 3)], binop("*", X, X)), None),
    # a filter may keep any number of terms, none included
    (total([over("i", 1, 3)], TERM, where=binop(">", name("i"), num(1))), (0.0, 6.0)),
    (total([over("i", 1, 3)], binop("-", B, num(2)), where=binop(">", name("i"), num(1))),
     (-6.0, 0.0)),
    (total([over("i", 1, 3)], binop("-", B, num(2))), (-6.0, -3.0)),
    # the iterator is a loop variable inside the term, whatever is declared
    # under its name
    (total([{"iterator": "b", "range": {"type": "range_specifier",
                                          "start": num(1), "end": num(3)}}], B), (None, None)),
    (total([over("i", 1, 2)], total([over("b", 1, 2)], B)), (None, None)),
])
def test_sum_bounds(node, expected):
    assert same(gen(lbs={}, ubs={})._linear_bounds_safe(node), expected)


def solved_bounds(constraints, node, harvest=True):
    g = GurobiCodeGenerator({"declarations": DECLS, "constraints": constraints})
    if harvest:
        g._collect_variable_bounds(constraints)
    return g._linear_bounds_safe(node)


@pytest.mark.parametrize("constraints, node, expected", [
    # the tighter of the declared and the harvested bound wins
    ([cons("<=", B, num(5))], B, (0.0, 1.0)),
    ([cons("<=", B, num(0.5))], B, (0.0, 0.5)),
    ([cons(">=", name("ip"), num(-3))], name("ip"), (0.0, None)),
    ([cons(">=", name("ip"), num(2)), cons(">=", name("ip"), num(5))], name("ip"), (2.0, None)),
    ([cons(">=", num(7), name("y")), cons("<=", name("y"), num(9))], name("y"), (None, 9.0)),
    ([cons("==", name("f"), num(4))], name("f"), (4.0, 4.0)),
    ([cons(">=", name("lo"), num(2))], name("lo"), (2.0, None)),
    # an array's bound over its whole domain
    ([forall([over("i", 1, 3)], cons("<=", X, num(8)))], binop("+", X, num(1)), (1.0, 9.0)),
    # a bound in a loop that may run over nothing is no bound
    ([forall([over("i", 3, 1)], cons(">=", name("f"), num(5)))], name("f"), (None, None)),
    ([forall([over("i", 1, 1)], cons(">=", name("f"), num(5)))], name("f"), (5.0, None)),
])
def test_bounds_from_the_harvest(constraints, node, expected):
    assert same(solved_bounds(constraints, node), expected)


def test_before_the_harvest_only_declared_types_count():
    rows = [cons("<=", name("f"), num(4)), cons(">=", name("f"), num(1))]
    assert solved_bounds(rows, name("f"), harvest=False) == (None, None)
    assert solved_bounds(rows, name("f")) == (1.0, 4.0)


def test_declared_bounds_come_through_the_generator_method():
    class Declared(GurobiCodeGenerator):
        def _var_bounds_safe(self, var_node):
            return (-3, 4)

    g = gen(cls=Declared)
    assert g._linear_bounds_safe(name("f")) == (-3.0, 4.0)
    g._collected_lbs, g._collected_ubs = {"f": -1.0}, {"f": 9.0}
    assert g._linear_bounds_safe(name("f")) == (-1.0, 4.0)


@pytest.mark.parametrize("node, error", [
    (num("abc"), ValueError),
    (binop("*", num([]), name("z")), TypeError),
    ({"type": "sum", "expression": B, "iterators": 7}, TypeError),   # not iterable
    # nodes that are no mappings where a node is read
    (total([7], B), TypeError),                          # an entry that is no mapping
    (total([{"iterator": "i"}], B), TypeError),          # an entry without range
    (total([{"iterator": "i", "range": {"type": "range_specifier", "end": num(3)}}], B),
     TypeError),
])
def test_errors_pass_through(node, error):
    with pytest.raises(error):
        gen()._linear_bounds_safe(node)


def test_deep_expression_raises_recursion_error():
    node = name("z")
    for _ in range(100000):
        node = binop("+", num(1), node)  # 1 + (1 + (... + z))
    with pytest.raises(RecursionError):
        gen()._linear_bounds_safe(node)


def test_estimates_write_nothing():
    g = gen(lbs={}, ubs={"x": 10.0})
    before = dict(vars(g))
    lines = list(g.gurobi_code_lines)
    g._linear_bounds_safe(total([over("i", 1, 3)], binop("*", num(2), X)))
    assert g.gurobi_code_lines == lines and vars(g).keys() == before.keys()
    assert math.isclose(g._linear_bounds_safe(X)[1], 10.0)
