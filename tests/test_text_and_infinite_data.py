"""Data the program can hold but not compute with: text where the model
computes with a number, and an infinity anywhere but alone as a bound, are
refused at generation naming the parameter (or set and field), the index and
the value. Text read as text (an index, a comparison with text) and an
infinity standing as a bound run, to optima worked out by hand (the
transport model's in examples/transport.py)."""

import sys
from pathlib import Path

import pytest

from gurobi_run import solve
from zemlo.mipwright import GurobiCodeGenerator
from zemlo.modelfault import SemanticError

from nodes import (cmp, cond, cons, dexpr, dvar, dvar_over, field, forall, idx, implication, it,
                   name, named_range, named_set, nonneg, num, param_over, plus, range_decl,
                   range_dim, range_index, set_dim, string, times, total, tree, tuple_type,
                   typed_set, uminus)

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "examples"))
import knapsack  # noqa: E402
import transport  # noqa: E402

sys.path.pop(0)

INF = float("inf")
CAP = param_over("cap", kind="parameter_external")
R2 = range_decl("R", num(1), num(2))
S_OVER_R = param_over("s", range_dim("R"))
ARCS = [tuple_type("Arc", "u", "v", "cap"),
        {"type": "set_of_tuples", "name": "Arcs", "tuple_type": "Arc"}]


def over_arcs(body):
    return forall([it("a", named_set("Arcs"))], body)


def text_of(parameter, index, value):
    where = "" if index is None else f" for index {index!r}"
    return (f"Parameter '{parameter}' value{where} is the text {value!r}, where the model "
            "computes with a number.")


def infinite(parameter, index):
    where = "" if index is None else f" for index {index!r}"
    return (f"Parameter '{parameter}' value{where} is inf, which the model computes with; an "
            "infinite value may only be a bound (a whole side of a comparison, a variable's "
            "bound).")


REFUSED = [
    # the transport model with a reader's text: compared with a sum of
    # variables, and as a coefficient of the objective
    ("supply compared with a sum", transport.AST, {**transport.DATA, "supply": ["350", "600"]},
     text_of("supply", "Seattle", "350")),
    ("demand by key", transport.AST,
     {**transport.DATA, "demand": {"New-York": "325", "Chicago": "300", "Topeka": "275"}},
     text_of("demand", "New-York", "325")),
    ("cost as coefficient", transport.AST,
     {**transport.DATA, "cost": [["225", "153", "162"], ["225", "162", "126"]]},
     text_of("cost", ("Seattle", "New-York"), "225")),
    ("cost infinite", transport.AST, {**transport.DATA, "cost": [[INF, 153, 162], [225, 162, 126]]},
     infinite("cost", ("Seattle", "New-York"))),
    ("capacity compared with a sum", knapsack.AST, {**knapsack.DATA, "capacity": "ten"},
     text_of("capacity", None, "ten")),
    # arithmetic, a sum's terms, a decision expression, a bound, the objective
    ("s + 1", tree([CAP, nonneg("x")], [cons("<=", name("x"), plus(name("cap"), num(1)))]),
     {"cap": "4"}, text_of("cap", None, "4")),
    ("s * 2", tree([CAP, nonneg("x")], [cons("<=", name("x"), times(name("cap"), num(2)))]),
     {"cap": "4"}, text_of("cap", None, "4")),
    ("-s", tree([CAP, nonneg("x")], [cons(">=", name("x"), uminus(name("cap")))]),
     {"cap": "4"}, text_of("cap", None, "4")),
    ("s[1] + 1", tree([R2, S_OVER_R, nonneg("x")],
                      [cons("<=", name("x"), plus(idx("s", 1), num(1)))]),
     {"s": ["1", "2"]}, text_of("s", 1, "1")),
    ("a sum of text", tree([R2, S_OVER_R, nonneg("x")],
                           [cons("<=", name("x"), total([it("i", named_range("R"))], idx("s", "i")))]),
     {"s": ["1", "2"]}, text_of("s", 1, "1")),
    ("a decision expression", tree([CAP, nonneg("x"), dexpr("e", times(name("cap"), name("x")))],
                                   [], name("e")),
     {"cap": "4"}, text_of("cap", None, "4")),
    ("a variable bound", tree([CAP, dvar_over("z", range_index(1, 2), upper_bound=name("cap"))]),
     {"cap": "4"}, text_of("cap", None, "4")),
    ("an implication's side",
     tree([CAP, dvar("x", "int", upper_bound=num(3)), dvar("y", "int")],
          [implication(cons(">=", name("x"), num(1)), cons("<=", name("y"), name("cap")))]),
     {"cap": "4"}, text_of("cap", None, "4")),
    ("the objective", tree([CAP], [], name("cap")), {"cap": "4"}, text_of("cap", None, "4")),
    ("a branch of a conditional",
     tree([CAP, nonneg("x")], [cons("<=", name("x"), plus(cond(cmp(">=", name("x"), num(1)),
                                                               name("cap"), num(0)), num(1)))]),
     {"cap": "4"}, text_of("cap", None, "4")),
    ("infinity in arithmetic", tree([CAP, nonneg("x")], [cons("<=", name("x"),
                                                              times(name("cap"), num(2)))]),
     {"cap": INF}, infinite("cap", None)),
    # a field of a tuple read through a loop variable
    ("a tuple field times a variable",
     tree(ARCS + [nonneg("f", set_dim("Arcs"))],
          [over_arcs(cons("<=", times(field(name("a"), "cap"), idx("f", "a")), num(10)))]),
     {"Arcs": [("a", "b", 5), ("b", "c", "7")]},
     "Set 'Arcs' element ('b', 'c', '7') holds the text '7' in field 'cap', where the model "
     "computes with a number."),
    # the first tuple holds numbers only
    ("a text field after tuples of numbers",
     tree(ARCS + [nonneg("f", set_dim("Arcs"))],
          [over_arcs(cons("<=", times(field(name("a"), "cap"), idx("f", "a")), num(10)))]),
     {"Arcs": [(1, 2, 5), (2, 3, "7")]},
     "Set 'Arcs' element (2, 3, '7') holds the text '7' in field 'cap', where the model "
     "computes with a number."),
    ("a text field after many tuples of ints",
     tree(ARCS + [nonneg("f", set_dim("Arcs"))],
          [over_arcs(cons("<=", times(field(name("a"), "cap"), idx("f", "a")), num(10)))]),
     {"Arcs": [(k, k + 1, 5) for k in range(20000)] + [(0, 2, "7")]},
     "Set 'Arcs' element (0, 2, '7') holds the text '7' in field 'cap', where the model "
     "computes with a number."),
    ("a tuple field compared with a variable",
     tree(ARCS + [nonneg("f", set_dim("Arcs"))],
          [over_arcs(cons("<=", idx("f", "a"), field(name("a"), "cap")))]),
     {"Arcs": [("a", "b", "5")]},
     "Set 'Arcs' element ('a', 'b', '5') holds the text '5' in field 'cap', where the model "
     "computes with a number."),
]


@pytest.mark.parametrize("model, data, message", [r[1:] for r in REFUSED],
                         ids=[r[0] for r in REFUSED])
def test_text_or_infinity_computed_with_is_refused(model, data, message):
    with pytest.raises(SemanticError) as err:
        GurobiCodeGenerator(model, data).generate_code()
    assert str(err.value) == message
    assert len(err.value.__notes__) == 1


S = typed_set("S", ["a", "b"])
KIND = param_over("kind", set_dim("S"))


def test_text_read_as_text_runs():
    # x[s] <= (kind[s] == "big" ? 2 : 1), maximised: 2 + 1
    model = tree([S, KIND, nonneg("x", set_dim("S"))],
                 [forall([it("s", named_set("S"))],
                         cons("<=", idx("x", "s"),
                              cond(cmp("==", idx("kind", "s"), string("big")), num(2), num(1))))],
                 total([it("s", named_set("S"))], idx("x", "s")), sense="maximize")
    assert solve(model, {"kind": ["big", "small"]}).out["objective_value"] == pytest.approx(3)
    # text as an index: x[kind[s]] <= w[s] with kind swapping a and b, so
    # x[b] <= 1 and x[a] <= 5; maximising x[a] + 2 x[b]: 5 + 2
    model = tree([S, KIND, param_over("w", set_dim("S")), nonneg("x", set_dim("S"))],
                 [forall([it("s", named_set("S"))],
                         cons("<=", idx("x", idx("kind", "s")), idx("w", "s")))],
                 plus(idx("x", string("a")), times(num(2), idx("x", string("b")))),
                 sense="maximize")
    assert solve(model, {"kind": ["b", "a"], "w": [1, 5]}).out["objective_value"] == \
        pytest.approx(7)
    # a tuple field of text compared with text, its number field computed with:
    # flow f[a] <= cap on the arcs leaving "a": 5
    model = tree(ARCS + [nonneg("f", set_dim("Arcs"))],
                 [over_arcs(cons("<=", idx("f", "a"),
                                 times(field(name("a"), "cap"),
                                       cond(cmp("==", field(name("a"), "u"), string("a")),
                                            num(1), num(0)))))],
                 total([it("a", named_set("Arcs"))], idx("f", "a")), sense="maximize")
    assert solve(model, {"Arcs": [("a", "b", 5), ("b", "c", 7)]}).out["objective_value"] == \
        pytest.approx(5)


def test_infinity_alone_as_a_bound_runs():
    # supply without limit: every market from its cheapest plant, which the
    # finite supplies allowed already
    out = solve(transport.AST, {**transport.DATA, "supply": [INF, INF]}).out
    assert out["objective_value"] == pytest.approx(transport.OPTIMUM)
    # a knapsack without capacity takes every item
    out = solve(knapsack.AST, {**knapsack.DATA, "capacity": INF}).out
    assert out["objective_value"] == pytest.approx(sum(knapsack.DATA["value"]))
    # an infinite variable bound
    model = tree([CAP, dvar_over("z", range_index(1, 2), lower_bound=num(1),
                                 upper_bound=name("cap"))], [],
                 plus(idx("z", 1), idx("z", 2)))
    assert solve(model, {"cap": INF}).out["objective_value"] == pytest.approx(2)
