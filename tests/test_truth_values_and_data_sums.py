"""Comparisons, logic and sums used as values, wherever a model puts them:
sums over data inside conditions, counts bound to variables of any type,
comparisons related to comparisons, "!=" as a value, truth values as whole
sides of rows, and sums over data where the program needs a number. Every
model runs under gurobipy to an optimum worked out by hand."""

import itertools
import operator

import pytest

from zemlo.mipwright import GurobiCodeGenerator

from gurobi_run import run_program
from nodes import binop, cons, lit, name, num, par, param

x, y, z, b = name("x"), name("y"), name("z"), name("b")


def var(n, var_type="int", lo=None, hi=None):
    decl = {"type": "dvar", "name": n, "var_type": var_type}
    if lo is not None:
        decl["lower_bound"] = num(lo)
    if hi is not None:
        decl["upper_bound"] = num(hi)
    return decl


def array(n, end, var_type="int", lo=None, hi=None):
    decl = var(n, var_type, lo, hi)
    decl.update(type="dvar_indexed",
                dimensions=[{"type": "range_index", "start": num(1), "end": num(end)}])
    return decl


def data_array(n, end):
    return {"type": "parameter_external_indexed", "name": n,
            "dimensions": [{"type": "range_index", "start": num(1), "end": num(end)}]}


def at(array_name, index):
    dim = ({"type": "name_reference_index", "name": index} if isinstance(index, str)
           else {"type": "number_literal_index", "value": index})
    return {"type": "indexed_name", "name": array_name, "dimensions": [dim]}


def span(start, end):
    return {"type": "range_specifier", "start": start, "end": end}


def total(var_name, start, end, body, flt=None):
    node = {"type": "sum", "expression": body,
            "iterators": [{"iterator": var_name, "range": span(num(start), end)}]}
    if flt is not None:
        node["index_constraint"] = flt
    return node


def forall(var_name, start, end, body, flt=None):
    node = {"type": "forall_constraint", "constraint": body,
            "iterators": [{"iterator": var_name, "range": span(num(start), end)}]}
    if flt is not None:
        node["index_constraint"] = flt
    return node


def both(op, left, right):
    return {"type": op, "left": left, "right": right}


def solve(declarations, sense, objective, constraints, data=None):
    tree = {"declarations": declarations, "constraints": constraints,
            "objective": {"type": sense, "expression": objective}}
    code = GurobiCodeGenerator(tree, data).generate_code()
    return run_program(code), code


def optimum(declarations, sense, objective, constraints, data=None):
    out, _ = solve(declarations, sense, objective, constraints, data)
    assert out["status"] == "OPTIMAL"
    return out["objective_value"]


def sum_d(end=num(3)):
    """sum(j in 1..end) d[j]"""
    return total("j", 1, end, at("d", "j"))


D3 = {"d": [1, 2, 3]}  # sum 6


# ---------------------------------------------------- sums over data --

@pytest.mark.parametrize("declarations, objective, constraints, data, answer", [
    # (sum(j) d[j] >= 5) => y >= 7: the sum is 6, so y is at least 7
    ([data_array("d", 3), var("y", lo=0, hi=10)], y,
     [{"type": "implication_constraint", "antecedent": cons(">=", sum_d(), num(5)),
       "consequent": cons(">=", y, num(7))}], D3, 7),
    # forall(i in 1..4 : sum(j in 1..i) d[j] >= 6) x[i] >= 1: prefix sums
    # 5, 6, 13, 16, so i = 2, 3, 4
    ([data_array("d", 4), array("x", 4, lo=0, hi=5)], total("i", 1, num(4), at("x", "i")),
     [forall("i", 1, num(4), cons(">=", at("x", "i"), num(1)),
             binop(">=", total("j", 1, name("i"), at("d", "j")), num(6)))],
     {"d": [5, 1, 7, 3]}, 3),
    # a data comparison used as a number: x >= 10 * (sum(j) d[j] >= 5)
    ([data_array("d", 3), var("x", lo=0, hi=20)], x,
     [cons(">=", x, binop("*", num(10), par(binop(">=", sum_d(), num(5)))))], D3, 10),
    # b == (sum(j) d[j] >= 5)
    ([data_array("d", 3), var("b", "boolean")], b,
     [cons("==", b, par(binop(">=", sum_d(), num(5))))], D3, 1),
    # a count of data comparisons is a plain number too: 2 of 1, 2, 3 are
    # >= 2, so forall(i in 1..count) x[i] >= 1 reaches x[1] and x[2]
    ([data_array("d", 3), array("x", 3, lo=0, hi=5)], total("i", 1, num(3), at("x", "i")),
     [forall("i", 1, total("j", 1, num(3), binop(">=", at("d", "j"), num(2))),
             cons(">=", at("x", "i"), num(1)))], D3, 2),
    # in a filter too: forall(i in 1..3 : count >= 2) x >= i
    ([data_array("d", 3), var("x", lo=0, hi=20)], x,
     [forall("i", 1, num(3), cons(">=", x, name("i")),
             binop(">=", total("j", 1, num(3), binop(">=", at("d", "j"), num(2))), num(2)))],
     D3, 3),
])
def test_sums_over_data_in_conditions_add_up(declarations, objective, constraints, data, answer):
    assert optimum(declarations, "minimize", objective, constraints, data) == pytest.approx(answer)


@pytest.mark.parametrize("declarations, objective, constraints, answer", [
    # a range end: forall(i in 1..sum(j) d[j]) x[i] >= 1 over x[1..6]
    ([array("x", 6, lo=0, hi=10)], total("i", 1, num(6), at("x", "i")),
     [forall("i", 1, sum_d(), cons(">=", at("x", "i"), num(1)))], 6),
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
    out, code = solve([data_array("d", 3)] + declarations, "minimize", objective, constraints, D3)
    assert "sum((d[j] if " in code and "gp.quicksum((d[j]" not in code
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(answer)


def test_sum_over_decision_variables_stays_quicksum():
    out, code = solve([array("x", 3, lo=0, hi=4)], "maximize", total("i", 1, num(3), at("x", "i")),
                      [])
    assert "model.setObjective(gp.quicksum(x[i] for i in range(1, 3 + 1)), GRB.MAXIMIZE)" in code
    assert out["objective_value"] == pytest.approx(12)


# ------------------------------------------------ counts bound to values --

def count_x(k):
    """(sum(i in 1..3) (x[i] >= 1) >= k)"""
    return par(binop(">=", total("i", 1, num(3), par(binop(">=", at("x", "i"), num(1)))),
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
    rows = [cons("==", z, count_x(2)), cons("==", at("x", 2), num(0)),
            cons("==", at("x", 3), num(0))]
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
    out, _ = solve(decls, "minimize", num(0), rows)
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
    ([cons("<=", par(both("and", binop(">=", x, num(2)), binop("<=", y, num(0)))), b),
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
    nonzero = total("i", 1, num(4), par(binop("!=", at("x", "i"), num(0))))
    objective = total("i", 1, num(4), binop("*", name("i"), at("x", "i")))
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
     [cons("==", z, par(both("and", binop(">=", x, num(1)), binop(">=", y, num(1)))))], 1),
    ("maximize", z,
     [cons("==", z, par(both("and", binop(">=", x, num(1)), binop(">=", y, num(1))))),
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


def negation(e):
    return {"type": "not", "value": e}


def both_ge(left, right, left_at=1, right_at=1):
    """(left >= left_at && right >= right_at)"""
    return par(both("and", ge(left, num(left_at)), ge(right, num(right_at))))


def conditional(condition, then, otherwise):
    return {"type": "conditional", "condition": condition, "then": then, "else": otherwise}


def uminus(e):
    return {"type": "uminus", "value": e}


VARS = [var("x", lo=0, hi=5), var("y", lo=0, hi=5), var("z", lo=0, hi=5), var("a", lo=0, hi=5),
        var("b", "boolean")]


@pytest.mark.parametrize("sense, objective, constraints, answer", [
    # y >= 1 * (x >= 1 && z >= 1): with both at 2 the and holds
    ("minimize", y, [cons(">=", y, binop("*", num(1), both_ge(x, z))), cons("==", x, num(2)),
                     cons("==", z, num(2))], 1),
    ("minimize", y, [cons(">=", y, binop("*", num(1), both_ge(x, z))), cons("==", x, num(2)),
                     cons("==", z, num(0))], 0),
    # x + (a >= 2 || y >= 3) <= 4, maximising x
    ("maximize", x, [cons("<=", binop("+", x, par(both("or", ge(a, num(2)), ge(y, num(3))))),
                          num(4)), cons("==", a, num(3)), cons("==", y, num(0))], 3),
    ("maximize", x, [cons("<=", binop("+", x, par(both("or", ge(a, num(2)), ge(y, num(3))))),
                          num(4)), cons("==", a, num(0)), cons("==", y, num(0))], 4),
    # the or may not be switched on to spare nothing: maximising x + a
    ("maximize", binop("+", x, a),
     [cons("<=", binop("+", x, par(both("or", ge(a, num(2)), ge(y, num(3))))), num(4)),
      cons("==", y, num(0))], 8),
    # y >= 2 * !(x >= 2) with x == 1
    ("minimize", y, [cons(">=", y, binop("*", num(2), par(negation(ge(x, num(2)))))),
                     cons("==", x, num(1))], 2),
    # a negated comparison: y <= 3 + -(x >= 1), with x at 1 and at 0
    ("maximize", y, [cons("<=", y, binop("+", num(3), uminus(par(ge(x, num(1)))))),
                     cons("==", x, num(1))], 2),
    ("maximize", y, [cons("<=", y, binop("+", num(3), uminus(ge(x, num(1))))),
                     cons("==", x, num(0))], 3),
    # negated, and as a branch of a conditional: y <= 3 + -(x >= 1 && z >= 1)
    ("maximize", y, [cons("<=", y, binop("+", num(3), uminus(both_ge(x, z)))),
                     cons("==", x, num(1)), cons("==", z, num(1))], 2),
    ("minimize", y, [cons(">=", y, conditional(ge(name("d"), num(2)), par(ge(x, num(1))), num(0))),
                     cons("==", x, num(1))], 1),
    ("minimize", y, [cons(">=", y, conditional(ge(name("d"), num(2)), both_ge(x, z), num(0))),
                     cons("==", x, num(1)), cons("==", z, num(1))], 1),
    # in a forall body, one binary per pass
    ("minimize", total("i", 1, num(3), at("w", "i")),
     [forall("i", 1, num(3), cons(">=", at("w", "i"),
                                  binop("*", num(3), both_ge(at("u", "i"), at("v", "i"))))),
      cons("==", at("u", 1), num(1)), cons("==", at("v", 1), num(1)),
      cons("==", at("u", 2), num(1)), cons("==", at("v", 2), num(0)),
      cons("==", at("u", 3), num(2)), cons("==", at("v", 3), num(2))], 6),
])
def test_logical_expression_under_arithmetic(sense, objective, constraints, answer):
    decls = VARS + [param("d", num(3)), array("u", 3, lo=0, hi=2), array("v", 3, lo=0, hi=2),
                    array("w", 3, lo=0, hi=5)]
    assert optimum(decls, sense, objective, constraints) == pytest.approx(answer)


def test_logical_expression_over_data_stays_plain():
    # x >= 5 * (d >= 2 && e >= 3) with d = 3, e = 4: a plain truth value of
    # the program, no binary
    decls = [param("d", num(3)), param("e", num(4)), var("x", lo=0, hi=10)]
    rows = [cons(">=", x, binop("*", num(5), par(both("and", ge(name("d"), num(2)),
                                                       ge(name("e"), num(3))))))]
    out, code = solve(decls, "minimize", x, rows)
    assert "GRB.BINARY" not in code
    assert out["objective_value"] == pytest.approx(5)


# x = [1, 1, 2], y = [1, 0, 2]
FIXED_XY = [cons("==", at("x", i), num(v)) for i, v in ((1, 1), (2, 1), (3, 2))] + \
           [cons("==", at("y", i), num(v)) for i, v in ((1, 1), (2, 0), (3, 2))]
XI, YI = at("x", "i"), at("y", "i")


def pairs(body, flt=None):
    """sum(i in 1..3, j in 1..3 [: flt]) body"""
    node = {"type": "sum", "expression": body,
            "iterators": [{"iterator": "i", "range": span(num(1), num(3))},
                          {"iterator": "j", "range": span(num(1), num(3))}]}
    if flt is not None:
        node["index_constraint"] = flt
    return node


@pytest.mark.parametrize("count, answer", [
    # i = 1 and i = 3
    (total("i", 1, num(3), both_ge(XI, YI)), 2),
    (total("i", 1, num(3), par(negation(ge(YI, num(1))))), 1),
    (total("i", 1, num(3), par(both("or", ge(XI, num(2)), negation(ge(YI, num(1)))))), 2),
    # under the sum's filter i != 3
    (total("i", 1, num(3), both_ge(XI, YI), binop("!=", name("i"), num(3))), 1),
    # two variables: x[i] >= 2 for i = 3, y[j] >= 1 for j = 1, 3
    (pairs(both_ge(XI, at("y", "j"), 2, 1)), 2),
    # a domain that reads the outer variable: 1 + 1 + 2
    (total("i", 1, num(3), total("j", 1, name("i"), both_ge(at("x", "j"), at("y", "j")))), 4),
    # a term that is an and under arithmetic
    (total("i", 1, num(3), binop("*", num(2), both_ge(XI, YI))), 4),
    # counts whose terms compare truth values: (x[i] >= 2) == (y[i] >= 1)
    # holds for i = 2 and i = 3
    (total("i", 1, num(3), par(binop("==", par(ge(XI, num(2))), par(ge(YI, num(1)))))), 2),
    (total("i", 1, num(3), par(ge(binop("*", num(2), both_ge(XI, YI)), num(1)))), 2),
])
@pytest.mark.parametrize("sense", ["minimize", "maximize"])
def test_sum_of_logical_expressions_counts_each_term(count, answer, sense):
    decls = [array("x", 3, lo=0, hi=2), array("y", 3, lo=0, hi=2), var("z", lo=0, hi=10)]
    rows = [cons("==", z, count)] + FIXED_XY
    assert optimum(decls, sense, z, rows) == pytest.approx(answer)


def test_sum_of_logical_expressions_in_a_forall():
    # forall(j in 1..2) w[j] == sum(i) (x[i] >= j && y[i] >= 1): 2 and 1
    decls = [array("x", 3, lo=0, hi=2), array("y", 3, lo=0, hi=2), array("w", 2, lo=0, hi=5)]
    rows = [forall("j", 1, num(2), cons("==", at("w", "j"),
                                        total("i", 1, num(3), par(both("and", ge(XI, name("j")),
                                                                        ge(YI, num(1))))))),
            *FIXED_XY]
    objective = binop("+", binop("*", num(10), at("w", 1)), at("w", 2))
    assert optimum(decls, "maximize", objective, rows) == pytest.approx(21)


def test_count_of_logical_expressions_bounds_the_choice():
    # at most one i may have both x[i] >= 1 and y[i] >= 1: the best is one
    # pair at 2 + 2 and the other two i with one side at 2
    decls = [array("x", 3, lo=0, hi=2), array("y", 3, lo=0, hi=2)]
    objective = binop("+", total("i", 1, num(3), XI), total("i", 1, num(3), YI))
    rows = [cons("<=", total("i", 1, num(3), both_ge(XI, YI)), num(1))]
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
    ("maximize", par(negation(ge(x, num(2)))), [cons(">=", x, num(3))], 0),
    ("minimize", par(negation(ge(x, num(2)))), [cons("<=", x, num(1))], 1),
    ("maximize", par(binop("==", b, X_GE_2)), [cons("==", b, num(1)), cons("<=", x, num(1))], 0),
    ("maximize", par(binop("!=", x, num(3))), [cons(">=", x, num(3)), cons("<=", x, num(3))], 0),
])
def test_truth_value_as_the_objective(sense, objective, constraints, answer):
    assert optimum(VARS, sense, objective, constraints) == pytest.approx(answer)


# ------------------------------------ truth values as decision expressions --

def dexpr_indexed(n, end, expression):
    return {"type": "dexpr_indexed", "name": n,
            "dimensions": [{"type": "range_index", "start": num(1), "end": num(end)}],
            "iterators": [{"iterator": "i", "range": span(num(1), num(end))}],
            "expression": expression}


@pytest.mark.parametrize("declaration, sense, objective, constraints, answer", [
    # dexpr int c = x >= 2: maximising 5 c - x takes x = 2
    ({"type": "dexpr", "name": "c", "var_type": "int", "expression": ge(x, num(2))},
     "maximize", binop("-", binop("*", num(5), name("c")), x), [], 3),
    # c == 0 holds x below 2 (it is no comparison of a constraint object)
    ({"type": "dexpr", "name": "c", "var_type": "int", "expression": ge(x, num(2))},
     "maximize", x, [cons("==", name("c"), num(0))], 1),
    ({"type": "dexpr", "name": "c", "var_type": "int", "expression": both_ge(x, y, 2, 1)},
     "maximize", binop("-", binop("*", num(5), name("c")), binop("+", x, y)), [], 2),
    (dexpr_indexed("c", 3, ge(at("u", "i"), num(1))), "maximize",
     binop("-", binop("*", num(5), total("i", 1, num(3), at("c", "i"))),
           total("i", 1, num(3), at("u", "i"))), [], 12),
    (dexpr_indexed("c", 3, both_ge(at("u", "i"), at("v", "i"))), "maximize",
     binop("-", binop("*", num(5), total("i", 1, num(3), at("c", "i"))),
           binop("+", total("i", 1, num(3), at("u", "i")), total("i", 1, num(3), at("v", "i")))),
     [], 9),
])
def test_truth_value_as_a_decision_expression(declaration, sense, objective, constraints, answer):
    decls = VARS + [array("u", 3, lo=0, hi=2), array("v", 3, lo=0, hi=2), declaration]
    assert optimum(decls, sense, objective, constraints) == pytest.approx(answer)
