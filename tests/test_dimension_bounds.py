"""The bounds of an array's dimensions take data only: a bound that reads a
decision variable or a decision expression, however deep inside it, is
refused at once naming the array and the variable (a bound that counts
comparisons over the array itself would otherwise expand without end).
Bounds made of data, ranges and arithmetic, counts over data included, are
written and solved."""

import pytest

from gurobi_run import solve
from nodes import (binop, cmp, cons, dexpr, dexpr_indexed, dvar, dvar_over, forall, idx, it,
                   name, named_range, num, over, par, param, param_over, range_decl, range_dim,
                   range_index, total, tree)
from zemlo.mipwright import GurobiCodeGenerator


def count_over(array, at_least):
    """(sum(i in 1..2) (array[i] >= 1)) >= at_least"""
    return cmp(">=", total([over("i", 1, 2)], cmp(">=", idx(array, "i"), num(1))),
               num(at_least))


Z = dvar("z")
TAIL = "; it must be a plain value, known before the model is solved"


@pytest.mark.parametrize("declarations, message, note", [
    # x[((sum(i in 1..2) (x[i] >= 1)) >= 2)..3]
    ([dvar_over("x", range_index(count_over("x", 2), 3))],
     "The start of dimension 1 of 'x' reads the decision variable 'x'",
     "while writing declaration 0, decision variable 'x'"),
    # two arrays that count each other: the first one is refused
    ([dvar_over("x", range_index(1, count_over("y", 1))),
      dvar_over("y", range_index(1, count_over("x", 1)))],
     "The end of dimension 1 of 'x' reads the decision variable 'y'",
     "while writing declaration 0, decision variable 'x'"),
    ([Z, dvar_over("x", range_index(1, 2), range_index(1, par(binop("+", num(1), name("z")))))],
     "The end of dimension 2 of 'x' reads the decision variable 'z'",
     "while writing declaration 1, decision variable 'x'"),
    ([Z, dexpr("e", name("z")), dvar_over("x", range_index(1, name("e")))],
     "The end of dimension 1 of 'x' reads the decision expression 'e'",
     "while writing declaration 2, decision variable 'x'"),
    ([Z, range_decl("R", num(1), num(3)), dvar_over("x", range_dim("R", num(1), name("z")))],
     "The end of dimension 1 of 'x' reads the decision variable 'z'",
     "while writing declaration 2, decision variable 'x'"),
    # an array over a range declared after it, whose start reads the array
    ([dvar_over("x", range_dim("R")), range_decl("R", count_over("x", 1), num(3))],
     "The start of range 'R' reads the decision variable 'x'",
     "while writing declaration 0, decision variable 'x'"),
    ([Z, param_over("p", range_index(name("z"), 2))],
     "The start of dimension 1 of 'p' reads the decision variable 'z'",
     "while writing declaration 1, parameter 'p'"),
    ([Z, dexpr_indexed("d", [range_index(1, name("z"))], [{"iterator": "i"}], num(1))],
     "The end of dimension 1 of 'd' reads the decision variable 'z'",
     "while writing declaration 1, decision expression 'd'"),
    ([Z, {"type": "typed_set", "name": "S", "dimensions": [range_index(1, name("z"))],
          "value": [1]}],
     "The end of dimension 1 of 'S' reads the decision variable 'z'",
     "while writing declaration 1, set 'S'"),
], ids=["counts itself", "count each other", "in parentheses", "decision expression",
        "named range", "range declared after", "parameter", "decision expressions",
        "array of sets"])
def test_a_dimension_bound_that_reads_a_decision_variable_is_refused(declarations, message,
                                                                     note):
    with pytest.raises(ValueError) as e:
        GurobiCodeGenerator(tree(declarations), {"p": [1, 2]}).generate_code()
    assert str(e.value) == message + TAIL
    assert e.value.__notes__ == [note]


def test_bounds_of_data_ranges_and_arithmetic_are_written_and_solved():
    # int n = ...; float c[1..2] = [2, 5]; range R = 1..n;
    # dvar float+ x[(n - 1)..(c[2] - n + 2)]              (2..4)
    # dvar float+ y[R];                                    (1..3)
    # dvar float+ w[1..(sum(i in 1..2) (c[i] >= 3))]      (1..1: a count over data)
    # forall(i in (n - 1)..(c[2] - n + 2)) x[i] <= i;  forall(i in R) y[i] <= 1;  w[1] <= 7
    # maximize sum of all: 2 + 3 + 4 + 3 + 7 = 19
    n = name("n")
    lo, hi = binop("-", n, num(1)), binop("+", binop("-", idx("c", 2), n), num(2))
    count = total([over("i", 1, 2)], cmp(">=", idx("c", "i"), num(3)))
    t = tree([param_over("n", kind="parameter_external"),
              param("c", [2, 5], type="parameter_inline_indexed", dimensions=[range_index(1, 2)]),
              range_decl("R", num(1), n),
              dvar_over("x", range_index(lo, hi), var_type="float+"),
              dvar_over("y", range_dim("R"), var_type="float+"),
              dvar_over("w", range_index(1, count), var_type="float+")],
             [forall([over("i", lo, hi)], cons("<=", idx("x", "i"), name("i"))),
              forall([it("i", named_range("R"))], cons("<=", idx("y", "i"), num(1))),
              cons("<=", idx("w", 1), num(7))],
             binop("+", binop("+", total([over("i", lo, hi)], idx("x", "i")),
                              total([it("i", named_range("R"))], idx("y", "i"))), idx("w", 1)),
             "maximize")
    out, _, _ = solve(t, {"n": 3})
    assert out["status"] == "OPTIMAL" and out["objective_value"] == pytest.approx(19)
    assert sorted(out["solution"]) == ["w[1]", "x[2]", "x[3]", "x[4]", "y[1]", "y[2]", "y[3]"]
