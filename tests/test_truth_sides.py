"""Truth values in implications and logical expressions: a comparison as a
whole side of a comparison inside an implication, "!=" on either side of an
implication and inside its and/or, and boolean decision variables (and
decision expressions that are truth values) standing where a truth value is
expected. Each model runs under gurobipy and is checked against the optimum
found by enumerating every integer point here; names that cannot stand for
a truth value are refused, naming them."""

import itertools

import pytest

from gurobi_run import solve
from harness import generator
from nodes import (and_, binop, cmp, cons, dexpr, dvar, dvar_over, forall, idx, implication, lit,
                   name, not_, num, or_, over, plus, range_index, times, total, tree)
from zemlo.mipwright import GurobiCodeGenerator

x, y, z, b, c = (name(n) for n in "xyzbc")


def ints(names, hi):
    """Integer variables in 0..hi, bounded by rows the bound harvest reads."""
    decls = [dvar(n, "int") for n in names]
    rows = [r for n in names for r in (cons(">=", name(n), num(0)), cons("<=", name(n), num(hi)))]
    return decls, rows


def solved(decls, constraints, objective, sense):
    out = solve(tree(decls, constraints, objective, sense)).out
    assert out["status"] == "OPTIMAL"
    return out["objective_value"]


def best(domains, holds, value, sense):
    values = [value(*p) for p in itertools.product(*domains) if holds(*p)]
    return max(values) if sense == "maximize" else min(values)


def implies(p, q):
    return not p or q


# ------------------------------------- a truth value as a whole side --

Z_GE_2, Y_GE_1, X_GE_1 = cmp(">=", z, num(2)), cmp(">=", y, num(1)), cmp(">=", x, num(1))

WHOLE_SIDES = [
    ("consequent y == (z >= 2)", implication(X_GE_1, cons("==", y, Z_GE_2)), "int",
     lambda X, Y, Z: implies(X >= 1, Y == int(Z >= 2))),
    ("antecedent (z >= 2) == y", implication(cons("==", Z_GE_2, y), X_GE_1), "int",
     lambda X, Y, Z: implies(int(Z >= 2) == Y, X >= 1)),
    ("boolean y", implication(X_GE_1, cons("==", y, Z_GE_2)), "boolean",
     lambda X, Y, Z: implies(X >= 1, Y == int(Z >= 2))),
    ("comparisons compared", implication(X_GE_1, cons("<=", Z_GE_2, Y_GE_1)), "boolean",
     lambda X, Y, Z: implies(X >= 1, int(Z >= 2) <= int(Y >= 1))),
    ("inside and", implication(and_(X_GE_1, cmp("==", y, Z_GE_2)), cmp(">=", z, num(1))), "int",
     lambda X, Y, Z: implies(X >= 1 and Y == int(Z >= 2), Z >= 1)),
    ("strict between truth values", implication(X_GE_1, cons(">", Y_GE_1, Z_GE_2)), "int",
     lambda X, Y, Z: implies(X >= 1, int(Y >= 1) > int(Z >= 2))),
]


@pytest.mark.parametrize("label, constraint, y_type, holds", WHOLE_SIDES,
                         ids=[w[0] for w in WHOLE_SIDES])
@pytest.mark.parametrize("objective, sense, value", [
    (binop("-", plus(x, y), z), "maximize", lambda X, Y, Z: X + Y - Z),
    (plus(binop("-", z, x), y), "minimize", lambda X, Y, Z: Z - X + Y),
    (plus(x, z, times(num(-3), y)), "maximize", lambda X, Y, Z: X + Z - 3 * Y),
])
def test_truth_value_as_a_whole_side_in_an_implication(label, constraint, y_type, holds,
                                                       objective, sense, value):
    # x, y, z integers in 0..2 (y boolean where said)
    decls, rows = ints("xz", 2)
    y_hi = 1 if y_type == "boolean" else 2
    decls.append(dvar("y", y_type))
    rows += [cons(">=", y, num(0)), cons("<=", y, num(y_hi))]
    got = solved(decls, rows + [constraint], objective, sense)
    assert got == pytest.approx(best((range(3), range(y_hi + 1), range(3)), holds, value, sense))


def test_stated_answer_of_a_comparison_in_a_consequent():
    # x >= 1 => y == (z >= 2), maximize x + y - z: 2
    decls, rows = ints("xyz", 2)
    assert solved(decls, rows + [implication(X_GE_1, cons("==", y, Z_GE_2))],
                  binop("-", plus(x, y), z), "maximize") == pytest.approx(2)


# --------------------------------------------------- "!=" in implications --

NEQ = [
    ("antecedent", implication(cmp("!=", x, num(3)), cmp(">=", y, num(4))),
     lambda X, Y, Z, B: implies(X != 3, Y >= 4)),
    ("consequent", implication(cmp(">=", x, num(2)), cmp("!=", y, num(3))),
     lambda X, Y, Z, B: implies(X >= 2, Y != 3)),
    ("both sides", implication(cons("!=", x, z), cons("!=", y, num(0))),
     lambda X, Y, Z, B: implies(X != Z, Y != 0)),
    ("inside and", implication(and_(cmp("!=", z, num(0)), cmp(">=", y, num(1))),
                               cmp(">=", x, num(3))),
     lambda X, Y, Z, B: implies(Z != 0 and Y >= 1, X >= 3)),
    ("inside or", implication(cmp(">=", x, num(4)), or_(cmp("!=", y, z), cmp("==", y, num(5)))),
     lambda X, Y, Z, B: implies(X >= 4, Y != Z or Y == 5)),
    ("compared with false", implication(cons("==", cmp("!=", x, y), lit(False)),
                                        cmp("<=", z, num(1))),
     lambda X, Y, Z, B: implies(X == Y, Z <= 1)),
    ("over fractions", implication(cmp("!=", times(num(0.5), x), times(num(1.5), z)),
                                   cmp(">=", y, num(2))),
     lambda X, Y, Z, B: implies(X != 3 * Z, Y >= 2)),
    ("binary antecedent", implication(cons("==", name("b"), num(1)), cons("!=", x, y)),
     lambda X, Y, Z, B: implies(B == 1, X != Y)),
]


@pytest.mark.parametrize("label, constraint, holds", NEQ, ids=[n[0] for n in NEQ])
@pytest.mark.parametrize("bounded", [True, False])
@pytest.mark.parametrize("objective, sense, value", [
    (plus(x, y), "minimize", lambda X, Y, Z, B: X + Y),
    (plus(x, times(num(2), z), times(num(-1), y)), "maximize", lambda X, Y, Z, B: X + 2 * Z - Y),
    (plus(binop("-", y, x), z, times(num(2), b)), "maximize", lambda X, Y, Z, B: Y - X + Z + 2 * B),
])
def test_unequal_sides_in_implications(label, constraint, holds, bounded, objective, sense,
                                       value):
    # x, y, z integers in 0..5 (bounded by rows, or by declarations only:
    # then the rows are indicator constraints), b boolean
    if bounded:
        decls, rows = ints("xyz", 5)
    else:
        decls = [dvar(n, "int", lower_bound=num(0), upper_bound=num(5)) for n in "xyz"]
        rows = []
    decls.append(dvar("b", "boolean"))
    got = solved(decls, rows + [constraint], objective, sense)
    assert got == pytest.approx(best((range(6),) * 3 + ((0, 1),), holds, value, sense))


def test_stated_answer_of_an_unequal_antecedent():
    # x != 3 => y >= 4 over x, y in 0..5, minimize x + y: 3 (x = 3, y = 0)
    decls, rows = ints("xy", 5)
    assert solved(decls, rows + [implication(cmp("!=", x, num(3)), cmp(">=", y, num(4)))],
                  plus(x, y), "minimize") == pytest.approx(3)


def test_unequal_consequent_under_a_data_antecedent():
    # forall(i in 1..3) i >= 2 => w[i] != 1, w in 0..1, maximize the sum: w[1] = 1 only
    decls = [dvar_over("w", range_index(1, 3), var_type="int", lower_bound=num(0),
                       upper_bound=num(1))]
    rows = [forall([over("i", 1, 3)], implication(cmp(">=", name("i"), num(2)),
                                                  cmp("!=", idx("w", "i"), num(1))))]
    objective = plus(idx("w", 1), idx("w", 2), idx("w", 3))
    assert solved(decls, rows, objective, "maximize") == pytest.approx(1)


# ---------------------------------- boolean variables as truth values --

B_DECLS = [dvar("b", "boolean"), dvar("c", "boolean")]


@pytest.mark.parametrize("constraint, holds", [
    (cons("==", or_(b, c), lit(True)), lambda B, C: B or C),
    (cons("==", and_(b, c), lit(True)), lambda B, C: B and C),
    (cons("==", not_(b), lit(True)), lambda B, C: not B),
    (cons("==", or_(not_(b), c), lit(False)), lambda B, C: B and not C),
    (cons("==", and_(b, cmp(">=", c, num(1))), lit(False)), lambda B, C: not (B and C)),
    (cons(">=", plus(and_(b, c), or_(b, c)), num(1)), lambda B, C: (B and C) + (B or C) >= 1),
    (implication(b, cmp(">=", c, num(1))), lambda B, C: implies(B, C)),
    (implication(not_(b), c), lambda B, C: implies(not B, C)),
    (implication(and_(b, c), cons("==", b, num(0))), lambda B, C: not (B and C)),
    (implication(cmp("<=", c, num(0)), b), lambda B, C: implies(C <= 0, B)),
    (implication(c, not_(b)), lambda B, C: implies(C, not B)),
])
@pytest.mark.parametrize("p, q, sense", [(2, 3, "minimize"), (2, 3, "maximize"),
                                         (-2, 3, "minimize"), (3, -1, "maximize")])
def test_boolean_variable_where_a_truth_value_is_expected(constraint, holds, p, q, sense):
    got = solved(B_DECLS, [constraint], plus(times(num(p), b), times(num(q), c)), sense)
    expected = best(((0, 1), (0, 1)), lambda B, C: bool(holds(B, C)),
                    lambda B, C: p * B + q * C, sense)
    assert got == pytest.approx(expected)


def test_stated_answer_of_an_or_of_boolean_variables():
    # (b || c) == true; minimize 2*b + 3*c: 2
    assert solved(B_DECLS, [cons("==", or_(b, c), lit(True))],
                  plus(times(num(2), b), times(num(3), c)), "minimize") == pytest.approx(2)


def test_boolean_array_elements_and_decision_expressions_as_truth_values():
    # forall(i in 1..3) (s[i] || t) == true; dexpr both = s[1] && t;
    # both => x >= 2; (x >= 1) => !t;  minimize s[1] + s[2] + s[3] + 2*t + x
    decls = [dvar_over("s", range_index(1, 3), var_type="boolean"), dvar("t", "boolean"),
             dvar("x", "int", lower_bound=num(0), upper_bound=num(3)),
             dexpr("both", and_(idx("s", 1), name("t"))), dexpr("big", cmp(">=", x, num(2)))]
    rows = [forall([over("i", 1, 3)], cons("==", or_(idx("s", "i"), name("t")), lit(True))),
            implication(name("both"), cmp(">=", x, num(2))),
            implication(name("big"), not_(name("t"))),
            cons(">=", plus(idx("s", 1), name("t")), num(1))]
    objective = plus(idx("s", 1), idx("s", 2), idx("s", 3), times(num(2), name("t")), x)

    def holds(s1, s2, s3, t, X):
        ok = all(si or t for si in (s1, s2, s3))
        ok = ok and implies(s1 and t, X >= 2) and implies(X >= 2, not t)
        return ok and s1 + t >= 1

    got = solved(decls, rows, objective, "minimize")
    assert got == pytest.approx(best(((0, 1),) * 4 + (range(4),), holds,
                                     lambda s1, s2, s3, t, X: s1 + s2 + s3 + 2 * t + X,
                                     "minimize"))


def test_a_boolean_variable_in_a_sum_of_logical_terms():
    # sum(i in 1..3) (s[i] || t) >= 3 with s[1] = 0; minimize sum s + 2 t: t = 1 -> 2 + 0
    decls = [dvar_over("s", range_index(1, 3), var_type="boolean"), dvar("t", "boolean")]
    rows = [cons(">=", total([over("i", 1, 3)], or_(idx("s", "i"), name("t"))), num(3)),
            cons("==", idx("s", 1), num(0))]
    objective = plus(idx("s", 1), idx("s", 2), idx("s", 3), times(num(3), name("t")))
    assert solved(decls, rows, objective, "minimize") == pytest.approx(3)


@pytest.mark.parametrize("constraint, message", [
    (cons("==", or_(name("k"), c), lit(True)),
     "The decision variable 'k' (int) stands where a truth value is expected; only a boolean "
     "variable can: compare it, as in 'k >= 1'."),
    (cons("==", not_(idx("f", 2)), lit(True)),
     "The decision variable 'f' (float+) stands where a truth value is expected; only a "
     "boolean variable can: compare it, as in 'f >= 1'."),
    (implication(name("k"), cmp(">=", c, num(1))), "The decision variable 'k' (int)"),
    (implication(cmp(">=", c, num(1)), name("k")), "The decision variable 'k' (int)"),
    (implication(and_(b, name("k")), cmp(">=", c, num(1))), "The decision variable 'k' (int)"),
    (cons("==", and_(b, name("total")), lit(True)),
     "The decision expression 'total' stands where a truth value is expected, but its value "
     "is no truth value: compare it, as in 'total >= 1'."),
    (cons("==", and_(b, name("p")), lit(True)),
     "'p' stands where a truth value is expected, but it is no boolean decision variable: "
     "compare it, as in 'p >= 1'."),
])
def test_names_that_are_no_truth_values_are_refused_by_name(constraint, message):
    decls = B_DECLS + [dvar("k", "int"), dvar_over("f", range_index(1, 3), var_type="float+"),
                       dexpr("total", plus(b, c)), {"type": "parameter_inline", "name": "p",
                                                     "value": 1}]
    with pytest.raises(ValueError) as info:
        GurobiCodeGenerator(tree(decls, [constraint])).generate_code()
    assert str(info.value).startswith(message)


def test_a_loop_variable_is_no_boolean_variable():
    # forall(b in 1..2) (b || c) == true: b is the loop variable here
    g = generator(B_DECLS)
    with pytest.raises(ValueError, match="^'b' stands where a truth value is expected"):
        g._constraint_constraint(cons("==", or_(b, c), lit(True)), "c0_b", {"b": "b"})
