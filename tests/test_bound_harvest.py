"""Harvest of constant variable bounds: which comparisons are recorded, how
bounds merge, and that a recorded bound holds for everything it covers."""

import pytest

from zemlo.mipwright import GurobiCodeGenerator

from decl_support import binop, name, named_range_dim, num, range_dim, ref, set_dim

N = {"type": "parameter_inline", "name": "n", "value": 4}
DAYS = {"type": "range_declaration_inline", "name": "Days", "start": num(1), "end": name("n")}
S = {"type": "set_declaration", "name": "S"}
DECLS = [
    N, DAYS, S,
    {"type": "dvar", "name": "x", "var_type": "float"},
    {"type": "dvar_indexed", "name": "y", "var_type": "float",
     "dimensions": [range_dim(num(1), name("n"))]},
    {"type": "dvar_indexed", "name": "d", "var_type": "float",
     "dimensions": [named_range_dim("Days", start=num(1))]},
    {"type": "dvar_indexed", "name": "s", "var_type": "float", "dimensions": [set_dim("S")]},
    {"type": "dvar_indexed", "name": "m", "var_type": "float",
     "dimensions": [set_dim("S"), range_dim(num(1), name("n"))]},
    {"type": "dvar_indexed", "name": "q", "var_type": "float",
     "dimensions": [set_dim("S"), set_dim("S")]},
]


def cmp(left, op, right):
    return {"type": "constraint", "op": op, "left": left, "right": right}


def over(var, rng):
    return {"iterator": var, "range": rng}


def span(start, end):
    return {"type": "range_specifier", "start": start, "end": end}


def forall(iterators, body, flt=None):
    node = {"type": "forall_constraint", "iterators": iterators}
    node["constraints" if isinstance(body, list) else "constraint"] = body
    if flt is not None:
        node["index_constraint"] = flt
    return node


ONE_TO_N = span(num(1), name("n"))
ONE_TO_3 = span(num(1), num(3))
IN_S = {"type": "named_set", "name": "S"}


def harvest(constraints, decls=DECLS):
    g = GurobiCodeGenerator({"declarations": decls, "constraints": constraints})
    g._collect_variable_bounds(constraints)
    return g._collected_lbs, g._collected_ubs


@pytest.mark.parametrize("rows, lbs, ubs", [
    ([cmp(name("x"), ">=", num(0)), cmp(name("x"), ">=", num(2))], {"x": 0.0}, {}),
    ([cmp(name("x"), "<=", num(10)), cmp(name("x"), "<=", num(5))], {}, {"x": 10.0}),
    ([cmp(num(3), "<=", name("x"))], {"x": 3.0}, {}),
    ([cmp(num(3), ">=", name("x"))], {}, {"x": 3.0}),
    ([cmp(name("x"), "==", num(4))], {"x": 4.0}, {"x": 4.0}),
    ([cmp(name("x"), "==", num(4)), cmp(name("x"), ">=", num(1))], {"x": 1.0}, {"x": 4.0}),
    ([cmp(num(4), "==", name("x"))], {"x": 4.0}, {"x": 4.0}),
    ([cmp(name("x"), ">=", num("2.5")), cmp(name("x"), "<=", num("abc"))], {"x": 2.5}, {}),
    ([cmp(name("x"), ">=", num(None)), cmp(name("x"), "<=", num([1]))], {}, {}),
    ([cmp(name("x"), ">", num(0)), cmp(name("x"), "<", num(5)), cmp(name("x"), "!=", num(1))],
     {}, {}),
    ([cmp(name("x"), ">=", num(float("nan"))), cmp(name("x"), "<=", num(float("inf")))], {}, {}),
    ([cmp(num(1), "<=", num(2)), cmp(name("x"), ">=", name("n"))], {}, {}),
    ([cmp({"type": "parenthesized_expression", "expression": name("x")}, ">=", num(0)),
      cmp(name("x"), ">=", {"type": "uminus", "value": num(3)})], {}, {}),
    ([{"type": "implication_constraint", "antecedent": cmp(name("x"), ">=", num(1)),
       "consequent": cmp(name("x"), "<=", num(2))}], {}, {}),
    ([cmp(name("x"), ">=", 0), cmp(5, "<=", name("x")), "junk", None], {}, {}),
    # a parameter is recorded like a variable: the harvest does not check kinds
    ([cmp(name("cap"), "<=", num(9))], {}, {"cap": 9.0}),
    ([], {}, {}),
])
def test_scalar_comparisons(rows, lbs, ubs):
    assert harvest(rows) == (lbs, ubs)


def test_records_merge_across_calls_and_are_not_reset():
    g = GurobiCodeGenerator({"declarations": DECLS, "constraints": []})
    g._collect_variable_bounds([cmp(name("x"), ">=", num(2))])
    lbs = g._collected_lbs
    g._collect_variable_bounds([cmp(name("x"), ">=", num(-1)), cmp(name("x"), "<=", num(3))])
    assert g._collected_lbs is lbs
    assert (g._collected_lbs, g._collected_ubs) == ({"x": -1.0}, {"x": 3.0})


@pytest.mark.parametrize("row, key", [
    (forall([over("i", ONE_TO_N)], cmp(ref("y", "i"), ">=", num(1))), "y"),
    (forall([over("i", {"type": "named_range", "name": "Days"})],
            cmp(num(1), "<=", ref("d", "i"))), "d"),
    # the range written out matches the declared range it stands for
    (forall([over("i", ONE_TO_N)], cmp(ref("d", "i"), ">=", num(1))), "d"),
    (forall([over("i", {"type": "named_range", "name": "Days"})],
            cmp(ref("y", "i"), ">=", num(1))), "y"),
    (forall([over("k", IN_S)], cmp(ref("s", "k"), ">=", num(1))), "s"),
    (forall([over("k", {"type": "named_set_dimension", "name": "S"})],
            cmp(ref("s", "k"), ">=", num(1))), "s"),
    (forall([over("k", {"type": "named_range", "name": "S"})],
            cmp(ref("s", "k"), ">=", num(1))), "s"),
    (forall([over("k", IN_S), over("t", ONE_TO_N)], cmp(ref("m", "k", "t"), ">=", num(1))), "m"),
    (forall([over("k", IN_S)], forall([over("t", ONE_TO_N)],
                                      cmp(ref("m", "k", "t"), ">=", num(1)))), "m"),
    # both loops run over S, so q[b][a] still covers every pair
    (forall([over("a", IN_S), over("b", IN_S)], cmp(ref("q", "b", "a"), ">=", num(1))), "q"),
    # a loop variable the reference does not use repeats the same rows
    (forall([over("k", ONE_TO_3), over("i", ONE_TO_N)], cmp(ref("y", "i"), ">=", num(1))), "y"),
    # index written as a name expression
    (forall([over("i", ONE_TO_N)],
            cmp({"type": "indexed_name", "name": "y", "dimensions": [name("i")]}, ">=", num(1))),
     "y"),
    # source positions do not matter
    (forall([over("i", span({"type": "number", "value": 1, "lineno": 9},
                            {"type": "name", "value": "n", "lineno": 9}))],
            cmp(ref("y", "i"), ">=", num(1))), "y"),
    # a list body
    (forall([over("i", ONE_TO_N)], [cmp(name("x"), "<=", num(8)),
                                    cmp(ref("y", "i"), ">=", num(1))]), "y"),
    # an index filter that is None is no filter
    (forall([over("i", ONE_TO_N)], cmp(ref("y", "i"), ">=", num(1)), flt=None), "y"),
])
def test_array_bound_recorded_when_every_element_is_covered(row, key):
    lbs, _ = harvest([row])
    assert lbs[key] == 1.0


FILTER = cmp(name("i"), ">=", num(2))


@pytest.mark.parametrize("row", [
    cmp(ref("y", "i"), ">=", num(1)),
    cmp({"type": "indexed_name", "name": "y",
         "dimensions": [{"type": "number_literal_index", "value": 2}]}, ">=", num(1)),
    forall([over("i", span(num(1), binop("-", name("n"), num(1))))],
           cmp(ref("y", "i"), ">=", num(1))),
    forall([over("i", span(num(2), name("n")))], cmp(ref("y", "i"), ">=", num(1))),
    forall([over("i", ONE_TO_N)], cmp(ref("y", "i"), ">=", num(1)), flt=FILTER),
    forall([over("i", ONE_TO_N)], forall([over("k", IN_S)], cmp(ref("y", "i"), ">=", num(1))),
           flt=FILTER),
    forall([over("k", IN_S)], cmp(ref("y", "k"), ">=", num(1))),
    forall([over("i", ONE_TO_N)],
           cmp({"type": "indexed_name", "name": "y",
                "dimensions": [binop("+", name("i"), num(1))]}, ">=", num(1))),
    forall([over("a", IN_S)], cmp(ref("q", "a", "a"), ">=", num(1))),
    forall([over("k", IN_S)], cmp(ref("m", "k"), ">=", num(1))),
    # a loop the reference does not use may run over no values: then no row
    # is written at all
    forall([over("k", IN_S), over("i", ONE_TO_N)], cmp(ref("y", "i"), ">=", num(1))),
    forall([over("k", span(num(3), num(1))), over("i", ONE_TO_N)],
           cmp(ref("y", "i"), ">=", num(1))),
    # the inner range depends on the outer loop variable
    forall([over("j", ONE_TO_N)], forall([over("i", span(num(1), name("j")))],
                                         cmp(ref("y", "i"), ">=", num(1)))),
    # a loop variable named like the range's end shadows it
    forall([over("n", ONE_TO_N)], forall([over("i", ONE_TO_N)],
                                         cmp(ref("y", "i"), ">=", num(1)))),
    forall([over("i", {"type": "indexed_set", "name": "A", "dimensions": []})],
           cmp(ref("y", "i"), ">=", num(1))),
    forall([over("i", ONE_TO_N)], cmp(ref("undeclared", "i"), ">=", num(1))),
    # iterator entries that cannot be read
    {"type": "forall_constraint", "iterators": [None], "constraint": cmp(ref("y", "i"), ">=", num(1))},
    {"type": "forall_constraint", "iterators": 7, "constraint": cmp(ref("y", "i"), ">=", num(1))},
    # with both keys the forall writes `constraint` only
    {"type": "forall_constraint", "iterators": [over("i", ONE_TO_N)],
     "constraint": cmp(name("x"), "<=", num(3)),
     "constraints": [cmp(ref("y", "i"), ">=", num(1))]},
])
def test_array_bound_not_recorded_for_part_of_the_array(row):
    assert "y" not in harvest([row])[0]
    assert "q" not in harvest([row])[0] and "m" not in harvest([row])[0]


def test_scalar_bounds_and_filters():
    rows = [
        forall([over("i", ONE_TO_3)], cmp(name("x"), ">=", num(-3))),
        forall([over("i", ONE_TO_3)], cmp(name("x"), "<=", num(1)), flt=FILTER),
        forall([over("i", ONE_TO_3)],
               forall([over("j", ONE_TO_3)], cmp(name("x"), "<=", num(2))), flt=FILTER),
        forall([over("i", ONE_TO_3)], forall([over("j", span(num(2), num(2)))],
                                             [cmp(name("i"), ">=", num(1)),
                                              cmp(name("x"), "<=", num(6))])),
    ]
    assert harvest(rows) == ({"x": -3.0}, {"x": 6.0})


@pytest.mark.parametrize("rng", [
    ONE_TO_N, IN_S, span(num(3), num(1)), {"type": "named_range", "name": "Days"},
    span(num(1), num("3")), span(num(True), num(3)),
])
def test_scalar_bound_in_a_loop_that_may_run_over_nothing_is_not_recorded(rng):
    # an empty loop writes no row, so the bound would not hold
    assert harvest([forall([over("i", rng)], cmp(name("x"), ">=", num(5)))]) == ({}, {})


def test_deeply_nested_forall_is_walked():
    row = cmp(name("x"), ">=", num(1))
    for k in range(30):
        row = forall([over(f"v{k}", ONE_TO_3)], row)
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
