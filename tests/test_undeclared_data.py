"""A name that the data gives and no declaration declares: the program holds
only declared data, so a model that reads such a name is refused while it is
generated, naming it and what to declare. What reads such data only while
the program is generated (a range given in the data, the bound of a
parameter's dimension) keeps working."""

import pytest

from gurobi_run import solve
from nodes import (binop, cons, forall, idx, indexed_set, it, name, named_range, nonneg,
                   num, over, param_over, range_decl, range_dim, range_index, ref, string,
                   total, tree)
from zemlo.mipwright import GurobiCodeGenerator

Z = nonneg("z")
X = nonneg("x", range_index(1, 3))


def refusal(declarations, constraints, data):
    with pytest.raises(ValueError) as err:
        GurobiCodeGenerator(tree(declarations, constraints, objective=name("z")),
                            data).generate_code()
    return err.value


def said(example):
    return ("Undeclared name 'q': the data gives it, but the model does not declare it. "
            "Declare it in the model, e.g. " + example)


KEYS = "where K is the set or range of its keys"
ROW = "while writing constraint 0"

# (id, declarations, constraints, q's data, what to declare, the note)
CASES = [
    ("z >= q", [Z], [cons(">=", name("z"), name("q"))], 3, "int q = ...;", ROW),
    ("z >= q, q a float", [Z], [cons(">=", name("z"), name("q"))], 2.5, "float q = ...;", ROW),
    ("q[1] of a list", [Z], [cons(">=", name("z"), idx("q", 1))], [3, 4],
     "int q[1..2] = ...;", ROW),
    ('q["a"] of a mapping', [Z], [cons(">=", name("z"), idx("q", string("a")))],
     {"a": 3.5}, "float q[K] = ...; " + KEYS, ROW),
    ("q[1,2] of nested lists", [Z], [cons(">=", name("z"), idx("q", 1, 2))],
     [[3, 4], [5, 6]], "int q[1..2][1..2] = ...;", ROW),
    ("q[1,2] of a tuple-keyed mapping", [Z], [cons(">=", name("z"), idx("q", 1, 2))],
     {(1, 2): 4}, "int q[K1][K2] = ...; where K1 and K2 are the sets or ranges of its keys",
     ROW),
    ("q[a][1] of rows by key", [Z], [cons(">=", name("z"), idx("q", string("a"), 1))],
     {"a": [1, 2]}, "int q[K][1..2] = ...; " + KEYS, ROW),
    ('q["a"] of text', [Z], [cons(">=", name("z"), idx("q", string("a")))], {"a": "x"},
     "string q[K] = ...; " + KEYS, ROW),
    ("the end of a loop's range 1..q", [Z],
     [forall([over("i", 1, "q")], cons(">=", name("z"), name("i")))], 3, "int q = ...;",
     ROW + ", inside forall(i in 1..q)"),
    ("the end of a sum's range 1..q", [Z],
     [cons(">=", name("z"), total([over("i", 1, "q")], name("i")))], 3, "int q = ...;", ROW),
    ("a filter i <= q", [Z],
     [forall([over("i", 1, 3)], cons(">=", name("z"), name("i")),
             where=binop("<=", name("i"), name("q")))], 2, "int q = ...;",
     ROW + ", inside forall(i in 1..3)"),
    ("an index x[q]", [Z, X], [cons(">=", idx("x", "q"), num(1))], 2, "int q = ...;", ROW),
    ("an index x[q + 1]", [Z, X], [cons(">=", idx("x", binop("+", ref("q"), num(1))), num(1))],
     1, "int q = ...;", ROW),
    ("a loop over q[1], an array of sets", [Z],
     [forall([it("a", indexed_set("q", 1))], cons(">=", name("z"), num(1)))],
     {1: [[1, 2]]}, "int q[K][1..1][1..2] = ...; " + KEYS, ROW + ", inside forall(a in q[...])"),
    ("a variable array over 1..q", [Z, nonneg("y", range_index(1, "q"))], [], 3,
     "int q = ...;", "while writing declaration 1, decision variable 'y'"),
    ("a variable bound", [nonneg("z", upper_bound=name("q"))], [], 3, "int q = ...;",
     "while writing declaration 0, decision variable 'z'"),
    ("the end of a declared range", [Z, range_decl("R", num(1), name("q"))], [], 3,
     "int q = ...;", "while writing declaration 1, range 'R'"),
]


@pytest.mark.parametrize("declarations, constraints, data, example, note",
                         [pytest.param(*case[1:], id=case[0]) for case in CASES])
def test_a_name_only_the_data_gives_is_refused_naming_what_to_declare(
        declarations, constraints, data, example, note):
    err = refusal(declarations, constraints, {"q": data})
    assert str(err) == said(example)
    assert err.__notes__ == [note]


def test_a_range_only_the_data_gives_is_no_number():
    err = refusal([Z], [cons(">=", name("z"), name("q"))],
                  {"q": {"type": "range_data", "start": 1, "end": 8}})
    assert str(err).startswith("Range 'q' is used as a number")
    err = refusal([Z], [cons(">=", name("z"), idx("q", 1))],
                  {"q": {"type": "range_data", "start": 1, "end": 8}})
    assert str(err) == said("range q = 1..8;")


def test_declared_the_same_model_runs():
    # the first case above with "int q = ...;" added: z >= q, minimised: 3
    out = solve(tree([{"type": "parameter_external", "name": "q"}, Z],
                     [cons(">=", name("z"), name("q"))], objective=name("z")), {"q": 3}).out
    assert out["objective_value"] == pytest.approx(3)


def test_what_reads_undeclared_data_while_generating_keeps_working():
    hours = {"type": "range_data", "start": 1, "end": 3}
    # y[h] >= h over the range Hours given only by the data; minimise the
    # sum: 1 + 2 + 3
    y = nonneg("y", range_dim("Hours"))
    each_hour = [it("h", named_range("Hours"))]
    out = solve(tree([y], [forall(each_hour, cons(">=", idx("y", "h"), name("h")))],
                     objective=total(each_hour, idx("y", "h"))), {"Hours": hours}).out
    assert out["objective_value"] == pytest.approx(6)
    # float c[1..n] = ...; with n only in the data: the table is keyed by
    # 1..n while the program is generated; z >= c[2], minimised: 5
    c = param_over("c", range_index(1, "n"))
    out = solve(tree([c, Z], [cons(">=", name("z"), idx("c", 2))], objective=name("z")),
                {"n": 2, "c": [4, 5]}).out
    assert out["objective_value"] == pytest.approx(5)
