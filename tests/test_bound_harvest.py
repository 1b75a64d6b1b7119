"""Harvest of constant variable bounds: which comparisons are recorded, how
bounds merge, and that a recorded bound holds for everything it covers."""

import pytest

from zemlo.mipwright import GurobiCodeGenerator

from nodes import (binop, cons, forall, idx, it, name, named_set, num, param, range_decl, range_dim,
                   range_index, set_decl, set_dim, span)

N = param("n", 4)
DAYS = range_decl("Days", num(1), name("n"))
S = set_decl("S")
DECLS = [
    N, DAYS, S,
    {"type": "dvar", "name": "x", "var_type": "float"},
    {"type": "dvar_indexed", "name": "y", "var_type": "float",
     "dimensions": [range_index(1, "n")]},
    {"type": "dvar_indexed", "name": "d", "var_type": "float",
     "dimensions": [range_dim("Days", start=num(1))]},
    {"type": "dvar_indexed", "name": "s", "var_type": "float", "dimensions": [set_dim("S")]},
    {"type": "dvar_indexed", "name": "m", "var_type": "float",
     "dimensions": [set_dim("S"), range_index(1, "n")]},
    {"type": "dvar_indexed", "name": "q", "var_type": "float",
     "dimensions": [set_dim("S"), set_dim("S")]},
]


ONE_TO_N = span(1, "n")
ONE_TO_3 = span(1, 3)
IN_S = named_set("S")


def harvest(constraints, decls=DECLS):
    g = GurobiCodeGenerator({"declarations": decls, "constraints": constraints})
    g._collect_variable_bounds(constraints)
    return g._collected_lbs, g._collected_ubs


@pytest.mark.parametrize("rows, lbs, ubs", [
    ([cons(">=", name("x"), num(0)), cons(">=", name("x"), num(2))], {"x": 0.0}, {}),
    ([cons("<=", name("x"), num(10)), cons("<=", name("x"), num(5))], {}, {"x": 10.0}),
    ([cons("<=", num(3), name("x"))], {"x": 3.0}, {}),
    ([cons(">=", num(3), name("x"))], {}, {"x": 3.0}),
    ([cons("==", name("x"), num(4))], {"x": 4.0}, {"x": 4.0}),
    ([cons("==", name("x"), num(4)), cons(">=", name("x"), num(1))], {"x": 1.0}, {"x": 4.0}),
    ([cons("==", num(4), name("x"))], {"x": 4.0}, {"x": 4.0}),
    ([cons(">=", name("x"), num("2.5")), cons("<=", name("x"), num("abc"))], {"x": 2.5}, {}),
    ([cons(">=", name("x"), num(None)), cons("<=", name("x"), num([1]))], {}, {}),
    ([cons(">", name("x"), num(0)), cons("<", name("x"), num(5)), cons("!=", name("x"), num(1))],
     {}, {}),
    ([cons(">=", name("x"), num(float("nan"))), cons("<=", name("x"), num(float("inf")))], {}, {}),
    ([cons("<=", num(1), num(2)), cons(">=", name("x"), name("n"))], {}, {}),
    ([cons(">=", {"type": "parenthesized_expression", "expression": name("x")}, num(0)),
      cons(">=", name("x"), {"type": "uminus", "value": num(3)})], {}, {}),
    ([{"type": "implication_constraint", "antecedent": cons(">=", name("x"), num(1)),
       "consequent": cons("<=", name("x"), num(2))}], {}, {}),
    ([cons(">=", name("x"), 0), cons("<=", 5, name("x")), "junk", None], {}, {}),
    # a parameter is recorded like a variable: the harvest does not check kinds
    ([cons("<=", name("cap"), num(9))], {}, {"cap": 9.0}),
    ([], {}, {}),
])
def test_scalar_comparisons(rows, lbs, ubs):
    assert harvest(rows) == (lbs, ubs)


def test_records_merge_across_calls_and_are_not_reset():
    g = GurobiCodeGenerator({"declarations": DECLS, "constraints": []})
    g._collect_variable_bounds([cons(">=", name("x"), num(2))])
    lbs = g._collected_lbs
    g._collect_variable_bounds([cons(">=", name("x"), num(-1)), cons("<=", name("x"), num(3))])
    assert g._collected_lbs is lbs
    assert (g._collected_lbs, g._collected_ubs) == ({"x": -1.0}, {"x": 3.0})


@pytest.mark.parametrize("row, key", [
    (forall([it("i", ONE_TO_N)], cons(">=", idx("y", "i"), num(1))), "y"),
    (forall([it("i", {"type": "named_range", "name": "Days"})],
            cons("<=", num(1), idx("d", "i"))), "d"),
    # the range written out matches the declared range it stands for
    (forall([it("i", ONE_TO_N)], cons(">=", idx("d", "i"), num(1))), "d"),
    (forall([it("i", {"type": "named_range", "name": "Days"})],
            cons(">=", idx("y", "i"), num(1))), "y"),
    (forall([it("k", IN_S)], cons(">=", idx("s", "k"), num(1))), "s"),
    (forall([it("k", {"type": "named_set_dimension", "name": "S"})],
            cons(">=", idx("s", "k"), num(1))), "s"),
    (forall([it("k", {"type": "named_range", "name": "S"})],
            cons(">=", idx("s", "k"), num(1))), "s"),
    (forall([it("k", IN_S), it("t", ONE_TO_N)], cons(">=", idx("m", "k", "t"), num(1))), "m"),
    (forall([it("k", IN_S)], forall([it("t", ONE_TO_N)],
                                      cons(">=", idx("m", "k", "t"), num(1)))), "m"),
    # both loops run over S, so q[b][a] still covers every pair
    (forall([it("a", IN_S), it("b", IN_S)], cons(">=", idx("q", "b", "a"), num(1))), "q"),
    # a loop variable the reference does not use repeats the same rows
    (forall([it("k", ONE_TO_3), it("i", ONE_TO_N)], cons(">=", idx("y", "i"), num(1))), "y"),
    # index written as a name expression
    (forall([it("i", ONE_TO_N)],
            cons(">=", {"type": "indexed_name", "name": "y", "dimensions": [name("i")]}, num(1))),
     "y"),
    # source positions do not matter
    (forall([it("i", span({"type": "number", "value": 1, "lineno": 9},
                            {"type": "name", "value": "n", "lineno": 9}))],
            cons(">=", idx("y", "i"), num(1))), "y"),
    # a list body
    (forall([it("i", ONE_TO_N)], body_list=[cons("<=", name("x"), num(8)),
                                    cons(">=", idx("y", "i"), num(1))]), "y"),
    # an index filter that is None is no filter
    (forall([it("i", ONE_TO_N)], cons(">=", idx("y", "i"), num(1)), where=None), "y"),
])
def test_array_bound_recorded_when_every_element_is_covered(row, key):
    lbs, _ = harvest([row])
    assert lbs[key] == 1.0


FILTER = cons(">=", name("i"), num(2))


@pytest.mark.parametrize("row", [
    cons(">=", idx("y", "i"), num(1)),
    cons(">=", {"type": "indexed_name", "name": "y",
         "dimensions": [{"type": "number_literal_index", "value": 2}]}, num(1)),
    forall([it("i", span(num(1), binop("-", name("n"), num(1))))],
           cons(">=", idx("y", "i"), num(1))),
    forall([it("i", span(2, "n"))], cons(">=", idx("y", "i"), num(1))),
    forall([it("i", ONE_TO_N)], cons(">=", idx("y", "i"), num(1)), where=FILTER),
    forall([it("i", ONE_TO_N)], forall([it("k", IN_S)], cons(">=", idx("y", "i"), num(1))),
           where=FILTER),
    forall([it("k", IN_S)], cons(">=", idx("y", "k"), num(1))),
    forall([it("i", ONE_TO_N)],
           cons(">=", {"type": "indexed_name", "name": "y",
                "dimensions": [binop("+", name("i"), num(1))]}, num(1))),
    forall([it("a", IN_S)], cons(">=", idx("q", "a", "a"), num(1))),
    forall([it("k", IN_S)], cons(">=", idx("m", "k"), num(1))),
    # a loop the reference does not use may run over no values: then no row
    # is written at all
    forall([it("k", IN_S), it("i", ONE_TO_N)], cons(">=", idx("y", "i"), num(1))),
    forall([it("k", span(3, 1)), it("i", ONE_TO_N)],
           cons(">=", idx("y", "i"), num(1))),
    # the inner range depends on the outer loop variable
    forall([it("j", ONE_TO_N)], forall([it("i", span(1, "j"))],
                                         cons(">=", idx("y", "i"), num(1)))),
    # a loop variable named like the range's end shadows it
    forall([it("n", ONE_TO_N)], forall([it("i", ONE_TO_N)],
                                         cons(">=", idx("y", "i"), num(1)))),
    forall([it("i", {"type": "indexed_set", "name": "A", "dimensions": []})],
           cons(">=", idx("y", "i"), num(1))),
    forall([it("i", ONE_TO_N)], cons(">=", idx("undeclared", "i"), num(1))),
    # iterator entries that cannot be read
    {"type": "forall_constraint", "iterators": [None],
     "constraint": cons(">=", idx("y", "i"), num(1))},
    {"type": "forall_constraint", "iterators": 7, "constraint": cons(">=", idx("y", "i"), num(1))},
    # with both keys the forall writes `constraint` only
    {"type": "forall_constraint", "iterators": [it("i", ONE_TO_N)],
     "constraint": cons("<=", name("x"), num(3)),
     "constraints": [cons(">=", idx("y", "i"), num(1))]},
])
def test_array_bound_not_recorded_for_part_of_the_array(row):
    assert "y" not in harvest([row])[0]
    assert "q" not in harvest([row])[0] and "m" not in harvest([row])[0]


def test_scalar_bounds_and_filters():
    rows = [
        forall([it("i", ONE_TO_3)], cons(">=", name("x"), num(-3))),
        forall([it("i", ONE_TO_3)], cons("<=", name("x"), num(1)), where=FILTER),
        forall([it("i", ONE_TO_3)],
               forall([it("j", ONE_TO_3)], cons("<=", name("x"), num(2))), where=FILTER),
        forall([it("i", ONE_TO_3)], forall([it("j", span(2, 2))],
                                             body_list=[cons(">=", name("i"), num(1)),
                                              cons("<=", name("x"), num(6))])),
    ]
    assert harvest(rows) == ({"x": -3.0}, {"x": 6.0})


@pytest.mark.parametrize("rng", [
    ONE_TO_N, IN_S, span(3, 1), {"type": "named_range", "name": "Days"},
    span(num(1), num("3")), span(num(True), num(3)),
])
def test_scalar_bound_in_a_loop_that_may_run_over_nothing_is_not_recorded(rng):
    # an empty loop writes no row, so the bound would not hold
    assert harvest([forall([it("i", rng)], cons(">=", name("x"), num(5)))]) == ({}, {})


def test_deeply_nested_forall_is_walked():
    row = cons(">=", name("x"), num(1))
    for k in range(30):
        row = forall([it(f"v{k}", ONE_TO_3)], row)
    assert harvest([row]) == ({"x": 1.0}, {})


def test_body_that_cannot_be_iterated_fails():
    with pytest.raises(TypeError):
        harvest([{"type": "forall_constraint", "iterators": [], "constraints": 5}])


def test_harvest_runs_in_generate_code():
    tree = {"declarations": DECLS[:4], "objective": {"type": "minimize", "expression": num(0)},
            "constraints": []}
    g = GurobiCodeGenerator(tree, {"S": [1]})
    g.generate_code()
    assert (g._collected_lbs, g._collected_ubs) == ({}, {})
