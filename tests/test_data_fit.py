"""Data either fits its declaration and is read exactly, or generation stops
with a SemanticError naming the parameter (or set) and the offending index or
value. Whole models are solved under gurobipy where a misread would give a
wrong answer; each optimum is worked out by hand. The table of malformed data
covers each shape for list, nested-list and mapping data over literal ranges,
named ranges, ranges given only in the data and sets."""

import pytest

from zemlo.mipwright import GurobiCodeGenerator
from zemlo.modelfault import SemanticError

from nodes import (binop, cons, forall, idx, index_num, it, name, named_set, nonneg, num,
                   param_over, range_decl, range_dim, range_index, ref, set_dim, span, total, tree,
                   typed_set)


def generate(t, data):
    return GurobiCodeGenerator(t, data).generate_code()


def refused(t, data):
    with pytest.raises(SemanticError) as err:
        generate(t, data)
    return str(err.value)


RANGE_DATA = {"type": "range_data", "start": 1, "end": 3}

# The ways a dimension of three indexes is declared: (its declarations, its
# dimension node, data it needs, the loop over it, its labels, its name in
# messages). A range given only in the data has no declaration for loops and
# variables to read: they run over the literal range.
KINDS = {
    "literal range": ([], range_index(1, 3), {}, span(1, 3), [1, 2, 3], "1..3"),
    "named range": ([range_decl("R", num(1), num(3))], range_dim("R"), {},
                    {"type": "named_range", "name": "R"}, [1, 2, 3], "R"),
    "data-only range": ([], range_dim("R"), {"R": RANGE_DATA}, span(1, 3), [1, 2, 3], "R"),
    "set": ([typed_set("S")], set_dim("S"), {"S": ["a", "b", "c"]}, named_set("S"),
            ["a", "b", "c"], "S"),
}


def variable_dimension(kind):
    return range_index(1, 3) if kind == "data-only range" else KINDS[kind][1]
# The second dimension of two-dimensional data.
T = typed_set("T", ["u", "v"])


def cover_model(kind, two=False):
    """x[i] >= p[i] (or p[i][t] for every t) over every index, minimising the
    sum of x: each x sits at its largest value of p."""
    decls, dim, data, rng, labels, _ = KINDS[kind]
    dims = [dim, set_dim("T")] if two else [dim]
    iters = [it("i", rng)] + ([it("t", named_set("T"))] if two else [])
    refs = [ref("i")] + ([ref("t")] if two else [])
    t = tree(decls + [T, param_over("p", *dims), nonneg("x", variable_dimension(kind))],
             [forall(iters, cons(">=", idx("x", "i"), idx("p", *refs)))],
             total([it("i", rng)], idx("x", "i")))
    return t, data, labels


# ------------------------------------------------------ well-formed data --

def expect_solution(run, t, data, labels, values):
    out = run(generate(t, data))
    assert out["status"] == "OPTIMAL"
    assert {k: out["solution"][f"x[{k}]"] for k in labels} == dict(zip(labels, values))
    assert out["objective_value"] == pytest.approx(sum(values))


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("form", ["list", "mapping", "mapping in any order", "__map list",
                                  "__map mapping"])
def test_one_index_data_in_each_form_is_read_exactly(run, kind, form):
    t, data, labels = cover_model(kind)
    values = [4, 7, 2]
    given = {
        "list": values,
        "mapping": dict(zip(labels, values)),
        "mapping in any order": dict(reversed(list(zip(labels, values)))),
        # the override wins over the plain value, whatever the form of either
        "__map list": {"p": {labels[0]: 9}, "p__map": values},
        "__map mapping": {"p": [9, 9, 9], "p__map": dict(zip(labels, values))},
    }[form]
    data = {**data, **(given if form.startswith("__map") else {"p": given})}
    expect_solution(run, t, data, labels, values)


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("form", ["nested lists", "rows by index", "dict of dicts", "tuple keys"])
def test_two_index_data_in_each_form_is_read_exactly(run, kind, form):
    t, data, labels = cover_model(kind, two=True)
    rows = [[4, 1], [2, 7], [3, 3]]  # the largest of each row: 4, 7, 3
    given = {
        "nested lists": rows,
        "rows by index": dict(zip(labels, rows)),
        "dict of dicts": {k: {"v": r[1], "u": r[0]} for k, r in zip(labels, rows)},
        "tuple keys": {(k, s): r[j] for k, r in zip(labels, rows) for j, s in enumerate("uv")},
    }[form]
    expect_solution(run, t, {**data, "p": given}, labels, [4, 7, 3])


@pytest.mark.parametrize("kind", ["named range", "data-only range"])
@pytest.mark.parametrize("rows", [
    [["c", [3, 3, 1]], ["a", [4, 1, 2]], ["b", [2, 7, 5]]],   # [element, row] pairs
    [[4, 1, 2], [2, 7, 5], [3, 3, 1]],                        # rows in the set's order
    {"b": [2, 7, 5], "a": [4, 1, 2], "c": [3, 3, 1]},         # rows by element
])
def test_rows_over_a_set_and_a_range_of_three(run, kind, rows):
    # y[s] >= c[s][r] for every r: the pairs are read as pairs although the
    # range does not have exactly two values
    decls, dim, data, rng, _, _ = KINDS[kind]
    t = tree(decls + [typed_set("S"), param_over("c", set_dim("S"), dim),
                      nonneg("y", set_dim("S"))],
             [forall([it("s", named_set("S")), it("r", rng)],
                     cons(">=", idx("y", "s"), idx("c", "s", "r")))],
             total([it("s", named_set("S"))], idx("y", "s")))
    out = run(generate(t, {**data, "S": ["a", "b", "c"], "c": rows}))
    assert out["solution"] == {"y[a]": 4.0, "y[b]": 7.0, "y[c]": 3.0}


# ------------------------------------------------- answers that were wrong --

def shifted_model(decls, dim, rng_end=5):
    """x[i] >= d[i - 1] for i in 1..5: at i = 1 the data has no entry."""
    rng = span(1, rng_end)
    return tree(decls + [nonneg("x", range_index(1, rng_end))],
                [forall([it("i", rng)],
                        cons(">=", idx("x", "i"), idx("d", binop("-", ref("i"), index_num(1)))))],
                total([it("i", rng)], idx("x", "i")))


@pytest.mark.parametrize("decl, data", [
    (param_over("d", range_index(1, 5)), {"d": [10, 20, 30, 40, 50]}),
    (param_over("d", range_index(1, 5), kind="parameter_inline_indexed",
                value=[10, 20, 30, 40, 50]),
     {}),
    (param_over("d", range_dim("R")), {"R": {"type": "range_data", "start": 1, "end": 5},
                                  "d": [10, 20, 30, 40, 50]}),
])
def test_index_outside_a_literal_or_data_range_stops_the_program(run, decl, data):
    # the list is no longer read from its end (which solved to 60 + ...)
    code = generate(shifted_model([decl], None), data)
    with pytest.raises(KeyError, match="d has no entry for index 0"):
        run(code)


def test_range_known_only_from_the_data_starts_where_the_data_says(run):
    # min sum(t in 0..2) (t + 1) * x[t], x[t] >= d[t], d over R = 0..2:
    # 1*1 + 2*2 + 3*3 = 14 (reading d from position 1 gave 11)
    t = tree([param_over("d", range_dim("R")), nonneg("x", range_index(0, 2))],
             [forall([it("t", span(0, 2))], cons(">=", idx("x", "t"), idx("d", "t")))],
             total([it("t", span(0, 2))],
                   binop("*", binop("+", name("t"), num(1)), idx("x", "t"))))
    out = run(generate(t, {"R": {"type": "range_data", "start": 0, "end": 2}, "d": [1, 2, 3]}))
    assert out["objective_value"] == pytest.approx(14)


def test_rows_keyed_by_a_set_over_a_range_known_only_from_the_data(run):
    # y[s] >= cost[s][t] for t in 0..2: 9 + 8
    t = tree([typed_set("S"), param_over("cost", set_dim("S"), range_dim("R")),
              nonneg("y", set_dim("S"))],
             [forall([it("s", named_set("S")), it("t", span(0, 2))],
                     cons(">=", idx("y", "s"), idx("cost", "s", "t")))],
             total([it("s", named_set("S"))], idx("y", "s")))
    out = run(generate(t, {"R": {"type": "range_data", "start": 0, "end": 2}, "S": ["a", "b"],
                           "cost": {"a": [3, 9, 4], "b": [8, 1, 2]}}))
    assert out["objective_value"] == pytest.approx(17)


@pytest.mark.parametrize("data", [
    {"d": {"a": 7, "b": 7}, "d__map": {"a": 1, "b": 2}},   # mapping over mapping
    {"d__map": {"a": 1, "b": 2}},                           # the override alone
    {"d": [7, 7], "d__map": {"a": 1, "b": 2}},              # mapping over a list
    {"d": {"a": 7, "b": 7}, "d__map": [1, 2]},              # list over a mapping
])
def test_map_entry_replaces_the_plain_value_for_every_reader(run, data):
    t = tree([typed_set("S"), param_over("d", set_dim("S")), nonneg("x", set_dim("S"))],
             [forall([it("s", named_set("S"))], cons(">=", idx("x", "s"), idx("d", "s")))],
             total([it("s", named_set("S"))], idx("x", "s")))
    out = run(generate(t, {"S": ["a", "b"], **data}))
    assert out["objective_value"] == pytest.approx(3)


class Row(tuple):
    """A tuple of another class, equal to the plain tuple of its items."""

    def __repr__(self):
        return "Row(" + tuple.__repr__(self) + ")"


def sites_model(decl):
    # y >= sum(s in Sites) s, with a variable array over Sites
    return tree([decl, {"type": "dvar", "name": "y", "var_type": "float+"},
                 nonneg("x", set_dim("Sites"))],
                [cons(">=", name("y"), total([it("s", named_set("Sites"))], name("s")))],
                name("y"))


def test_set_without_repeated_elements_sums_each_once(run):
    out = run(generate(sites_model({"type": "set_declaration", "name": "Sites"}),
                       {"Sites": [1, 2, 3]}))
    assert out["objective_value"] == pytest.approx(6)


@pytest.mark.parametrize("decl, data, message", [
    ({"type": "set_declaration", "name": "Sites"}, {"Sites": [1, 2, 2, 3]},
     "Set 'Sites' has the element 2 more than once."),
    ({"type": "set_declaration", "name": "Sites", "value": [1, 2, 3, 1.0]}, {},
     "Set 'Sites' has the element 1.0 more than once."),
    (typed_set("Sites"), {"Sites": ["n", "s", "n"]}, "Set 'Sites' has the element 'n' more than "
                                                     "once."),
    (typed_set("Sites", ["n", "n"]), {}, "Set 'Sites' has the element 'n' more than once."),
    # sets of tuples, their elements given as lists or tuples alike
    ({"type": "set_of_tuples", "name": "Sites"}, {"Sites": [[1, "a"], (2, "b"), (1, "a")]},
     "Set 'Sites' has the element (1, 'a') more than once."),
    ({"type": "set_of_tuples_external", "name": "Sites"}, {"Sites": [(1, 2), (1, 2)]},
     "Set 'Sites' has the element (1, 2) more than once."),
    ({"type": "set_of_tuples_array_external", "name": "Sites"},
     {"Sites": {1: [(1, 2)], 2: [(3, 4), [3, 4]]}},
     "Set 'Sites' at index 2 has the element (3, 4) more than once."),
    # equal tuples of other types meet: a tuple subclass, a float for an
    # int, -1 (whose hash is -2), an int beyond one digit, text
    ({"type": "set_of_tuples", "name": "Sites"},
     {"Sites": [(-1, "a", 2**40), (0, "b", 1), Row((-1, "a", 2**40))]},
     "Set 'Sites' has the element Row((-1, 'a', 1099511627776)) more than once."),
    ({"type": "set_of_tuples", "name": "Sites"}, {"Sites": [Row((7, "a")), (7.0, "a")]},
     "Set 'Sites' has the element (7.0, 'a') more than once."),
    # None and bools among plain tuples: True meets 1
    ({"type": "set_of_tuples", "name": "Sites"},
     {"Sites": [(1, None, 0.5), (2, None, 0.5), (True, None, 0.5)]},
     "Set 'Sites' has the element (True, None, 0.5) more than once."),
])
def test_set_with_a_repeated_element_is_refused_naming_it(decl, data, message):
    assert refused(sites_model(decl), data) == message


UNORDERED = ", whose order changes from run to run; give its elements as a list (or a tuple), " \
    "in the order the data means them."


@pytest.mark.parametrize("decl, data, message", [
    ({"type": "set_declaration", "name": "Sites"}, {"Sites": {3, 1, 2}},
     "Set 'Sites' is given as a set of 3 items"),
    ({"type": "set_declaration", "name": "Sites", "value": frozenset({1, 2})}, {},
     "Set 'Sites' is given as a frozenset of 2 items"),
    (typed_set("Sites", kind="typed_set_external"), {"Sites": {"n", "s"}},
     "Set 'Sites' is given as a set of 2 items"),
    (typed_set("Sites", {"n", "s"}), {}, "Set 'Sites' is given as a set of 2 items"),
    ({"type": "set_of_tuples", "name": "Sites"}, {"Sites": {(1, "a"), (2, "b")}},
     "Set 'Sites' is given as a set of 2 items"),
    ({"type": "set_of_tuples_external", "name": "Sites"},
     {"Sites": {"elements": frozenset({(1, 2)})}}, "Set 'Sites' is given as a frozenset of 1 item"),
    ({"type": "set_of_tuples_array_external", "name": "Sites"},
     {"Sites": {1: [(1, 2)], 2: {(3, 4)}}}, "Set 'Sites' at index 2 is given as a set of 1 item"),
    ({"type": "set_of_tuples_array_external", "name": "Sites"},
     {"Sites": [{(1, 2)}, [(3, 4)]]}, "Set 'Sites' at position 1 is given as a set of 1 item"),
])
def test_set_given_as_a_python_set_is_refused_naming_it(decl, data, message):
    with pytest.raises(TypeError) as err:
        generate(sites_model(decl), data)
    assert str(err.value) == message + UNORDERED


@pytest.mark.parametrize("decl", [{"type": "set_declaration", "name": "S"},
                                  typed_set("S", kind="typed_set_external")])
def test_set_given_as_a_tuple_keeps_its_order(run, decl):
    # d over S = ("b", "a", "c") by position: d[a] = 5; minimize y with y >= d[a]
    t = tree([decl, param_over("d", set_dim("S")), {"type": "dvar", "name": "y",
                                                     "var_type": "float+"}],
             [cons(">=", name("y"), idx("d", {"type": "string_literal", "value": "a"}))],
             name("y"))
    out = run(generate(t, {"S": ("b", "a", "c"), "d": [1, 5, 9]}))
    assert out["objective_value"] == pytest.approx(5)


def long_set(**changes):
    """20,000 distinct tuples, with the elements at the given positions replaced."""
    elements = [(k, "x") for k in range(20_000)]
    for at, element in changes.items():
        elements[int(at[1:])] = element
    return {"Sites": elements}


def long_int_set(count=20_000, **changes):
    """`count` distinct tuples of ints, with the elements at the given positions replaced."""
    elements = [(k, -k, 7) for k in range(count)]
    for at, element in changes.items():
        elements[int(at[1:])] = element
    return {"Sites": elements}


@pytest.mark.parametrize("data, repeated", [
    # the element met twice first by position is named, whichever came first
    # among the earlier ones
    (long_set(p12000=(9000, "x"), p15000=(3, "x")), "(9000, 'x')"),
    (long_set(p15000=(3, "x"), p19999=(19998, "x")), "(3, 'x')"),
    (long_set(p19999=(0, "x")), "(0, 'x')"),
    # an element given as a list, and a tuple subclass, among them
    (long_set(p5=[7, "x"], p19000=(5, "x")), "(7, 'x')"),
    (long_set(p19000=Row((18000, "x"))), "Row((18000, 'x'))"),
    # tuples of ints (hashed and written in one walk), and elements equal to
    # one of them though written otherwise: a float, a bool
    (long_int_set(p12000=(9000, -9000, 7)), "(9000, -9000, 7)"),
    (long_int_set(p15000=(3.0, -3, 7)), "(3.0, -3, 7)"),
    (long_int_set(p19000=(True, -1, 7)), "(True, -1, 7)"),
    # ints beyond a machine word
    (long_int_set(p100=(2**70, 0, 0), p19999=(2**70, 0, 0)), f"({2**70}, 0, 0)"),
    # enough elements that the check's block is mapped on its own
    (long_int_set(300_000, p299999=(5, -5, 7), p250000=(200000, -200000, 7)),
     "(200000, -200000, 7)"),
])
def test_long_set_with_a_repeated_element_is_refused_naming_it(data, repeated):
    assert refused(sites_model({"type": "set_of_tuples", "name": "Sites"}), data) == \
        f"Set 'Sites' has the element {repeated} more than once."


@pytest.mark.parametrize("data", [
    long_set(),
    # -1 and -2 hash alike, as do tuples built of them: distinct all the same
    long_int_set(p10=(-1, 0, 7), p11=(-2, 0, 7), p12=(-1,), p13=(-2,)),
], ids=["tuples", "int tuples whose hashes meet"])
def test_long_set_without_repeated_elements_passes(data):
    generate(sites_model({"type": "set_of_tuples", "name": "Sites"}), data)


# --------------------------------------------------- the malformed table --

def malformed_cases():
    """(id, kind, two dimensions, the data of p, the message)."""
    for kind, (_, _, _, _, labels, dim_name) in KINDS.items():
        a, b, c = labels
        r = repr(b)

        def length(n, dim, m, at):
            return (f"Parameter 'p' data length {n} does not match declared dimension '{dim}' "
                    f"of length {m} at dimension {at}.")

        def text(key):
            return (f"Parameter 'p' value for index {key} is the text 'x', where a number is "
                    "expected.")

        def none(key):
            return f"Parameter 'p' has no value for index {key}: the data gives None."

        def nan(key):
            return f"Parameter 'p' value for index {key} is NaN, where a number is expected."

        def deep(n, key):
            return (f"Parameter 'p' declared with {n} dimension{'s' if n > 1 else ''} expects "
                    f"scalar values per key, but data provides an array for key {key}.")

        def missing(key):
            return f"Parameter 'p' has no value for index {key}."

        def beside(key):
            # a key that is no index is named beside the index missing
            where = {"literal range": "outside the range 1..3",
                     "set": "not an element of set 'S'"}.get(kind, "outside range 'R' (1..3)")
            return f"; the data has a value for index {key!r}, which is {where}."

        bv = f"({r}, 'v')"
        yield from [
            # a list
            ("list too long", kind, False, [1, 2, 3, 4], length(4, dim_name, 3, 1)),
            ("list too short", kind, False, [1, 2], length(2, dim_name, 3, 1)),
            ("list with text", kind, False, [1, "x", 3], text(r)),
            ("list with None", kind, False, [1, None, 3], none(r)),
            ("list with NaN", kind, False, [1, float("nan"), 3], nan(r)),
            ("list with a list", kind, False, [1, [2], 3], deep(1, r)),
            # nested lists
            ("short row", kind, True, [[1, 2], [3], [5, 6]], length(1, "T", 2, 2)),
            ("rows too many", kind, True, [[1, 2]] * 4, length(4, dim_name, 3, 1)),
            ("scalar row", kind, True, [[1, 2], 3, [5, 6]],
             "Parameter 'p' expected a 1D array, got scalar at dimension 2."),
            ("nested text", kind, True, [[1, 2], [3, "x"], [5, 6]], text(bv)),
            ("nested None", kind, True, [[1, 2], [3, None], [5, 6]], none(bv)),
            ("nested NaN", kind, True, [[1, 2], [3, float("nan")], [5, 6]], nan(bv)),
            ("nested list", kind, True, [[1, 2], [3, [4]], [5, 6]], deep(2, bv)),
            # mappings
            ("key missing", kind, False, {a: 1, c: 3}, missing(r)),
            ("key of another type", kind, False, {str(a) if a != "a" else 1: 1, b: 2, c: 3},
             missing(repr(a))[:-1] + beside(str(a) if a != "a" else 1)),
            ("mapping with text", kind, False, {a: 1, b: "x", c: 3}, text(r)),
            ("mapping with None", kind, False, {a: 1, b: None, c: 3}, none(r)),
            ("mapping with NaN", kind, False, {a: 1, b: float("nan"), c: 3}, nan(r)),
            ("inner key missing", kind, True, {a: {"u": 1, "v": 2}, b: {"u": 3},
                                               c: {"u": 5, "v": 6}}, missing(bv)),
            ("tuple key missing", kind, True, {(a, "u"): 1, (a, "v"): 2, (b, "u"): 3,
                                               (c, "u"): 5, (c, "v"): 6}, missing(bv)),
            ("row missing", kind, True, {a: [1, 2], c: [5, 6]}, missing(f"({r}, 'u')")),
            ("short row by index", kind, True, {a: [1, 2], b: [3], c: [5, 6]},
             length(1, "T", 2, 2)),
            ("inner text", kind, True, {a: {"u": 1, "v": 2}, b: {"u": 3, "v": "x"},
                                        c: {"u": 5, "v": 6}}, text(bv)),
            ("inner None", kind, True, {(a, "u"): 1, (a, "v"): 2, (b, "u"): 3, (b, "v"): None,
                                        (c, "u"): 5, (c, "v"): 6}, none(bv)),
            ("inner NaN", kind, True, {a: {"u": 1, "v": 2}, b: {"u": 3, "v": float("nan")},
                                       c: {"u": 5, "v": 6}}, nan(bv)),
            ("tuple key NaN", kind, True, {(a, "u"): 1, (a, "v"): 2, (b, "u"): 3,
                                           (b, "v"): -float("nan"), (c, "u"): 5, (c, "v"): 6},
             nan(bv)),
        ]
        # a list under a key of one-dimensional keyed data: named dimensions
        # keep the message of the check of such data
        yield ("mapping with a list", kind, False, {a: 1, b: [2], c: 3},
               deep(1, r) if kind == "literal range" else
               f"Parameter 'p' declared as 1-D over '{dim_name}' expects scalar values per key, "
               f"but data provides an array for key {r}. Use scalar values (e.g., 2.0), not "
               "[2.0].")


CASES = list(malformed_cases())


@pytest.mark.parametrize("kind, two, value, message", [c[1:] for c in CASES],
                         ids=[f"{c[1]}: {c[0]}" for c in CASES])
def test_malformed_data_is_refused_at_generation(kind, two, value, message):
    t, data, _ = cover_model(kind, two)
    assert refused(t, {**data, "p": value}) == message


@pytest.mark.parametrize("rows, message", [
    # pairs: a row of the wrong length, an element left out
    ([["a", [1, 2, 3]], ["b", [4, 5]]], "Parameter 'c' data length 2 does not match declared "
                                        "dimension 'R' of length 3 at dimension 2."),
    ([["a", [1, 2, 3]]], "Parameter 'c' has no value for index ('b', 1)."),
    ([["a", [1, 2, 3]], ["b", [4, "x", 6]]],
     "Parameter 'c' value for index ('b', 2) is the text 'x', where a number is expected."),
    # rows in the set's order: one row too few, a row too long
    ([[1, 2, 3]], "Parameter 'c' data length 1 does not match declared dimension 'S' of length 2 "
                  "at dimension 1."),
    ([[1, 2, 3], [4, 5, 6, 7]], "Parameter 'c' data length 4 does not match declared dimension "
                                "'R' of length 3 at dimension 2."),
    # rows by element
    ({"a": [1, 2, 3], "b": 4}, "Parameter 'c' expected a 1D array, got scalar at dimension 2."),
])
def test_rows_over_a_set_and_a_range_of_the_wrong_shape(rows, message):
    t = tree([typed_set("S"), param_over("c", set_dim("S"), range_dim("R"))], [], num(0))
    assert refused(t, {"R": RANGE_DATA, "S": ["a", "b"], "c": rows}) == message


FULL_TABLE = {(s, r): 1 for s in "ab" for r in (1, 2, 3)}


@pytest.mark.parametrize("table, message", [
    # the table's own check speaks first, wherever its entry stands
    ({**FULL_TABLE, ("a", 1): object(), ("b", 2): None},
     "Parameter 'c' has no value for index ('b', 2): the data gives None."),
    ({("a", 1): object(), ("a", 2): 2}, "Parameter 'c' has no value for index ('a', 3)."),
    # a table that passes it: the value that cannot be written
    ({**FULL_TABLE, ("a", 1): object()},
     "Declaration 'c': a value of type 'object' cannot be written as a Python literal. Pass "
     "numbers as int or float, texts as str and arrays as lists, tuples or dicts of them."),
])
def test_tuple_keyed_table_is_checked_before_its_values_are_written(table, message):
    t = tree([typed_set("S"), param_over("c", set_dim("S"), range_dim("R"))], [], num(0))
    assert refused(t, {"R": RANGE_DATA, "S": ["a", "b"], "c": table}) == message


# --------------------------------------------------------- single values --

def scalar_model(used):
    decls = [{"type": "parameter_external", "name": "n"},
             {"type": "dvar", "name": "y", "var_type": "float+"}]
    return tree(decls, [cons(">=", name("y"), name("n") if used else num(1))], name("y"))


@pytest.mark.parametrize("value, form", [([1, 2], "a list"), ((1,), "a list"),
                                         ({"a": 1}, "a mapping")])
def test_single_value_given_a_list_is_refused_where_it_is_read(value, form):
    assert refused(scalar_model(True), {"n": value}) == (
        f"Parameter 'n' is declared as a single value, but the data gives {form}.")
    # data the model never reads as a value is the model's to decide
    generate(scalar_model(False), {"n": value})


def test_single_value_that_is_nan_is_refused():
    for used in (True, False):
        assert refused(scalar_model(used), {"n": float("nan")}) == (
            "Parameter 'n' value is NaN, where a number is expected.")


# ------------------------------------------------------ too many indexes --

@pytest.mark.parametrize("decl, access, message", [
    (param_over("cost", range_index(1, 2)), idx("cost", 1, 1),
     "Parameter 'cost' is indexed by 2 indexes but declared with 1 dimension"),
    (param_over("cost", range_index(1, 2), range_index(1, 2)), idx("cost", 1, 1, 2),
     "Parameter 'cost' is indexed by 3 indexes but declared with 2 dimensions"),
    ({"type": "parameter_external", "name": "cost", "dimensions": []}, idx("cost", 1),
     "Parameter 'cost' is indexed by 1 indexes but declared with 0 dimensions"),
])
def test_parameter_indexed_beyond_its_dimensions_is_refused(decl, access, message):
    t = tree([decl, {"type": "dvar", "name": "y", "var_type": "float+"}],
             [cons(">=", name("y"), access)], name("y"))
    data = {"cost": [[1, 2], [3, 4]] if len(decl["dimensions"]) == 2 else
            [1, 2] if decl["dimensions"] else 5}
    with pytest.raises(ValueError) as err:
        generate(t, data)
    assert str(err.value) == message


def test_an_expression_among_the_values_of_an_inline_array_is_refused():
    # The table is written as data: the node was written as the dict it is,
    # and the program read q[2] as that dict.
    decl = param_over("q", range_index(1, 2), kind="parameter_inline_indexed",
                      value=[5, binop("+", num(1), num(2))])
    t = tree([decl, nonneg("x", range_index(1, 2))], [],
             total([it("i", span(1, 2))], idx("x", "i")))
    assert refused(t, {}) == ("Parameter 'q' value for index 2 is an expression ('binop'): "
                              "the values of an inline array must be numbers or text.")
