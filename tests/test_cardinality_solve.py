"""Counting constraints under gurobipy ("at least 2 of these comparisons
hold"), on the generator's own auxiliaries and rows; every optimum is worked
out by hand."""

import pytest

from gurobi_run import solve
from nodes import (binop, cons, dvar, dvar_over, forall, idx, name, num, over, range_index, total,
                   tree)

z = name("z")


def x(index):
    return idx("x", index)


def xs(n):
    return dvar_over("x", range_index(1, n), var_type="int+")


def sum_i(term, n=4):
    """sum(i in 1..n) term"""
    return total([over("i", 1, n)], term)


def count(op, k, n=4):
    """sum(i in 1..n) (x[i] <op> k)"""
    return sum_i(binop(op, x("i"), num(k)), n=n)


def upto(n, bound=10):
    return forall([over("i", 1, n)], cons("<=", x("i"), num(bound)))


def run(declarations, objective, constraints, sense="minimize"):
    out, code, _ = solve(tree(declarations, constraints, objective, sense))
    return out, code


@pytest.mark.parametrize("op, k, sense, optimum", [
    (">=", 2, "minimize", 10),      # two of the four at 5
    (">", 2, "minimize", 15),
    (">", 2.5, "minimize", 15),     # a count above 2.5 is at least 3
    (">=", 2.5, "minimize", 15),
    ("<", 1.5, "maximize", 22),     # at most one at 10, the others at 4
    ("<", 2, "maximize", 22),
    ("<=", 2.5, "maximize", 28),
    ("==", 2, "maximize", 28),
    ("==", 2, "minimize", 10),
])
def test_count_of_comparisons(op, k, sense, optimum):
    # x[i] in 0..10; the count of x[i] >= 5
    out, code = run([xs(4)], sum_i(x("i")), [upto(4), cons(op, count(">=", 5), num(k))], sense)
    assert "_card')" in code
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(optimum)


@pytest.mark.parametrize("constraints, sense, optimum", [
    # at least three of the x[i] equal 3: 3 * 3, the fourth at 0
    ([cons(">=", count("==", 3), num(3))], "minimize", 9),
    # none equals 3 while all are at least 3: all at 4
    ([cons("<=", count("==", 3), num(0)), forall([over("i", 1, 4)], cons(">=", x("i"), num(3)))],
     "minimize", 16),
    # exactly one equals 10: 10 + 3 * 9
    ([cons("==", count("==", 10), num(1))], "maximize", 37),
])
def test_count_of_equalities(constraints, sense, optimum):
    out, _ = run([xs(4)], sum_i(x("i")), [upto(4)] + constraints, sense)
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(optimum)


def test_count_inside_a_forall():
    # for each j in 1..3 exactly one x[i] equals j: x is a permutation of
    # 1, 2, 3, and x[1] + 2 x[2] + 3 x[3] is least at 3, 2, 1 (3 + 4 + 3)
    body = cons("==", sum_i(binop("==", x("i"), name("j")), n=3), num(1))
    objective = binop("+", x(1), binop("+", binop("*", num(2), x(2)),
                                       binop("*", num(3), x(3))))
    out, code = run([xs(3)], objective, [upto(3), forall([over("j", 1, 3)], body)])
    assert "    model.addConstr(gp.quicksum(_cmp_sum_list_1) == 1, name='c1_j_card')" in code
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(10)
    assert [out["solution"][f"x[{i}]"] for i in (1, 2, 3)] == pytest.approx([3, 2, 1])


ZB = [cons(">=", z, num(0)), cons("<=", z, num(1))]


@pytest.mark.parametrize("op, k, weight, optimum", [
    (">=", 2, 11, 1),     # z = 1 costs two x[i] at 5: 11 - 10
    (">=", 2, 9, 0),      # not worth it: z = 0
    (">", 2.5, 16, 1),    # three at 5: 16 - 15
    (">", 2, 14, 0),
])
def test_reified_count(op, k, weight, optimum):
    # maximise weight * z - sum(x), z == (count of x[i] >= 5 <op> k)
    decls = [xs(4), dvar("z", "int")]
    inner = binop(op, count(">=", 5), num(k))
    out, code = run(decls, binop("-", binop("*", num(weight), z), sum_i(x("i"))),
                      [upto(4), cons("==", z, inner)] + ZB, "maximize")
    assert "# Reified cardinality (binop): z == (sum(comparisons) >= " in code
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(optimum)


@pytest.mark.parametrize("values, k, truth", [
    ((5, 5, 0, 0), 2.5, 0),   # two hold: below 2.5, so z must be 0
    ((5, 5, 5, 0), 2.5, 1),
    ((5, 0, 0, 0), 2, 0),
    ((5, 5, 0, 0), 2, 1),
    ((5, 5, 5, 5), 4, 1),
    ((0, 0, 0, 0), 0, 1),
])
@pytest.mark.parametrize("sense", ["minimize", "maximize"])
def test_reified_count_takes_exactly_the_truth(values, k, truth, sense):
    # with x fixed, z is forced to the truth of (count >= k) both ways
    fixed = [cons("==", binop("+", x(i + 1), num(0)), num(v)) for i, v in enumerate(values)]
    decls = [xs(4), dvar("z", "int")]
    out, _ = run(decls, z, [upto(4), cons("==", z, binop(">=", count(">=", 5), num(k)))]
                   + ZB + fixed, sense)
    assert out["status"] == "OPTIMAL"
    assert out["solution"]["z"] == pytest.approx(truth)


OPS = {">=": lambda c, k: c >= k, ">": lambda c, k: c > k, "==": lambda c, k: c == k,
       "<=": lambda c, k: c <= k, "<": lambda c, k: c < k}


@pytest.mark.parametrize("holding", [1, 2, 3])
@pytest.mark.parametrize("k", [2, 2.5])
@pytest.mark.parametrize("op", list(OPS))
def test_count_admits_exactly_the_counts_that_satisfy_it(op, k, holding):
    # with x fixed so that `holding` of the four x[i] >= 5 hold, the model is
    # feasible exactly when the count satisfies the bound
    values = [5] * holding + [0] * (4 - holding)
    fixed = [cons("==", binop("+", x(i + 1), num(0)), num(v)) for i, v in enumerate(values)]
    out, _ = run([xs(4)], sum_i(x("i")), [upto(4), cons(op, count(">=", 5), num(k))] + fixed)
    assert out["status"] == ("OPTIMAL" if OPS[op](holding, k) else "INFEASIBLE")
