"""Margins between sides whose difference moves on a grid: every form that
keeps two sides apart (strict rows, "!=" rows, reified comparisons, "==
false", implications, counts, comparisons of comparisons) asks for the grid
step of the difference, which the solver's default tolerances cannot
swallow. Each model runs under gurobipy with its default parameters
(presolve on) and is checked against the optimum found by enumerating
every integer point here."""

import itertools
from fractions import Fraction

import pytest

from gurobi_run import solve
from harness import generator, rows
from nodes import (and_, binop, cmp, cons, dvar, dvar_over, forall, idx, implication, it, lit,
                   name, num, or_, over, plus, range_decl, range_dim, times, total, tree)

x, y, z = name("x"), name("y"), name("z")


def optimum(points, feasible, objective, sense):
    values = [objective(p) for p in points if feasible(p)]
    return max(values) if sense == "maximize" else min(values)


def solved(decls, constraints, objective, sense):
    out = solve(tree(decls, constraints, objective, sense)).out
    assert out["status"] == "OPTIMAL"
    return out["objective_value"]


def exact(v):
    return Fraction(str(v))


# x, z integers in 0..3, bounded by rows (which the bound harvest reads, so
# that rows switched by binaries are big-M rows) or by their declarations
# (no known bounds: indicator constraints)
def int_vars(names, bounds, hi=3):
    if bounds == "declared":
        return [dvar(n, "int", lower_bound=num(0), upper_bound=num(hi)) for n in names], []
    rows_ = [c for n in names for c in (cons(">=", name(n), num(0)), cons("<=", name(n), num(hi)))]
    return [dvar(n, "int") for n in names], rows_


# -------------------------------------------------- "!=" over a grid --

COEFFICIENTS = (0.25, 0.5, 1, 1.5)
OBJECTIVES = [(2, 3), (3, 2), (1, -1), (-2, 1)]


def unequal(form, a, c):
    left, right = times(num(a), x), times(num(c), z)
    if form == "row":
        return cons("!=", left, right)
    if form == "== true":
        return cons("==", cmp("!=", left, right), lit(True))
    return cons("==", cmp("==", left, right), lit(False))


@pytest.mark.parametrize("bounds", ["rows", "declared"])
@pytest.mark.parametrize("a, c", list(itertools.product(COEFFICIENTS, repeat=2)))
@pytest.mark.parametrize("form", ["row", "== true", "== false"])
def test_unequal_sides_on_a_coefficient_grid(form, a, c, bounds):
    # a*x != c*z over x, z in 0..3, for each sense and objective
    decls, box = int_vars("xz", bounds)
    points = list(itertools.product(range(4), repeat=2))
    for sense, (p, q) in itertools.product(("minimize", "maximize"), OBJECTIVES):
        got = solved(decls, box + [unequal(form, a, c)],
                     plus(times(num(p), x), times(num(q), z)), sense)
        best = optimum(points, lambda v: exact(a) * v[0] != exact(c) * v[1],
                       lambda v: p * v[0] + q * v[1], sense)
        assert got == pytest.approx(best, abs=1e-6), (sense, p, q)


@pytest.mark.parametrize("constraint, sense, answer", [
    # 0.5*x != 0.5*z: x = z = 3 would give 15
    (cons("!=", times(num(0.5), x), times(num(0.5), z)), "maximize", 13),
    # (0.5*x == z) == false: x = z = 0 would give 0
    (cons("==", cmp("==", times(num(0.5), x), z), lit(False)), "minimize", 2),
])
def test_unequal_fractions_reach_their_optimum(constraint, sense, answer):
    decls, box = int_vars("xz", "rows")
    assert solved(decls, box + [constraint], plus(times(num(2), x), times(num(3), z)),
                  sense) == pytest.approx(answer)


# ------------------------------------------------------- strict chains --

CHAIN_DECLS = [range_decl("R", num(1), num(4)),
               dvar_over("x", range_dim("R"), var_type="int", lower_bound=num(0),
                         upper_bound=num(10))]


def chain(op, coefficient):
    left, right = idx("x", "i"), idx("x", binop("+", name("i"), num(1)))
    if coefficient != 1:
        left, right = times(num(coefficient), left), times(num(coefficient), right)
    return forall([over("i", 1, 3)], cons(op, left, right))


@pytest.mark.parametrize("op, objective, sense", [
    ("<", binop("-", idx("x", 4), idx("x", 1)), "minimize"),
    ("<", binop("-", idx("x", 1), idx("x", 4)), "maximize"),
    (">", binop("-", idx("x", 1), idx("x", 4)), "minimize"),
])
@pytest.mark.parametrize("coefficient", [1, 0.5, 1.5])
def test_strict_chain_steps_by_whole_units(op, objective, sense, coefficient):
    # forall(i in 1..3) x[i] < x[i+1], x in 0..10: the ends lie 3 apart
    got = solved(CHAIN_DECLS, [chain(op, coefficient)], objective, sense)
    less = op == "<"
    points = itertools.product(range(11), repeat=4)
    ok = lambda v: all((v[k] < v[k + 1]) == less and v[k] != v[k + 1] for k in range(3))  # noqa
    value = {"<": lambda v: v[3] - v[0], ">": lambda v: v[0] - v[3]}[op]
    best = optimum(points, ok, value if sense == "minimize" else (lambda v: -value(v)), sense)
    assert got == pytest.approx(best) == pytest.approx(3 if sense == "minimize" else -3)


BOOLS = [dvar(n, "boolean") for n in "abcd"]
a_, b_, c_, d_ = (name(n) for n in "abcd")


@pytest.mark.parametrize("objective, sense, value", [
    (x, "maximize", lambda v: v[0]),
    (binop("-", y, times(num(2), x)), "minimize", lambda v: v[1] - 2 * v[0]),
    (plus(x, a_, b_), "maximize", lambda v: v[0] + v[2] + v[3]),
])
def test_strict_row_with_truth_values_as_terms(objective, sense, value):
    # 2*x < y - (a && b) - 1 + (c || d) over x, y in 0..10
    decls, box = int_vars("xy", "rows", hi=10)
    right = plus(binop("-", binop("-", y, and_(a_, b_)), num(1)), or_(c_, d_))
    got = solved(decls + BOOLS, box + [cons("<", times(num(2), x), right)], objective, sense)
    points = itertools.product(range(11), range(11), *[(0, 1)] * 4)
    best = optimum(points, lambda v: 2 * v[0] < v[1] - (v[2] and v[3]) - 1 + (v[4] or v[5]),
                   value, sense)
    assert got == pytest.approx(best)
    if sense == "maximize" and objective is x:
        assert best == 4


def test_strict_row_is_written_with_the_grid_step():
    g = generator([dvar("x", "int"), dvar("z", "int"), dvar("f")])
    assert rows(g, cons("<", times(num(0.5), x), times(num(1.5), z))) == [
        "model.addConstr((0.5 * x) <= ((1.5 * z)) - 0.5, name='c0')"]
    assert rows(g, cons(">", x, z)) == ["model.addConstr(x >= (z) + 1, name='c0')"]
    # a continuous side keeps EPS
    assert rows(g, cons(">", x, name("f"))) == ["model.addConstr(x >= (f) + 1e-05, name='c0')"]


# -------------------------------------- the other forms with a margin --

half_x, half_z = times(num(0.5), x), times(num(0.5), z)


FORMS = [
    # y tied to a strict comparison of halves
    ("reified", cons("==", y, cmp(">", half_x, half_z)),
     lambda X, Z, Y: Y == int(X > Z), lambda X, Z, Y: 10 * Y - X + Z, "maximize"),
    # "!=" used as a number
    ("!= as a number", cons("<=", y, cmp("!=", half_x, half_z)),
     lambda X, Z, Y: Y <= int(X != Z), lambda X, Z, Y: 10 * Y + X + Z, "maximize"),
    # "== false" and "!= true" of a comparison of halves
    ("== false", cons("==", cmp(">=", half_x, plus(half_z, num(0.25))), lit(False)),
     lambda X, Z, Y: not (X / 2 >= Z / 2 + 0.25), lambda X, Z, Y: X - Z, "maximize"),
    ("!= true", cons("!=", cmp("<", half_x, half_z), lit(True)),
     lambda X, Z, Y: not (X < Z), lambda X, Z, Y: Z - X, "maximize"),
    # implications with strict and "!=" sides over halves
    ("strict antecedent", implication(cmp(">", half_x, half_z), cons("==", y, num(0))),
     lambda X, Z, Y: not (X > Z) or Y == 0, lambda X, Z, Y: 10 * Y + X - Z, "maximize"),
    ("strict consequent", implication(cons("==", y, num(1)), cmp("<", half_x, half_z)),
     lambda X, Z, Y: Y == 0 or X < Z, lambda X, Z, Y: 10 * Y + X - Z, "maximize"),
    ("contrapositive", implication(cmp(">=", half_x, num(1.25)), cons("==", y, num(1))),
     lambda X, Z, Y: not (X / 2 >= 1.25) or Y == 1, lambda X, Z, Y: X - 10 * Y, "maximize"),
    # a comparison of comparisons
    ("comparison of comparisons", cons("<", cmp(">", half_x, half_z), cmp(">=", y, num(1))),
     lambda X, Z, Y: int(X > Z) < int(Y >= 1), lambda X, Z, Y: X + Z - 10 * Y, "maximize"),
]


@pytest.mark.parametrize("bounds", ["rows", "declared"])
@pytest.mark.parametrize("label, constraint, holds, value, sense", FORMS,
                         ids=[f[0] for f in FORMS])
def test_every_form_with_a_margin_reaches_the_optimum(label, constraint, holds, value, sense,
                                                     bounds):
    decls, box = int_vars("xz", bounds)
    got = solved(decls + [dvar("y", "boolean")], box + [constraint], objective_of(value), sense)
    points = itertools.product(range(4), range(4), (0, 1))
    assert got == pytest.approx(optimum(points, lambda v: holds(*v), lambda v: value(*v), sense))


def objective_of(value):
    """The objective node of a linear lambda of X, Z, Y (read off its values)."""
    k0 = value(0, 0, 0)
    kx, kz, ky = (value(*e) - k0 for e in ((1, 0, 0), (0, 1, 0), (0, 0, 1)))
    return plus(times(num(kx), x), times(num(kz), z), times(num(ky), y))


def test_count_of_strict_comparisons_over_a_grid():
    # sum(i in 1..3) (0.5*x[i] > 0.5*z) >= 2, minimize x[1] + x[2] + x[3] - 3*z
    decls = [range_decl("R", num(1), num(3)),
             dvar_over("x", range_dim("R"), var_type="int", lower_bound=num(0),
                       upper_bound=num(3)),
             dvar("z", "int", lower_bound=num(0), upper_bound=num(3))]
    count = total([it("i", {"type": "named_range", "name": "R"})],
                  cmp(">", times(num(0.5), idx("x", "i")), times(num(0.5), z)))
    objective = binop("-", plus(idx("x", 1), idx("x", 2), idx("x", 3)), times(num(3), z))
    got = solved(decls, [cons(">=", count, num(2))], objective, "minimize")
    points = itertools.product(range(4), repeat=4)
    best = optimum(points, lambda v: sum(v[k] > v[3] for k in range(3)) >= 2,
                   lambda v: v[0] + v[1] + v[2] - 3 * v[3], "minimize")
    assert got == pytest.approx(best)
