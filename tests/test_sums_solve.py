"""Classic models with sums, generated and solved under gurobipy. Each
optimum is worked out independently: by hand (stated in the test) or by
enumerating every candidate in the test itself. Counts (sums of
comparisons) run on the generator's own auxiliaries and rows."""

import itertools

import pytest

from gurobi_run import solve
from nodes import (binop, cons, dvar_over, forall, idx, it, name, named_range, num, param_over,
                   plus, range_decl, range_dim, span, times, total, tree)


def each(var, rng):
    """var in the declared range rng, as a list of iterators"""
    return [it(var, named_range(rng))]


def optimum(model_tree, data=None):
    out, _, _ = solve(model_tree, data)
    assert out["status"] == "OPTIMAL"
    return out


def test_diet():
    # food 1 gives one unit of nutrient 1 for 2, food 2 one unit of nutrient 2
    # for 3, food 3 one unit of each for 4 (cheaper than foods 1 and 2
    # together). Needs: 4 of nutrient 1, 6 of nutrient 2. Food 3 covers
    # nutrient 1 best (4 units, 16); the remaining 2 units of nutrient 2 are
    # cheapest from food 2 (6, against 8 from food 3): 22.
    decls = [range_decl("Foods", num(1), num(3)), range_decl("Nutrients", num(1), num(2)),
             param_over("cost", range_dim("Foods")),
             param_over("content", range_dim("Nutrients"), range_dim("Foods")),
             param_over("need", range_dim("Nutrients")),
             dvar_over("buy", range_dim("Foods"), var_type="float+")]
    objective = total(each("f", "Foods"), times(idx("cost", "f"), idx("buy", "f")))
    covered = forall(each("k", "Nutrients"), cons(
        ">=", total(each("f", "Foods"), times(idx("content", "k", "f"), idx("buy", "f"))),
        idx("need", "k")))
    data = {"cost": [2, 3, 4], "content": [[1, 0, 1], [0, 1, 1]], "need": [4, 6]}
    out = optimum(tree(decls, [covered], objective), data)
    assert out["objective_value"] == pytest.approx(22)
    assert out["solution"] == pytest.approx({"buy[1]": 0, "buy[2]": 2, "buy[3]": 4})


def test_transportation():
    supply, demand = [20, 30], [10, 25, 15]
    cost = [[8, 6, 10], [9, 12, 13]]
    best = min(
        sum(cost[0][j] * a[j] + cost[1][j] * (demand[j] - a[j]) for j in range(3))
        for a in itertools.product(*(range(d + 1) for d in demand))
        if sum(a) <= supply[0] and sum(demand) - sum(a) <= supply[1])
    decls = [range_decl("W", num(1), num(2)), range_decl("C", num(1), num(3)),
             param_over("supply", range_dim("W")), param_over("demand", range_dim("C")),
             param_over("cost", range_dim("W"), range_dim("C")),
             dvar_over("ship", range_dim("W"), range_dim("C"), var_type="float+")]
    both = [it("i", named_range("W")), it("j", named_range("C"))]
    objective = total(both, times(idx("cost", "i", "j"), idx("ship", "i", "j")))
    out_of = forall(each("i", "W"), cons(
        "<=", total(each("j", "C"), idx("ship", "i", "j")), idx("supply", "i")))
    into = forall(each("j", "C"), cons(
        ">=", total(each("i", "W"), idx("ship", "i", "j")), idx("demand", "j")))
    data = {"supply": supply, "demand": demand, "cost": cost}
    out = optimum(tree(decls, [out_of, into], objective), data)
    assert out["objective_value"] == pytest.approx(best)


def test_knapsack():
    value, weight, capacity = [10, 13, 7, 8, 4], [5, 6, 3, 4, 2], 10
    best = max(sum(v for v, t in zip(value, take) if t)
               for take in itertools.product((0, 1), repeat=5)
               if sum(w for w, t in zip(weight, take) if t) <= capacity)
    decls = [range_decl("Items", num(1), num(5)), param_over("value", range_dim("Items")),
             param_over("weight", range_dim("Items")),
             dvar_over("take", range_dim("Items"), var_type="boolean")]
    objective = total(each("i", "Items"), times(idx("value", "i"), idx("take", "i")))
    fits = cons("<=", total(each("i", "Items"), times(idx("weight", "i"), idx("take", "i"))),
                num(capacity))
    data = {"value": value, "weight": weight}
    out = optimum(tree(decls, [fits], objective, "maximize"), data)
    assert out["objective_value"] == pytest.approx(best)


def test_assignment():
    cost = [[9, 2, 7], [6, 4, 3], [5, 8, 1]]
    best = min(sum(cost[i][p[i]] for i in range(3)) for p in itertools.permutations(range(3)))
    decls = [range_decl("A", num(1), num(3)), param_over("cost", range_dim("A"), range_dim("A")),
             dvar_over("x", range_dim("A"), range_dim("A"), var_type="boolean")]
    objective = total([it("i", named_range("A")), it("j", named_range("A"))],
                      times(idx("cost", "i", "j"), idx("x", "i", "j")))
    rows = forall(each("i", "A"), cons("==", total(each("j", "A"), idx("x", "i", "j")), num(1)))
    cols = forall(each("j", "A"), cons("==", total(each("i", "A"), idx("x", "i", "j")), num(1)))
    out = optimum(tree(decls, [rows, cols], objective), {"cost": cost})
    assert out["objective_value"] == pytest.approx(best)


def test_lot_sizing_with_cumulative_sums_over_dependent_domains():
    # produce x[t] (only with a setup y[t]) so that production up to t covers
    # demand up to t; pay a setup cost per setup and one per unit held over
    # each period. Some optimal plan produces, at each setup, exactly the
    # demand up to the next setup: enumerate the setup periods.
    demand, setup, hold = [20, 30, 10, 40], 50, 1
    T = len(demand)

    def plan_cost(setups):
        cost = setup * len(setups)
        for a, b in zip(setups, list(setups[1:]) + [T]):
            cost += sum(hold * (k - a) * demand[k] for k in range(a, b))
        return cost

    best = min(plan_cost((0,) + rest)
               for r in range(T) for rest in itertools.combinations(range(1, T), r))
    decls = [range_decl("P", num(1), num(T)), param_over("demand", range_dim("P")),
             dvar_over("x", range_dim("P"), var_type="float+"),
             dvar_over("y", range_dim("P"), var_type="boolean")]
    upto = [it("k", span(1, "t"))]
    stock = total(upto, binop("-", idx("x", "k"), idx("demand", "k")))
    objective = plus(total(each("t", "P"), times(num(setup), idx("y", "t"))),
                     times(num(hold), total(each("t", "P"), stock)))
    covered = forall(each("t", "P"), cons(
        ">=", total(upto, idx("x", "k")), total(upto, idx("demand", "k"))))
    only_with_setup = forall(each("t", "P"), cons(
        "<=", idx("x", "t"), times(num(sum(demand)), idx("y", "t"))))
    out = optimum(tree(decls, [covered, only_with_setup], objective), {"demand": demand})
    assert out["objective_value"] == pytest.approx(best)


# ------------------------------------------------------------------ counts --

I3 = range_decl("I", num(1), num(3))


def int_vars(n, upper, *dims):
    return dvar_over(n, *dims, var_type="int+", upper_bound=num(upper))


def test_count_at_top_level():
    # maximise x1 + x2 + x3 over 0..5 with at most one x[i] >= 3
    best = max(sum(x) for x in itertools.product(range(6), repeat=3)
               if sum(v >= 3 for v in x) <= 1)
    count = total(each("i", "I"), binop(">=", idx("x", "i"), num(3)))
    objective = total(each("i", "I"), idx("x", "i"))
    out = optimum(tree([I3, int_vars("x", 5, range_dim("I"))], [cons("<=", count, num(1))],
                       objective, "maximize"))
    assert out["objective_value"] == pytest.approx(best) == 9


@pytest.mark.parametrize("op, k, sense", [(">=", 2, "minimize"), ("<=", 1, "minimize")])
def test_count_of_equalities(op, k, sense):
    # x[i] in 1..3: at least two equal to 2 (minimum 1 + 2 + 2 = 5 as well
    # as 2 + 2 + 1), or at most one equal to 1 (then the others are >= 2)
    holds = (lambda c: c >= k) if op == ">=" else (lambda c: c <= k)
    target = 2 if op == ">=" else 1
    best = min(sum(x) for x in itertools.product(range(1, 4), repeat=3)
               if holds(sum(v == target for v in x)))
    count = total(each("i", "I"), binop("==", idx("x", "i"), num(target)))
    at_least_one = forall(each("i", "I"), cons(">=", idx("x", "i"), num(1)))
    out = optimum(tree([I3, int_vars("x", 3, range_dim("I"))],
                       [cons(op, count, num(k)), at_least_one],
                       total(each("i", "I"), idx("x", "i")), sense))
    assert out["objective_value"] == pytest.approx(best)


def test_count_inside_a_forall():
    # column j of the 0/1 table x needs at least j entries >= 1; minimise the
    # cost of the entries set
    cost = [[4, 2], [1, 6], [5, 3]]
    best = min(sum(cost[i][j] * x[2 * i + j] for i in range(3) for j in range(2))
               for x in itertools.product((0, 1), repeat=6)
               if all(sum(x[2 * i + j] for i in range(3)) >= j + 1 for j in range(2)))
    J2 = range_decl("J", num(1), num(2))
    decls = [I3, J2, param_over("cost", range_dim("I"), range_dim("J")),
             int_vars("x", 1, range_dim("I"), range_dim("J"))]
    count = total(each("i", "I"), binop(">=", idx("x", "i", "j"), num(1)))
    columns = forall(each("j", "J"), cons(">=", count, name("j")))
    objective = total([it("i", named_range("I")), it("j", named_range("J"))],
                      times(idx("cost", "i", "j"), idx("x", "i", "j")))
    out = optimum(tree(decls, [columns], objective), {"cost": cost})
    assert out["objective_value"] == pytest.approx(best) == 6


def test_count_inside_a_filtered_sum_over_dependent_domains():
    # sum over i with w[i] > 0 of the number of j in i..3 with x[j] >= 6 / w[i]
    # must reach 3; w[2] = 0, so the count for i = 2 must never be formed
    w = [2, 0, 3]

    def counted(x):
        return sum(sum(x[j] >= 6 / w[i] for j in range(i, 3)) for i in range(3) if w[i] > 0)

    best = min(sum(x) for x in itertools.product(range(5), repeat=3) if counted(x) >= 3)
    inner = total([it("j", span("i", 3))],
                  binop(">=", idx("x", "j"), binop("/", num(6), idx("w", "i"))))
    outer = total(each("i", "I"), inner, binop(">", idx("w", "i"), num(0)))
    decls = [I3, param_over("w", range_dim("I")), int_vars("x", 4, range_dim("I"))]
    out, code, _ = solve(tree(decls, [cons(">=", outer, num(3))],
                              total(each("i", "I"), idx("x", "i"))), {"w": w})
    assert ("for i in range(1, 3 + 1):\n"
            "    if ((w[i] if isinstance(w, dict) else w[((i) - 1)]) > 0):") in code
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(best)
