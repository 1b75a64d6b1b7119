"""Boolean linearisation of constraint sides (and, or, not over comparisons
and literals), and the comparison forms that rest on reification, solved
under gurobipy to optima found by enumeration."""

import itertools

import pytest

from gurobi_run import solve
from harness import generator, new_lines
from nodes import and_, binop, cons, dvar, lit, name, not_, num, or_, par, param, tree

x, y, z, b = name("x"), name("y"), name("z"), name("b")
DECLS = [dvar("x", "int+"), dvar("y", "int+"), dvar("b", "boolean"), param("p", 3)]


def gen(decls=DECLS):
    return generator(decls)


def linearise(g, node, prefix="c0", scope=None):
    return new_lines(g, g._boolean_expr_to_binary_expr, node, {} if scope is None else scope,
                     prefix)


@pytest.mark.parametrize("node, expected", [
    (par(lit(True)), True), (par(par(binop(">", x, num(1)))), True),
    (not_(x), True), (and_(x, y), True), (or_(x, y), True), (cons("!=", x, y), True),
    (x, False), (binop("*", x, y), False), ([lit(True)], False), (None, False),
    ({"type": "binop", "op": "=>"}, False),
])
def test_is_boolean_expr_node(node, expected):
    assert gen()._is_boolean_expr_node(node) is expected


@pytest.mark.parametrize("value, text", [(True, "1"), (1, "1"), (False, "0"), (0, "0"),
                                         ("", "0"), (None, "0")])
def test_literals_append_nothing(value, text):
    g = gen()
    node = {"type": "boolean_literal"} if value is None else lit(value)
    assert linearise(g, par(node)) == (text, [])
    assert not hasattr(g, "_bool_aux_counter")


def test_and_of_two_comparisons():
    g = gen()
    text, lines = linearise(g, and_(binop(">=", x, num(2)), binop("<=", y, num(3))))
    assert text == "_and_bool_1"
    assert lines[0] == "_cmp_expr_1 = model.addVar(vtype=GRB.BINARY, name='~_cmp_expr_1')"
    assert lines.index("_cmp_expr_2 = model.addVar(vtype=GRB.BINARY, name='~_cmp_expr_2')") > 0
    assert lines[-4:] == [
        "_and_bool_1 = model.addVar(vtype=GRB.BINARY, name='~_and_bool_1_c0')",
        "model.addConstr(_and_bool_1 <= _cmp_expr_1, name='c0_and_l')",
        "model.addConstr(_and_bool_1 <= _cmp_expr_2, name='c0_and_r')",
        "model.addConstr(_and_bool_1 >= _cmp_expr_1 + _cmp_expr_2 - 1, name='c0_and_link')",
    ]


def test_or_not_nesting_order_label_and_shared_counter():
    g = gen()
    g._bool_aux_counter = 1  # an implication made the first auxiliary
    g._active_label_name_expr = "'L'"
    text, lines = linearise(g, not_(or_(lit(True), binop(">=", name("p"), num(5)))))
    assert text == "_not_bool_3"
    assert lines == [
        "_or_bool_2 = model.addVar(vtype=GRB.BINARY, name='~_or_bool_2_c0')",
        "model.addConstr(_or_bool_2 >= 1, name=('L' + '_or_l'))",
        "model.addConstr(_or_bool_2 >= (1 if ((p >= 5)) else 0), name=('L' + '_or_r'))",
        "model.addConstr(_or_bool_2 <= 1 + (1 if ((p >= 5)) else 0), name=('L' + '_or_link'))",
        "_not_bool_3 = model.addVar(vtype=GRB.BINARY, name='~_not_bool_3_c0')",
        "model.addConstr(_not_bool_3 + _or_bool_2 == 1, name=('L' + '_not'))",
    ]


def test_in_a_forall_body_the_auxiliary_has_a_solver_name_of_its_own():
    g = gen()
    g._materialized_loop_depth = 1
    _, lines = linearise(g, not_(lit(True)), prefix="c0_i")
    assert lines == ["_not_bool_1 = model.addVar(vtype=GRB.BINARY, name='~_not_bool_1_c0_i')",
                     "model.addConstr(_not_bool_1 + 1 == 1, name='c0_i_not')"]


def test_solver_name_is_a_safe_literal():
    g = gen()
    assert g._new_boolean_aux("and", "c'0") == "_and_bool_1"
    assert g.gurobi_code_lines == [
        "_and_bool_1 = model.addVar(vtype=GRB.BINARY, name=\"~_and_bool_1_c'0\")"]
    with pytest.raises(ValueError, match="Invalid name"):
        g._new_boolean_aux("a b", "c0")


@pytest.mark.parametrize("node, error, message", [
    ([1], ValueError, r"Unsupported boolean expression node: \[1\]"),
    (binop("+", x, y), ValueError, "Unsupported boolean expression type for Gurobi constraint: binop"),
    ({"value": 1}, ValueError, "Unsupported boolean expression type for Gurobi constraint: None"),
    ({"type": "not"}, KeyError, "value"),
    ({"type": "and", "left": lit(True)}, KeyError, "right"),
])
def test_errors(node, error, message):
    with pytest.raises(error, match=message):
        linearise(gen(), node)


def test_deep_nesting_raises_recursion_error():
    node = lit(True)
    for _ in range(100000):
        node = not_(node)
    with pytest.raises(RecursionError):
        linearise(gen(), node)


# --------------------------------------------------------------- real runs --

def outcome(decls, objective, constraints, sense="minimize"):
    return solve(tree(decls, constraints, objective, sense)).out


def best(domains, value, feasible, pick=min):
    return pick(value(*v) for v in itertools.product(*domains) if feasible(*v))


def caps(*pairs):
    return [cons("<=", name(v), num(u)) for v, u in pairs]


R6 = range(7)  # 0..6


@pytest.mark.parametrize("bounded", [True, False])
@pytest.mark.parametrize("op, truth", [
    (">=", lambda x: x >= 5), ("<=", lambda x: x <= 5), ("==", lambda x: x == 5),
    (">", lambda x: x > 5), ("<", lambda x: x < 5),
])
@pytest.mark.parametrize("sense", ["minimize", "maximize"])
def test_binary_tied_to_a_comparison(op, truth, sense, bounded):
    # b == (x op 5), objective x - 7 b (either sense) over x in 0..6; without
    # the cap the rows take the indicator form (x is int+ with no bound)
    decls = [dvar("x", "int+"), dvar("b", "boolean")]
    constraints = [cons("==", b, binop(op, x, num(5)))]
    constraints += caps(("x", 6)) if bounded else [cons(">=", num(6), x)]
    out = outcome(decls, binop("-", x, binop("*", num(7), b)), constraints, sense)
    pick = min if sense == "minimize" else max
    expected = best([R6, (0, 1)], lambda x, b: x - 7 * b, lambda x, b: b == truth(x), pick)
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(expected)


def test_binary_zero_forces_the_sides_apart():
    # x == 5 is fixed, so b == (x == 5) must be 1 even though b is minimised
    decls = [dvar("x", "int+"), dvar("b", "boolean")]
    out = outcome(decls, b, [cons("==", x, num(5)), cons("==", b, binop("==", x, num(5)))])
    assert out["solution"]["b"] == pytest.approx(1)


@pytest.mark.parametrize("bounded", [True, False])
def test_variable_at_its_bound_while_reified(bounded):
    # maximise x + b with b == (x >= 5) and x <= 10: x = 10 must stay feasible
    decls = [dvar("x", "float+"), dvar("b", "boolean")]
    constraints = [cons("==", b, binop(">=", x, num(5)))]
    constraints += caps(("x", 10)) if bounded else [cons("<=", binop("+", x, num(0)), num(10))]
    out = outcome(decls, binop("+", x, b), constraints, "maximize")
    assert out["objective_value"] == pytest.approx(11)
    assert out["solution"]["x"] == pytest.approx(10)


@pytest.mark.parametrize("side, literal, truth", [
    (and_(binop(">=", x, num(2)), binop("<=", y, num(3))), True,
     lambda x, y: x >= 2 and y <= 3),
    (or_(binop(">=", x, num(4)), binop(">=", y, num(5))), True, lambda x, y: x >= 4 or y >= 5),
    (not_(and_(binop("<=", x, num(1)), binop("<=", y, num(1)))), True,
     lambda x, y: not (x <= 1 and y <= 1)),
    (and_(binop(">=", x, num(2)), binop("<=", y, num(3))), False,
     lambda x, y: not (x >= 2 and y <= 3)),
    (par(binop("==", binop("+", x, y), num(3))), False, lambda x, y: x + y != 3),
])
@pytest.mark.parametrize("bounded", [True, False])
@pytest.mark.parametrize("sense", ["minimize", "maximize"])
def test_boolean_sides_solve(side, literal, truth, bounded, sense):
    # (side) == literal, objective 3x - 2y (either sense), x and y in 0..6
    decls = [dvar("x", "int+"), dvar("y", "int+")]
    constraints = [cons("==", side, lit(literal))]
    constraints += caps(("x", 6), ("y", 6)) if bounded else [
        cons(">=", num(6), x), cons(">=", num(6), y)]
    objective = binop("-", binop("*", num(3), x), binop("*", num(2), y))
    out = outcome(decls, objective, constraints, sense)
    pick = min if sense == "minimize" else max
    assert out["objective_value"] == pytest.approx(
        best([R6, R6], lambda x, y: 3 * x - 2 * y, truth, pick))


def test_pairwise_different_unbounded_integers():
    # x != y, y != z, x != z over int+ with no upper bound, as boolean sides:
    # the smallest sum of three distinct non-negative integers is 3
    decls = [dvar("x", "int+"), dvar("y", "int+"), dvar("z", "int+")]
    constraints = [cons("==", and_(binop("!=", x, y), binop("!=", y, z)), lit(True)),
                   cons("==", par(binop("!=", x, z)), lit(True))]
    out = outcome(decls, binop("+", binop("+", x, y), z), constraints)
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(3)
