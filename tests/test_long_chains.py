"""Written-out chains of one operator level, `x0 + x1 - x2 + ... + x249` as a
parser nests them (to the left): up to eight operands they are written as
they nest; a longer one is written as one list (gp.quicksum over decision
variables, a left-to-right fold of data, math.prod of factors), so that the
program's brackets do not deepen with its length and Python compiles it at
any length. The generator walks such a chain without recursing per link."""

import functools
import itertools
import operator

import pytest

from gurobi_run import run_namespace, solve
from nodes import (binop, cmp, cond, cons, dexpr, dvar, dvar_over, forall, idx, implication, it,
                   name, named_range, num, over, par, param, param_over, plus, range_decl,
                   range_index, string, total, tree, uminus)
from zemlo.mipwright import GurobiCodeGenerator


def chain(terms, ops):
    """terms[0] ops[0] terms[1] ops[1] ..., nested to the left."""
    node = terms[0]
    for op, term in zip(ops, terms[1:]):
        node = binop(op, node, term)
    return node


def fold(values, ops):
    """The value of the chain, taken left to right as Python takes `a + b - c`."""
    fns = {"+": operator.add, "-": operator.sub, "*": operator.mul}
    return functools.reduce(lambda acc, step: fns[step[0]](acc, step[1]),
                            zip(ops, values[1:]), values[0])


def signs(n):
    """The operators of an n-operand sum: every fourth one a minus."""
    return ["-" if k % 4 == 3 else "+" for k in range(1, n)]


def x(k):
    return idx("x", k % 3 + 1)


X_INT = dvar_over("x", range_index(1, 3), var_type="int", lower_bound=num(0),
                  upper_bound=num(2))
POINTS = list(itertools.product(range(3), repeat=3))  # every value of x[1..3]


def coefficients(n, ops, weight=lambda k: 1):
    """The coefficient of x[1], x[2], x[3] in the chain of weight(k) * x(k)."""
    a = [0, 0, 0]
    for k in range(n):
        a[k % 3] += weight(k) * (-1 if k and ops[k - 1] == "-" else 1)
    return a


def depth(line):
    deepest = level = 0
    for c in line:
        level += (c in "([{") - (c in ")]}")
        deepest = max(deepest, level)
    return deepest


def objective_line(code):
    return next(line for line in code.splitlines() if line.startswith("model.setObjective("))


# ------------------------------------------------------------------ text --

X_REAL = dvar_over("x", range_index(1, 9))
C = param_over("c", range_index(1, 9), kind="parameter_inline_indexed",
               value=list(range(1, 10)))


def xs(n):
    return [idx("x", k + 1) for k in range(n)]


def nums(n):
    return [num(k + 1) for k in range(n)]


@pytest.mark.parametrize("terms, ops, text", [
    # up to eight operands, as they nest
    (xs(8), ["+", "-"] * 3 + ["+"],
     "(((((((x[1] + x[2]) - x[3]) + x[4]) - x[5]) + x[6]) - x[7]) + x[8])"),
    (xs(9), ["+", "-"] * 4,
     "gp.quicksum([x[1], x[2], -(x[3]), x[4], -(x[5]), x[6], -(x[7]), x[8], -(x[9])])"),
    (nums(9), ["-"] + ["+"] * 7,
     "[*itertools.accumulate([1, -(2), 3, 4, 5, 6, 7, 8, 9])][-1]"),
    (nums(8) + [idx("x", 1)], ["*"] * 8, "math.prod([1, 2, 3, 4, 5, 6, 7, 8, x[1]])"),
    # the operands of a sum may be chains of the other level, and nest
    ([binop("*", num(k + 1), idx("x", k + 1)) for k in range(9)], ["+"] * 8,
     "gp.quicksum([" + ", ".join(f"({k} * x[{k}])" for k in range(1, 10)) + "])"),
    # data read from a parameter is data: its sum stays a number
    ([idx("c", k + 1) for k in range(9)], ["+"] * 8,
     "[*itertools.accumulate([" + ", ".join(
         f"(c[{k}] if isinstance(c, dict) else c[(({k}) - 1)])" for k in range(1, 10))
     + "])][-1]"),
    # "/" is no link of a chain: a quotient nests as written
    (nums(9), ["/"] * 8, "((((((((1 / 2) / 3) / 4) / 5) / 6) / 7) / 8) / 9)"),
    ([plus(*nums(9)), num(10)], ["/"], "([*itertools.accumulate([1, 2, 3, 4, 5, 6, 7, 8, 9])][-1] / 10)"),
], ids=["eight nested", "nine over variables", "nine of data", "nine factors",
        "products in a sum", "parameter data", "quotients", "a sum over a number"])
def test_chain_text(terms, ops, text):
    code = GurobiCodeGenerator(tree([X_REAL, C], objective=chain(terms, ops)), {}).generate_code()
    assert objective_line(code) == f"model.setObjective({text}, GRB.MINIMIZE)"


# ------------------------------------------------------------ solved runs --

@pytest.mark.parametrize("n", [9, 250, 600, 10**5])
def test_written_out_sums_solve_to_the_enumerated_optimum(n):
    # maximize x[1] + x[2] + x[3] + x[1] - x[2] + ... (n terms)
    # subject to 1*x[1] + 2*x[2] + 3*x[3] + 4*x[1] + ... (up to 600 terms)
    #            <= a fifth of the weights at x = 2
    ops, m = signs(n), min(n, 600)
    weight = lambda k: k % 5 + 1  # noqa: E731
    row = chain([binop("*", num(weight(k)), x(k)) for k in range(m)], ["+"] * (m - 1))
    cap = sum(weight(k) for k in range(m)) * 2 // 5
    t = tree([X_INT], [cons("<=", row, num(cap))], chain([x(k) for k in range(n)], ops),
             "maximize")
    a, w = coefficients(n, ops), coefficients(m, ["+"] * (m - 1), weight)
    best = max(sum(ai * v for ai, v in zip(a, p)) for p in POINTS
               if sum(wi * v for wi, v in zip(w, p)) <= cap)
    out, code, _ = solve(t)
    assert out["status"] == "OPTIMAL" and out["objective_value"] == pytest.approx(best)
    # the brackets stay as deep as one term's, whatever the length
    assert max(depth(line) for line in code.splitlines()) <= 6


def data_sum(values, ops):
    return chain([num(v) for v in values], ops)


@pytest.mark.parametrize("values, ops", [
    ([0.1, 0.2, 0.3, 1e16, 1.0, -1e16, 0.7, 2.5, 1e-9], ["+", "+", "+", "+", "-", "+", "-", "+"]),
    ([0.1 * k for k in range(3 * 10**4)], signs(3 * 10**4)),
    ([1.1, 0.3, 7.0, 1e-3, 3.7, 0.9, 1.25, 2.0, 1e10], ["*"] * 8),
], ids=["nine floats", "3x10^4 floats", "nine factors"])
def test_a_chain_of_data_is_the_number_its_terms_give_left_to_right(values, ops):
    # float p = <chain>; a compensated sum would differ in the last bits
    t = tree([param("p", data_sum(values, ops))])
    ns = run_namespace(GurobiCodeGenerator(t, {}).generate_code())
    assert ns["p"] == fold(values, ops) and type(ns["p"]) is float


@pytest.mark.parametrize("n", [9, 10**5])
def test_an_integer_chain_of_data_bounds_a_loop(n):
    # maximize z subject to z <= sum(i in 1..(1 + 1 - 1 + 1 + ...)) 1: the end is an int
    ops = signs(n)
    t = tree([dvar("z", "float+")],
             [cons("<=", name("z"), total([over("i", 1, data_sum([1] * n, ops))], num(1)))],
             name("z"), "maximize")
    out, _, _ = solve(t)
    assert out["objective_value"] == fold([1] * n, ops)


def test_terms_of_every_kind_in_a_long_sum():
    # maximize sum(i in 1..3) x[i] + (2 > 1 ? x[1] : x[2]) + (x[2] >= 1) + (2 >= 1)
    #          + 3 * x[3] - x[1] + (x[1] + x[2]) - (-x[3]) + 4 - (x[3] >= 2)
    # subject to x[1] + x[2] + x[3] <= 3 (x int in 0..2)
    terms = [
        (total([over("i", 1, 3)], idx("x", "i")), lambda v: v[0] + v[1] + v[2]),
        (cond(cmp(">", num(2), num(1)), idx("x", 1), idx("x", 2)), lambda v: v[0]),
        (cmp(">=", idx("x", 2), num(1)), lambda v: int(v[1] >= 1)),
        (cmp(">=", num(2), num(1)), lambda v: 1),
        (binop("*", num(3), idx("x", 3)), lambda v: 3 * v[2]),
        (idx("x", 1), lambda v: v[0]),
        (par(plus(idx("x", 1), idx("x", 2))), lambda v: v[0] + v[1]),
        (uminus(idx("x", 3)), lambda v: -v[2]),
        (num(4), lambda v: 4),
        (cmp(">=", idx("x", 3), num(2)), lambda v: int(v[2] >= 2)),
    ]
    ops = ["+", "+", "+", "+", "-", "+", "-", "+", "-"]
    objective = chain([node for node, _ in terms], ops)
    t = tree([X_INT], [cons("<=", plus(idx("x", 1), idx("x", 2), idx("x", 3)), num(3))],
             objective, "maximize")
    best = max(fold([f(p) for _, f in terms], ops) for p in POINTS if sum(p) <= 3)
    out, code, _ = solve(t)
    assert "gp.quicksum([gp.quicksum(" in objective_line(code)
    assert out["objective_value"] == pytest.approx(best)


def test_a_long_sum_of_quadratic_terms():
    # minimize x[1]*x[1] + x[2]*x[2] + ... (ten terms: 5 x1^2 + 5 x2^2)
    # subject to x[1] + x[2] >= 2: x[1] = x[2] = 1, 10
    squares = [binop("*", idx("x", k % 2 + 1), idx("x", k % 2 + 1)) for k in range(10)]
    t = tree([dvar_over("x", range_index(1, 2))],
             [cons(">=", plus(idx("x", 1), idx("x", 2)), num(2))], plus(*squares))
    out, _, _ = solve(t)
    assert out["objective_value"] == pytest.approx(10, abs=1e-4)
    assert out["solution"]["x[1]"] == pytest.approx(1, abs=1e-3)


# A sum of 21,000 terms x[1] + x[2] + x[3] + x[1] + ... (7,000 (x[1] + x[2] + x[3]))
# in every place a sum stands, past the length at which the Python compiler
# gives up on a flat chain and past the interpreter's recursion limit.
M = 7000
S = plus(*[x(k) for k in range(3 * M)])
Y = dvar("y", "int", lower_bound=num(0), upper_bound=num(2))
ALL = plus(idx("x", 1), idx("x", 2), idx("x", 3))
TWO = data_sum([1] * (3 * M), ["+", "-"] * (3 * M // 2 - 1) + ["+"])  # 1 + 1 - 1 + ... + 1


@pytest.mark.parametrize("model, best", [
    # S >= 1 => y == 1; maximize 3 x[1] - 2 y
    (tree([X_INT, Y], [implication(cons(">=", S, num(1)), cons("==", name("y"), num(1)))],
          binop("-", binop("*", num(3), idx("x", 1)), binop("*", num(2), name("y"))),
          "maximize"), 4),
    # S != 3 M; x[1] + x[2] + x[3] <= 3; maximize x[1] + x[2] + x[3]
    (tree([X_INT], [cons("!=", S, num(3 * M)), cons("<=", ALL, num(3))], ALL, "maximize"), 2),
    # S < 2 M; maximize x[1] + x[2] + x[3]
    (tree([X_INT], [cons("<", S, num(2 * M))], ALL, "maximize"), 1),
    # dexpr d = S; x[1] + x[2] + x[3] <= 4; maximize d
    (tree([X_INT, dexpr("d", S)], [cons("<=", ALL, num(4))], name("d"), "maximize"), 4 * M),
    # forall(i in 1..3: i <= 1 + 1 - 1 + ... (= 2)) x[i] <= 0; maximize S
    (tree([X_INT], [forall([over("i", 1, 3)], cons("<=", idx("x", "i"), num(0)),
                           where=cmp("<=", name("i"), TWO))], S, "maximize"), 2 * M),
    # forall(i in 1..1) row[i]: S <= 3 M; maximize x[1] + x[2] + x[3]
    (tree([X_INT], [forall([over("i", 1, 1)],
                           dict(cons("<=", S, num(3 * M)),
                                label_template={"name": "row", "iterators": ["i"]}))],
          ALL, "maximize"), 3),
    # y <= (S >= 1) + 0; maximize 2 y - S / M
    (tree([X_INT, Y], [cons("<=", name("y"), binop("+", cmp(">=", S, num(1)), num(0)))],
          binop("-", binop("*", num(2), name("y")), binop("/", S, num(M))), "maximize"), 1),
    # range R = 1..(1 + 1 - 1 + ... (= 2)); forall(i in R) x[i] <= 0; maximize S
    (tree([range_decl("R", num(1), TWO), X_INT],
          [forall([it("i", named_range("R"))], cons("<=", idx("x", "i"), num(0)))], S,
          "maximize"), 2 * M),
    # x[1 + 1 - 1 + ... (= 2)] <= 0; maximize S
    (tree([X_INT], [cons("<=", idx("x", TWO), num(0))], S, "maximize"), 4 * M),
], ids=["implication", "not equal", "strict", "decision expression", "filter",
        "labelled row", "comparison as a number", "range bound", "index"])
def test_a_long_sum_in_every_place(model, best):
    out, _, _ = solve(model)
    assert out["status"] == "OPTIMAL" and out["objective_value"] == pytest.approx(best)


# ------------------------------------------------------------- refusals --

@pytest.mark.parametrize("terms, error, message", [
    (xs(9) + [string("a")], TypeError,
     "Decision variable 'x' is combined with the string 'a' by '+'; decision variables take "
     "numbers only"),
    (nums(9) + [string("a")], TypeError,
     "The number 1 is combined with the string 'a' by '+'; arithmetic takes numbers only"),
])
def test_a_string_in_a_long_sum_is_refused(terms, error, message):
    t = tree([X_REAL], objective=chain(terms, ["+"] * (len(terms) - 1)))
    with pytest.raises(error) as e:
        GurobiCodeGenerator(t, {}).generate_code()
    assert str(e.value) == message


def cyclic(length):
    """A chain whose left spine comes back to its head after `length` links."""
    links = [binop("+", None, num(1)) for _ in range(length)]
    for a, b in zip(links, links[1:] + links[:1]):
        a["left"] = b
    return links[0]


@pytest.mark.parametrize("length", [1, 3])
@pytest.mark.parametrize("walk", [
    lambda g, e: g._traverse_expression(e, {}),
    lambda g, e: GurobiCodeGenerator(tree([dvar("x")], [cons("!=", e, name("x"))]),
                                     {}).generate_code(),
    lambda g, e: g._linear_bounds_safe(e),
    lambda g, e: g._expr_depends_on_decision_var(e),
    lambda g, e: g._emit_index_condition(e, {}),
], ids=["translation", "a row", "bounds", "dependency", "filter"])
def test_a_chain_that_comes_back_to_itself_raises_recursion_error(walk, length):
    g = GurobiCodeGenerator(tree([dvar("x")]), {})
    with pytest.raises(RecursionError):
        walk(g, cyclic(length))
