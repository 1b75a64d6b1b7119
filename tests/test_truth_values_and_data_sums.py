"""Comparisons, logic and sums used as values, wherever a model puts them:
sums over data inside conditions, counts bound to variables of any type,
comparisons related to comparisons, "!=" as a value, truth values as whole
sides of rows, and sums over data where the program needs a number. Every
model runs under gurobipy to an optimum worked out by hand."""

import itertools
import operator

import pytest

from zemlo.mipwright import GurobiCodeGenerator

from constraint_helpers import binop, cons, lit, name, num, par
from gurobi_run import run_program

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
    assert "sum(d[" in code and "gp.quicksum(d[" not in code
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
