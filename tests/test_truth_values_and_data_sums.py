"""Comparisons, logic and sums used as values, wherever a model puts them:
sums over data inside conditions, counts bound to variables of any type,
comparisons related to comparisons, "!=" as a value, truth values as whole
sides of rows, and sums over data where the program needs a number. Every
model runs under gurobipy to an optimum worked out by hand."""

import itertools
import operator

import pytest

from gurobi_run import solve
from nodes import (and_, binop, cond, cons, dexpr_indexed, dvar, dvar_over, forall, idx, lit, name,
                   not_, num, or_, over, par, param, param_over, range_index, total, tree, uminus)

x, y, z, b = name("x"), name("y"), name("z"), name("b")


def var(n, var_type="int", lo=None, hi=None, *dims):
    """dvar var_type n (over dims) in lo..hi, each bound only when given"""
    bounds = {k: num(v) for k, v in (("lower_bound", lo), ("upper_bound", hi)) if v is not None}
    return dvar_over(n, *dims, var_type=var_type, **bounds) if dims else dvar(n, var_type, **bounds)


def array(n, end, var_type="int", lo=None, hi=None):
    return var(n, var_type, lo, hi, range_index(1, end))


def data_array(n, end):
    return param_over(n, range_index(1, end))


def run(declarations, sense, objective, constraints, data=None):
    out, code, _ = solve(tree(declarations, constraints, objective, sense), data)
    return out, code


def optimum(declarations, sense, objective, constraints, data=None):
    out, _ = run(declarations, sense, objective, constraints, data)
    assert out["status"] == "OPTIMAL"
    return out["objective_value"]


def sum_d(end=num(3)):
    """sum(j in 1..end) d[j]"""
    return total([over("j", 1, end)], idx("d", "j"))


D3 = {"d": [1, 2, 3]}  # sum 6


# ---------------------------------------------------- sums over data --

@pytest.mark.parametrize("declarations, objective, constraints, data, answer", [
    # (sum(j) d[j] >= 5) => y >= 7: the sum is 6, so y is at least 7
    ([data_array("d", 3), var("y", lo=0, hi=10)], y,
     [{"type": "implication_constraint", "antecedent": cons(">=", sum_d(), num(5)),
       "consequent": cons(">=", y, num(7))}], D3, 7),
    # forall(i in 1..4 : sum(j in 1..i) d[j] >= 6) x[i] >= 1: prefix sums
    # 5, 6, 13, 16, so i = 2, 3, 4
    ([data_array("d", 4), array("x", 4, lo=0, hi=5)], total([over("i", 1, 4)], idx("x", "i")),
     [forall([over("i", 1, 4)], cons(">=", idx("x", "i"), num(1)),
             binop(">=", total([over("j", 1, "i")], idx("d", "j")), num(6)))],
     {"d": [5, 1, 7, 3]}, 3),
    # a data comparison used as a number: x >= 10 * (sum(j) d[j] >= 5)
    ([data_array("d", 3), var("x", lo=0, hi=20)], x,
     [cons(">=", x, binop("*", num(10), par(binop(">=", sum_d(), num(5)))))], D3, 10),
    # b == (sum(j) d[j] >= 5)
    ([data_array("d", 3), var("b", "boolean")], b,
     [cons("==", b, par(binop(">=", sum_d(), num(5))))], D3, 1),
    # a count of data comparisons is a plain number too: 2 of 1, 2, 3 are
    # >= 2, so forall(i in 1..count) x[i] >= 1 reaches x[1] and x[2]
    ([data_array("d", 3), array("x", 3, lo=0, hi=5)], total([over("i", 1, 3)], idx("x", "i")),
     [forall([over("i", 1, total([over("j", 1, 3)], binop(">=", idx("d", "j"), num(2))))],
             cons(">=", idx("x", "i"), num(1)))], D3, 2),
    # in a filter too: forall(i in 1..3 : count >= 2) x >= i
    ([data_array("d", 3), var("x", lo=0, hi=20)], x,
     [forall([over("i", 1, 3)], cons(">=", x, name("i")),
             binop(">=", total([over("j", 1, 3)], binop(">=", idx("d", "j"), num(2))), num(2)))],
     D3, 3),
])
def test_sums_over_data_in_conditions_add_up(declarations, objective, constraints, data, answer):
    assert optimum(declarations, "minimize", objective, constraints, data) == pytest.approx(answer)


@pytest.mark.parametrize("declarations, objective, constraints, answer", [
    # a range end: forall(i in 1..sum(j) d[j]) x[i] >= 1 over x[1..6]
    ([array("x", 6, lo=0, hi=10)], total([over("i", 1, 6)], idx("x", "i")),
     [forall([over("i", 1, sum_d())], cons(">=", idx("x", "i"), num(1)))], 6),
    # the condition of ?:
    ([var("x", lo=0, hi=10)], x,
     [cons(">=", x, {"type": "conditional", "condition": binop(">=", sum_d(), num(5)),
                     "then": num(4), "else": num(1)})], 4),
    # sqrt(6 * sum(j) d[j])
    ([var("x", "float", 0, 10)], x,
     [cons(">=", x, {"type": "funcall", "name": "sqrt",
                     "args": [binop("*", num(6), sum_d())]})], 6),
    # maxl(sum(j) d[j], 4)
    ([var("x", "float", 0, 10)], x, [cons(">=", x, {"type": "maxl", "args": [sum_d(), num(4)]})],
     6),
    # a variable bound: float x in 0..sum(j) d[j], maximised
    ([dict(var("x", "float", 0), upper_bound=sum_d())], binop("*", num(-1), x), [], -6),
])
def test_sums_over_data_where_a_number_is_needed(declarations, objective, constraints, answer):
    out, code = run([data_array("d", 3)] + declarations, "minimize", objective, constraints, D3)
    assert "sum((d[j] if " in code and "gp.quicksum((d[j]" not in code
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(answer)


def test_sum_over_decision_variables_stays_quicksum():
    out, code = run([array("x", 3, lo=0, hi=4)], "maximize",
                    total([over("i", 1, 3)], idx("x", "i")), [])
    assert "model.setObjective(gp.quicksum(x[i] for i in range(1, 3 + 1)), GRB.MAXIMIZE)" in code
    assert out["objective_value"] == pytest.approx(12)


# ------------------------------------------------ counts bound to values --

def count_x(k):
    """(sum(i in 1..3) (x[i] >= 1) >= k)"""
    return par(binop(">=", total([over("i", 1, 3)], par(binop(">=", idx("x", "i"), num(1)))),
                     num(k)))


@pytest.mark.parametrize("z_decl, k, extra, answer", [
    # an int z in 0..5 is still a truth value: 0 or 1
    (var("z", "int", 0, 5), 1, [], 1),
    # a float z cannot sit between 0 and 1
    (var("z", "float", 0, 5), 2, [cons("<=", z, num(1.5))], 1),
    (var("z", "float", 0, 5), 2, [cons("<=", z, num(0.5))], 0),
])
def test_reified_count_is_zero_or_one_whatever_the_type(z_decl, k, extra, answer):
    decls = [array("x", 3, lo=0, hi=5), z_decl]
    assert optimum(decls, "maximize", z, [cons("==", z, count_x(k))] + extra) == pytest.approx(
        answer)


def test_reified_count_follows_the_count():
    # z == (count >= 2) with only x[1] allowed to reach 1: the count is at
    # most 1, so z is 0; minimising -z cannot push it up
    decls = [array("x", 3, lo=0, hi=5), var("z", "int", 0, 5)]
    rows = [cons("==", z, count_x(2)), cons("==", idx("x", 2), num(0)),
            cons("==", idx("x", 3), num(0))]
    assert optimum(decls, "maximize", z, rows) == pytest.approx(0)


# -------------------------------------------- comparisons of comparisons --

RELATIONS = {"==": operator.eq, "!=": operator.ne, "<=": operator.le, ">=": operator.ge,
             "<": operator.lt, ">": operator.gt}
X_GE_2 = par(binop(">=", x, num(2)))
Y_GE_3 = par(binop(">=", y, num(3)))


@pytest.mark.parametrize("op", sorted(RELATIONS))
@pytest.mark.parametrize("left_true, right_true", list(itertools.product([False, True], repeat=2)))
def test_relation_between_two_comparisons(op, left_true, right_true):
    # x and y are fixed so that x >= 2 and y >= 3 take the given truths; the
    # row holds exactly when the relation holds between their 0/1 values
    decls = [var("x", lo=0, hi=5), var("y", lo=0, hi=5)]
    rows = [cons(op, X_GE_2, Y_GE_3),
            cons("==", binop("+", x, num(0)), num(4 if left_true else 1)),
            cons("==", binop("+", y, num(0)), num(5 if right_true else 2))]
    out, _ = run(decls, "minimize", num(0), rows)
    holds = RELATIONS[op](int(left_true), int(right_true))
    assert out["status"] == ("OPTIMAL" if holds else "INFEASIBLE")


@pytest.mark.parametrize("constraints, answer", [
    # maximising x - y with x, y in 0..5
    ([cons("==", X_GE_2, Y_GE_3)], 2),
    ([cons("<=", X_GE_2, Y_GE_3)], 2),
    ([cons(">=", X_GE_2, Y_GE_3)], 5),
    ([cons("!=", X_GE_2, par(binop(">=", y, num(2))))], 5),
    ([cons(">", X_GE_2, Y_GE_3)], 5),
    ([cons("<", X_GE_2, Y_GE_3)], -2),
    # a logical expression and a boolean variable stand for truths too:
    # with b false, x >= 2 && y <= 0 must fail
    ([cons("<=", par(and_(binop(">=", x, num(2)), binop("<=", y, num(0)))), b),
      cons("==", b, lit(False))], 4),
    ([cons(">", b, X_GE_2)], 1),
])
def test_comparisons_of_comparisons_solve(constraints, answer):
    decls = [var("x", lo=0, hi=5), var("y", lo=0, hi=5), var("b", "boolean")]
    assert optimum(decls, "maximize", binop("-", x, y), constraints) == pytest.approx(answer)


# ------------------------------------------------------- "!=" as a value --

@pytest.mark.parametrize("constraints, answer", [
    # maximising x - 10 b with x in -5..5: b = 0 needs x == 3
    ([cons("==", b, par(binop("!=", x, num(3))))], 3),
    ([cons("==", b, binop("*", num(1), par(binop("!=", x, num(3)))))], 3),
    ([cons("==", par(binop("!=", x, num(3))), b)], 3),
    # b >= (x != 3): b may be 0 only where x is 3
    ([cons(">=", b, par(binop("!=", x, num(3))))], 3),
])
def test_not_equal_as_a_value(constraints, answer):
    decls = [var("x", lo=-5, hi=5), var("b", "boolean")]
    objective = binop("-", x, binop("*", num(10), b))
    assert optimum(decls, "maximize", objective, constraints) == pytest.approx(answer)


def test_count_of_not_equal_comparisons():
    # at most 2 of x[1..4] (integers in 0..3) are not 0: x[3] = x[4] = 3
    decls = [array("x", 4, lo=0, hi=3)]
    nonzero = total([over("i", 1, 4)], par(binop("!=", idx("x", "i"), num(0))))
    objective = total([over("i", 1, 4)], binop("*", name("i"), idx("x", "i")))
    assert optimum(decls, "maximize", objective, [cons("<=", nonzero, num(2))]) == pytest.approx(
        21)


# ------------------------------------------- truth values as whole sides --

@pytest.mark.parametrize("sense, objective, constraints, answer", [
    # y >= (x >= 3) with x == 4: y is at least 1
    ("minimize", y, [cons(">=", y, par(binop(">=", x, num(3)))), cons("==", x, num(4))], 1),
    # y == (x >= 3) with an integer y
    ("minimize", y, [cons("==", y, par(binop(">=", x, num(3)))), cons("==", x, num(4))], 1),
    ("maximize", y, [cons("==", y, par(binop(">=", x, num(3)))), cons("==", x, num(2))], 0),
    # z == (x >= 1 && y >= 1) with z an int in 0..5
    ("maximize", z,
     [cons("==", z, par(and_(binop(">=", x, num(1)), binop(">=", y, num(1)))))], 1),
    ("maximize", z,
     [cons("==", z, par(and_(binop(">=", x, num(1)), binop(">=", y, num(1))))),
      cons("==", y, num(0))], 0),
    # y != (x >= 3) with x == 4 and y in 0..1: y must be 0
    ("maximize", y,
     [cons("!=", y, par(binop(">=", x, num(3)))), cons("==", x, num(4)), cons("<=", y, num(1))],
     0),
])
def test_truth_value_as_a_whole_side(sense, objective, constraints, answer):
    decls = [var("x", lo=0, hi=5), var("y", lo=0, hi=5), var("z", lo=0, hi=5)]
    assert optimum(decls, sense, objective, constraints) == pytest.approx(answer)


# ------------------------------------- logical expressions as numbers --
#
# An and/or/not over decision variables has no truth value in the program
# (gurobipy refuses bool() of a constraint): wherever it is used as a
# number it is its reified binary, one per term inside a sum.

a = name("a")


def ge(left, right):
    return binop(">=", left, right)


def both_ge(left, right, left_at=1, right_at=1):
    """(left >= left_at && right >= right_at)"""
    return par(and_(ge(left, num(left_at)), ge(right, num(right_at))))


VARS = [var("x", lo=0, hi=5), var("y", lo=0, hi=5), var("z", lo=0, hi=5), var("a", lo=0, hi=5),
        var("b", "boolean")]


@pytest.mark.parametrize("sense, objective, constraints, answer", [
    # y >= 1 * (x >= 1 && z >= 1): with both at 2 the and holds
    ("minimize", y, [cons(">=", y, binop("*", num(1), both_ge(x, z))), cons("==", x, num(2)),
                     cons("==", z, num(2))], 1),
    ("minimize", y, [cons(">=", y, binop("*", num(1), both_ge(x, z))), cons("==", x, num(2)),
                     cons("==", z, num(0))], 0),
    # x + (a >= 2 || y >= 3) <= 4, maximising x
    ("maximize", x, [cons("<=", binop("+", x, par(or_(ge(a, num(2)), ge(y, num(3))))),
                          num(4)), cons("==", a, num(3)), cons("==", y, num(0))], 3),
    ("maximize", x, [cons("<=", binop("+", x, par(or_(ge(a, num(2)), ge(y, num(3))))),
                          num(4)), cons("==", a, num(0)), cons("==", y, num(0))], 4),
    # the or may not be switched on to spare nothing: maximising x + a
    ("maximize", binop("+", x, a),
     [cons("<=", binop("+", x, par(or_(ge(a, num(2)), ge(y, num(3))))), num(4)),
      cons("==", y, num(0))], 8),
    # y >= 2 * !(x >= 2) with x == 1
    ("minimize", y, [cons(">=", y, binop("*", num(2), par(not_(ge(x, num(2)))))),
                     cons("==", x, num(1))], 2),
    # a negated comparison: y <= 3 + -(x >= 1), with x at 1 and at 0
    ("maximize", y, [cons("<=", y, binop("+", num(3), uminus(par(ge(x, num(1)))))),
                     cons("==", x, num(1))], 2),
    ("maximize", y, [cons("<=", y, binop("+", num(3), uminus(ge(x, num(1))))),
                     cons("==", x, num(0))], 3),
    # negated, and as a branch of a conditional: y <= 3 + -(x >= 1 && z >= 1)
    ("maximize", y, [cons("<=", y, binop("+", num(3), uminus(both_ge(x, z)))),
                     cons("==", x, num(1)), cons("==", z, num(1))], 2),
    ("minimize", y, [cons(">=", y, cond(ge(name("d"), num(2)), par(ge(x, num(1))), num(0))),
                     cons("==", x, num(1))], 1),
    ("minimize", y, [cons(">=", y, cond(ge(name("d"), num(2)), both_ge(x, z), num(0))),
                     cons("==", x, num(1)), cons("==", z, num(1))], 1),
    # in a forall body, one binary per pass
    ("minimize", total([over("i", 1, 3)], idx("w", "i")),
     [forall([over("i", 1, 3)], cons(">=", idx("w", "i"),
                                  binop("*", num(3), both_ge(idx("u", "i"), idx("v", "i"))))),
      cons("==", idx("u", 1), num(1)), cons("==", idx("v", 1), num(1)),
      cons("==", idx("u", 2), num(1)), cons("==", idx("v", 2), num(0)),
      cons("==", idx("u", 3), num(2)), cons("==", idx("v", 3), num(2))], 6),
])
def test_logical_expression_under_arithmetic(sense, objective, constraints, answer):
    decls = VARS + [param("d", num(3)), array("u", 3, lo=0, hi=2), array("v", 3, lo=0, hi=2),
                    array("w", 3, lo=0, hi=5)]
    assert optimum(decls, sense, objective, constraints) == pytest.approx(answer)


def test_logical_expression_over_data_stays_plain():
    # x >= 5 * (d >= 2 && e >= 3) with d = 3, e = 4: a plain truth value of
    # the program, no binary
    decls = [param("d", num(3)), param("e", num(4)), var("x", lo=0, hi=10)]
    rows = [cons(">=", x, binop("*", num(5),
                                par(and_(ge(name("d"), num(2)), ge(name("e"), num(3))))))]
    out, code = run(decls, "minimize", x, rows)
    assert "GRB.BINARY" not in code
    assert out["objective_value"] == pytest.approx(5)


# x = [1, 1, 2], y = [1, 0, 2]
FIXED_XY = [cons("==", idx("x", i), num(v)) for i, v in ((1, 1), (2, 1), (3, 2))] + \
           [cons("==", idx("y", i), num(v)) for i, v in ((1, 1), (2, 0), (3, 2))]
XI, YI = idx("x", "i"), idx("y", "i")


@pytest.mark.parametrize("count, answer", [
    # i = 1 and i = 3
    (total([over("i", 1, 3)], both_ge(XI, YI)), 2),
    (total([over("i", 1, 3)], par(not_(ge(YI, num(1))))), 1),
    (total([over("i", 1, 3)], par(or_(ge(XI, num(2)), not_(ge(YI, num(1)))))), 2),
    # under the sum's filter i != 3
    (total([over("i", 1, 3)], both_ge(XI, YI), where=binop("!=", name("i"), num(3))), 1),
    # two variables: x[i] >= 2 for i = 3, y[j] >= 1 for j = 1, 3
    (total([over("i", 1, 3), over("j", 1, 3)], both_ge(XI, idx("y", "j"), 2, 1)), 2),
    # a domain that reads the outer variable: 1 + 1 + 2
    (total([over("i", 1, 3)],
           total([over("j", 1, "i")], both_ge(idx("x", "j"), idx("y", "j")))), 4),
    # a term that is an and under arithmetic
    (total([over("i", 1, 3)], binop("*", num(2), both_ge(XI, YI))), 4),
    # counts whose terms compare truth values: (x[i] >= 2) == (y[i] >= 1)
    # holds for i = 2 and i = 3
    (total([over("i", 1, 3)], par(binop("==", par(ge(XI, num(2))), par(ge(YI, num(1)))))), 2),
    (total([over("i", 1, 3)], par(ge(binop("*", num(2), both_ge(XI, YI)), num(1)))), 2),
])
@pytest.mark.parametrize("sense", ["minimize", "maximize"])
def test_sum_of_logical_expressions_counts_each_term(count, answer, sense):
    decls = [array("x", 3, lo=0, hi=2), array("y", 3, lo=0, hi=2), var("z", lo=0, hi=10)]
    rows = [cons("==", z, count)] + FIXED_XY
    assert optimum(decls, sense, z, rows) == pytest.approx(answer)


def test_sum_of_logical_expressions_in_a_forall():
    # forall(j in 1..2) w[j] == sum(i) (x[i] >= j && y[i] >= 1): 2 and 1
    decls = [array("x", 3, lo=0, hi=2), array("y", 3, lo=0, hi=2), array("w", 2, lo=0, hi=5)]
    rows = [forall([over("j", 1, 2)],
                   cons("==", idx("w", "j"),
                        total([over("i", 1, 3)], par(and_(ge(XI, name("j")), ge(YI, num(1))))))),
            *FIXED_XY]
    objective = binop("+", binop("*", num(10), idx("w", 1)), idx("w", 2))
    assert optimum(decls, "maximize", objective, rows) == pytest.approx(21)


def test_count_of_logical_expressions_bounds_the_choice():
    # at most one i may have both x[i] >= 1 and y[i] >= 1: the best is one
    # pair at 2 + 2 and the other two i with one side at 2
    decls = [array("x", 3, lo=0, hi=2), array("y", 3, lo=0, hi=2)]
    objective = binop("+", total([over("i", 1, 3)], XI), total([over("i", 1, 3)], YI))
    rows = [cons("<=", total([over("i", 1, 3)], both_ge(XI, YI)), num(1))]
    assert optimum(decls, "maximize", objective, rows) == pytest.approx(8)


# ------------------------------ truth values inside reified comparisons --

@pytest.mark.parametrize("op", sorted(RELATIONS))
@pytest.mark.parametrize("left_true, right_true", list(itertools.product([False, True], repeat=2)))
def test_boolean_bound_to_a_relation_between_comparisons(op, left_true, right_true):
    # b == ((x >= 2) op (y >= 3)): b is pushed against the relation's truth
    # (up where it fails, down where it holds) and must stay at it
    holds = RELATIONS[op](int(left_true), int(right_true))
    rows = [cons("==", b, par(binop(op, X_GE_2, Y_GE_3))),
            cons("==", x, num(4 if left_true else 1)),
            cons("==", y, num(5 if right_true else 2))]
    sense = "minimize" if holds else "maximize"
    assert optimum(VARS, sense, b, rows) == pytest.approx(int(holds))


@pytest.mark.parametrize("sense, objective, constraints, answer", [
    # z <= ((x >= 2) != (y >= 3)) with z an int
    ("maximize", z, [cons("<=", z, par(binop("!=", X_GE_2, Y_GE_3))), cons("==", x, num(4)),
                     cons("==", y, num(4))], 0),
    ("maximize", z, [cons("<=", z, par(binop("!=", X_GE_2, Y_GE_3))), cons("==", x, num(4)),
                     cons("==", y, num(0))], 1),
    # a truth compared with a relation between truths
    ("maximize", a, [cons("==", par(ge(a, num(1))), par(binop("==", X_GE_2, Y_GE_3))),
                     cons("==", x, num(4)), cons("==", y, num(0))], 0),
    ("minimize", a, [cons("==", par(binop("==", X_GE_2, Y_GE_3)), par(ge(a, num(1)))),
                     cons("==", x, num(4)), cons("==", y, num(4))], 1),
    # the relation under arithmetic
    ("minimize", z, [cons(">=", z, binop("*", num(3), par(binop("==", X_GE_2, Y_GE_3)))),
                     cons("==", x, num(4)), cons("==", y, num(4))], 3),
    # a logical expression as a side of a reified comparison
    ("maximize", b, [cons("==", b, par(binop("==", both_ge(x, y), par(ge(z, num(1)))))),
                     cons("==", x, num(1)), cons("==", y, num(1)), cons("==", z, num(0))], 0),
    ("minimize", b, [cons("==", b, par(binop("==", both_ge(x, y), par(ge(z, num(1)))))),
                     cons("==", x, num(1)), cons("==", y, num(0)), cons("==", z, num(0))], 1),
])
def test_truth_values_nested_in_reified_comparisons(sense, objective, constraints, answer):
    assert optimum(VARS, sense, objective, constraints) == pytest.approx(answer)


# ------------------------------------------- truth values as objectives --

@pytest.mark.parametrize("sense, objective, constraints, answer", [
    ("maximize", X_GE_2, [cons("<=", x, num(1))], 0),
    ("maximize", X_GE_2, [], 1),
    ("minimize", X_GE_2, [cons(">=", x, num(3))], 1),
    ("maximize", binop("+", X_GE_2, Y_GE_3), [cons("<=", binop("+", x, y), num(4))], 1),
    ("maximize", binop("+", X_GE_2, Y_GE_3), [cons("<=", binop("+", x, y), num(5))], 2),
    ("maximize", both_ge(x, y, 2, 1), [cons("<=", binop("+", x, y), num(2))], 0),
    ("maximize", both_ge(x, y, 2, 1), [cons("<=", binop("+", x, y), num(3))], 1),
    ("maximize", par(not_(ge(x, num(2)))), [cons(">=", x, num(3))], 0),
    ("minimize", par(not_(ge(x, num(2)))), [cons("<=", x, num(1))], 1),
    ("maximize", par(binop("==", b, X_GE_2)), [cons("==", b, num(1)), cons("<=", x, num(1))], 0),
    ("maximize", par(binop("!=", x, num(3))), [cons(">=", x, num(3)), cons("<=", x, num(3))], 0),
])
def test_truth_value_as_the_objective(sense, objective, constraints, answer):
    assert optimum(VARS, sense, objective, constraints) == pytest.approx(answer)


# ------------------------------------ truth values as decision expressions --

def dexpr_over(n, end, expression):
    """dexpr n[i in 1..end] = expression"""
    return dexpr_indexed(n, [range_index(1, end)], [over("i", 1, end)], expression)


@pytest.mark.parametrize("declaration, sense, objective, constraints, answer", [
    # dexpr int c = x >= 2: maximising 5 c - x takes x = 2
    ({"type": "dexpr", "name": "c", "var_type": "int", "expression": ge(x, num(2))},
     "maximize", binop("-", binop("*", num(5), name("c")), x), [], 3),
    # c == 0 holds x below 2 (it is no comparison of a constraint object)
    ({"type": "dexpr", "name": "c", "var_type": "int", "expression": ge(x, num(2))},
     "maximize", x, [cons("==", name("c"), num(0))], 1),
    ({"type": "dexpr", "name": "c", "var_type": "int", "expression": both_ge(x, y, 2, 1)},
     "maximize", binop("-", binop("*", num(5), name("c")), binop("+", x, y)), [], 2),
    (dexpr_over("c", 3, ge(idx("u", "i"), num(1))), "maximize",
     binop("-", binop("*", num(5), total([over("i", 1, 3)], idx("c", "i"))),
           total([over("i", 1, 3)], idx("u", "i"))), [], 12),
    (dexpr_over("c", 3, both_ge(idx("u", "i"), idx("v", "i"))), "maximize",
     binop("-", binop("*", num(5), total([over("i", 1, 3)], idx("c", "i"))),
           binop("+", total([over("i", 1, 3)], idx("u", "i")),
                 total([over("i", 1, 3)], idx("v", "i")))),
     [], 9),
])
def test_truth_value_as_a_decision_expression(declaration, sense, objective, constraints, answer):
    decls = VARS + [array("u", 3, lo=0, hi=2), array("v", 3, lo=0, hi=2), declaration]
    assert optimum(decls, sense, objective, constraints) == pytest.approx(answer)
