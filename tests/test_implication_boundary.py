"""Every encoding of an implication checked by table under gurobipy: the
variables are fixed at differences on both sides of each comparison's
boundary and exactly on it, and the rows must admit exactly the points at
which the implication holds (for some value of the auxiliary binaries).

The big-M tables bound the variables through the harvest tables (x in
[0, 10], y in [0, 6]); the indicator tables leave them unbounded, so that
no finite M is known. Between continuous sides (margin EPS) no M that the
bounds give is small enough for the margin to survive the integrality
tolerance, so their rows are indicator constraints either way."""

import itertools

import pytest
from gurobipy import GRB

from zemlo.mipwright import GurobiCodeGenerator

from gurobi_run import rows_admit
from harness import generator
from nodes import and_, cmp, cons, dvar, implication, lit, name, num, par, param

EPS = 1e-05
OPS = (">=", ">", "<=", "<", "==")
TRUTH = {">=": lambda d: d >= 0, ">": lambda d: d > 0, "<=": lambda d: d <= 0,
         "<": lambda d: d < 0, "==": lambda d: d == 0}
BOUNDED = ({"x": 0.0, "y": 0.0, "z": 0.0}, {"x": 10.0, "y": 6.0, "z": 6.0})


def lines_of(decls, node, bounded, prefix="c0", scope=None):
    g = generator(decls, lbs=BOUNDED[0] if bounded else None, ubs=BOUNDED[1] if bounded else None)
    g._constraint_implication_constraint(node, prefix, {} if scope is None else scope)
    return g.gurobi_code_lines


KINDS = {"float": ("float", GRB.CONTINUOUS, EPS), "int": ("int", GRB.INTEGER, 1)}


def points(margin, span):
    return (-span, -margin, 0.0, margin, span)


# ------------------------------------------------------------ flag form --

@pytest.mark.parametrize("form", ["big-M", "indicator"])
@pytest.mark.parametrize("kind", ["float", "int"])
@pytest.mark.parametrize("ant_op, cons_op",
                         [(op, ">=") for op in OPS] + [(">=", op) for op in OPS if op != ">="])
def test_flag_form_admits_exactly_the_implication(ant_op, cons_op, kind, form):
    var_type, vtype, margin = KINDS[kind]
    if form == "big-M":
        var_type += "+"
    decls = [dvar("x", var_type), dvar("y", var_type)]
    node = implication(cons(ant_op, name("x"), num(5)), cons(cons_op, name("y"), num(3)))
    lines = lines_of(decls, node, bounded=form == "big-M")
    text = "\n".join(lines)
    assert lines[0].startswith("implication_flag_c0 = model.addVar(")
    assert "1000000.0" not in text
    assert any(ln.startswith("model.addGenConstrIndicator(implication_flag_c0, 1,") and "y" in ln
               for ln in lines) == (form == "indicator" or kind == "float")
    for dx, dy in itertools.product(points(margin, 5.0), points(margin, 3.0)):
        holds = not TRUTH[ant_op](dx) or TRUTH[cons_op](dy)
        got = rows_admit(lines, {"x": (5 + dx, vtype), "y": (3 + dy, vtype)})
        assert got == holds, (dx, dy)


def test_flag_form_big_M_rows_have_room_for_the_margin():
    # x - 5 in [-5, 5]: M is the span plus room for the margin 1 of integer sides
    decls = [dvar("x", "int+"), dvar("y", "int+")]
    node = implication(cons("==", name("x"), num(5)), cons(">", name("y"), num(3)))
    assert lines_of(decls, node, bounded=True) == [
        "implication_flag_c0 = model.addVar(vtype=GRB.BINARY, name='~implication_flag_c0')"
        "  # 1 if antecedent true",
        "model.addConstr((x - 5) <= 1e-06 + 6.0 * (1 - implication_flag_c0), name='c0_ant_eq1')",
        "model.addConstr(-(x - 5) <= 1e-06 + 6.0 * (1 - implication_flag_c0), name='c0_ant_eq2')",
        "model.addConstr((x - 5) >= -1e-06 - 6.0 * (1 - implication_flag_c0), name='c0_ant_eq3')",
        "model.addConstr(-(x - 5) >= -1e-06 - 6.0 * (1 - implication_flag_c0), name='c0_ant_eq4')",
        "implication_flag_c0_side = model.addVar(vtype=GRB.BINARY, name='~implication_flag_c0_side')",
        "model.addConstr((x - 5) >= 1 - 6.0 * (1 - implication_flag_c0_side) - 6.0 * "
        "implication_flag_c0, name='c0_ant_neq1')",
        "model.addConstr(-(x - 5) >= 1 - 6.0 * implication_flag_c0_side - 6.0 * "
        "implication_flag_c0, name='c0_ant_neq2')",
        "model.addConstr(y - 3 >= 1 - 4.0 * (1 - implication_flag_c0), name='c0_cons_gt')",
    ]


@pytest.mark.parametrize("ub, form", [(10002.0, "big-M"), (10003.0, "indicator"),
                                      (1e6, "indicator")])
def test_M_above_the_limit_gives_indicator_rows(ub, form):
    # |y - 3| + 1 is at most 1e4 for y <= 10002 (integer sides, margin 1)
    g = GurobiCodeGenerator({"declarations": [dvar("x"), dvar("y", "int+")]}, None)
    g.gurobi_var_map.update(x="x", y="y")
    g._collected_lbs, g._collected_ubs = {}, {"y": ub}
    g._constraint_implication_constraint(
        implication(cons(">=", name("x"), num(5)), cons("<=", name("y"), num(3))), "c0", {})
    last = g.gurobi_code_lines[-1]
    assert last.startswith("model.addGenConstrIndicator(") == (form == "indicator")
    assert "1000000.0" not in last


def test_data_consequent_is_the_truth_of_the_program():
    # p >= 3 over data alone: the flag may be 1 only where it holds
    decls = [dvar("x", "float"), param("p", 0)]
    node = implication(cons(">=", name("x"), num(5)), cons(">=", name("p"), num(3)))
    lines = lines_of(decls, node, bounded=False)
    assert lines[-1] == ("model.addConstr(implication_flag_c0 <= (1 if ((p >= 3)) else 0), "
                         "name='c0_cons_ge')")
    for dx, p in itertools.product(points(EPS, 5.0), (2, 3, 4)):
        holds = not TRUTH[">="](dx) or p >= 3
        assert rows_admit(lines, {"x": (5 + dx, GRB.CONTINUOUS)}, data={"p": p}) == holds


# ------------------------------------------------------ indicator forms --

@pytest.mark.parametrize("kind", ["float", "int"])
@pytest.mark.parametrize("antecedent, active", [
    (cons("==", name("b"), num(1)), 1),
    (cons("==", name("b"), num(0)), 0),
    (cons("==", name("b"), lit(True)), 1),
    (cons(">=", name("b"), num(1)), 1),
    (cons("<=", name("b"), num(0)), 0),
])
@pytest.mark.parametrize("cons_op", OPS)
def test_binary_antecedent_indicator(antecedent, active, cons_op, kind):
    var_type, vtype, margin = KINDS[kind]
    decls = [dvar("b", "boolean"), dvar("y", var_type)]
    lines = lines_of(decls, implication(antecedent, cons(cons_op, name("y"), num(3))), False)
    assert len(lines) == (4 if cons_op == "==" else 1)
    assert all(ln.startswith(f"model.addGenConstrIndicator(b, {active}, ") for ln in lines)
    for b, dy in itertools.product((0, 1), points(margin, 3.0)):
        holds = b != active or TRUTH[cons_op](dy)
        assert rows_admit(lines, {"b": (b, GRB.BINARY), "y": (3 + dy, vtype)}) == holds, (b, dy)


@pytest.mark.parametrize("kind", ["float", "int"])
@pytest.mark.parametrize("ant_op, suffix", [(">", "_indicator_contra"), (">=", "_indicator_contra_ge")])
def test_contrapositive_indicator(ant_op, suffix, kind):
    var_type, vtype, margin = KINDS[kind]
    decls = [dvar("b", "boolean"), dvar("x", var_type)]
    node = implication(cons(ant_op, name("x"), num(5)), cons("==", name("b"), num(1)))
    lines = lines_of(decls, node, False)
    assert len(lines) == 1 and lines[0].endswith(f"name='c0{suffix}')")
    for b, dx in itertools.product((0, 1), points(margin, 5.0)):
        holds = not TRUTH[ant_op](dx) or b == 1
        assert rows_admit(lines, {"b": (b, GRB.BINARY), "x": (5 + dx, vtype)}) == holds, (b, dx)


@pytest.mark.parametrize("rhs", [name("p"), par(num(1))])
def test_binary_compared_with_no_constant_takes_the_flag_form(rhs):
    # b == p: the indicator value would not follow p
    decls = [dvar("b", "boolean"), dvar("y", "float"), param("p", 0)]
    lines = lines_of(decls, implication(cons("==", name("b"), rhs), cons(">=", name("y"), num(3))),
                     False)
    assert lines[0].startswith("implication_flag_c0 = ")
    if rhs["type"] == "name":
        for b, p, dy in itertools.product((0, 1), (0, 1), points(EPS, 3.0)):
            holds = b != p or dy >= 0
            got = rows_admit(lines, {"b": (b, GRB.BINARY), "y": (3 + dy, GRB.CONTINUOUS)},
                         data={"p": p})
            assert got == holds, (b, p, dy)


# ------------------------------------------------------ logical sides --

@pytest.mark.parametrize("form", ["big-M", "indicator"])
@pytest.mark.parametrize("kind", ["float", "int"])
@pytest.mark.parametrize("op", OPS)
def test_bound_comparison_is_one_exactly_when_it_holds(op, kind, form):
    # not (x op 5) => y >= 0: the comparison's binary is cmp_b1_c0
    var_type, vtype, margin = KINDS[kind]
    decls = [dvar("x", var_type + ("+" if form == "big-M" else "")), dvar("y", "float")]
    node = implication({"type": "not", "value": cmp(op, name("x"), num(5))},
                       cons(">=", name("y"), num(0)))
    lines = lines_of(decls, node, bounded=form == "big-M")
    assert ("model.addGenConstrIndicator(cmp_b1_c0" in "\n".join(lines)) == (
        form == "indicator" or kind == "float")
    for dx, v in itertools.product(points(margin, 5.0), (0, 1)):
        fix = lambda ns: ns["model"].addConstr(ns["cmp_b1_c0"] == v)  # noqa: E731
        got = rows_admit(lines, {"x": (5 + dx, vtype), "y": (0.0, GRB.CONTINUOUS)}, after=fix)
        assert got == (v == int(TRUTH[op](dx))), (dx, v)


@pytest.mark.parametrize("op", OPS)
def test_comparison_between_data_is_bound_to_its_truth(op):
    decls = [dvar("x", "float"), param("p", 0)]
    node = implication({"type": "and", "left": cmp(">=", name("x"), num(0)),
                        "right": cons(op, name("p"), num(5))}, cons(">=", name("x"), num(0)))
    lines = lines_of(decls, node, bounded=False)
    assert f"cmp_b2_c0 == (1 if ((p {op} 5)) else 0)" in "\n".join(lines)
    for p, v in itertools.product((4, 5, 6), (0, 1)):
        fix = lambda ns: ns["model"].addConstr(ns["cmp_b2_c0"] == v)  # noqa: E731
        got = rows_admit(lines, {"x": (1.0, GRB.CONTINUOUS)}, data={"p": p}, after=fix)
        assert got == (v == int(TRUTH[op](p - 5))), (p, v)


def conj(*parts):
    """parts[0] and parts[1] and ..., grouped to the left"""
    node = parts[0]
    for p in parts[1:]:
        node = and_(node, p)
    return node


@pytest.mark.parametrize("form", ["big-M", "indicator"])
def test_conjunction_implies_equality(form):
    # (x >= 1 and y <= 2) => z == 3, at x = 1 and y = 2 included
    kind = "float+" if form == "big-M" else "float"
    decls = [dvar("x", kind), dvar("y", kind), dvar("z", kind)]
    node = implication(par(conj(cmp(">=", name("x"), num(1)), cmp("<=", name("y"), num(2)))),
                       cons("==", name("z"), num(3)))
    lines = lines_of(decls, node, bounded=form == "big-M")
    assert lines[-1] == "model.addConstr(and_b3_c0 <= cmp_b4_c0, name='c0_impl_bin')"
    near = (-EPS, 0.0, EPS)
    for dx, dy, dz in itertools.product(near, near, near):
        holds = not (dx >= 0 and dy <= 0) or dz == 0
        fixed = {"x": (1 + dx, GRB.CONTINUOUS), "y": (2 + dy, GRB.CONTINUOUS),
                 "z": (3 + dz, GRB.CONTINUOUS)}
        assert rows_admit(lines, fixed) == holds, (dx, dy, dz)


NEGATED_SIDES = [
    ("comparison", lambda: cons("==", cmp(">=", name("x"), num(5)), lit(False)),
     lambda dx, dy: dx < 0),
    ("parenthesised comparison", lambda: cons("==", par(cmp(">=", name("x"), num(5))), lit(False)),
     lambda dx, dy: dx < 0),
    ("combination", lambda: cons("==", par(conj(cmp(">=", name("x"), num(5)),
                                                cmp("<=", name("y"), num(3)))), lit(False)),
     lambda dx, dy: not (dx >= 0 and dy <= 0)),
    ("combination with true", lambda: cons("==", par(conj(cmp(">=", name("x"), num(5)),
                                                          cmp("<=", name("y"), num(3)))), lit(True)),
     lambda dx, dy: dx >= 0 and dy <= 0),
]


@pytest.mark.parametrize("label, side, truth", NEGATED_SIDES, ids=[c[0] for c in NEGATED_SIDES])
@pytest.mark.parametrize("place", ["antecedent", "consequent"])
def test_side_compared_with_a_literal(label, side, truth, place):
    # X == false is not X; the other side is w >= 1
    decls = [dvar("x", "float+"), dvar("y", "float+"), dvar("w", "float+")]
    other = cons(">=", name("w"), num(1))
    node = implication(side(), other) if place == "antecedent" else implication(other, side())
    lines = lines_of(decls, node, bounded=True)
    for dx, dy, w in itertools.product((-1.0, -EPS, 0.0, 1.0), (-1.0, 0.0, EPS), (0.0, 1.0)):
        side_true, other_true = truth(dx, dy), w >= 1
        holds = (not side_true or other_true) if place == "antecedent" else (
            not other_true or side_true)
        fixed = {"x": (5 + dx, GRB.CONTINUOUS), "y": (3 + dy, GRB.CONTINUOUS),
                 "w": (w, GRB.CONTINUOUS)}
        assert rows_admit(lines, fixed) == holds, (dx, dy, w)


# --------------------------------------------- antecedents over data --

@pytest.mark.parametrize("antecedent, condition, truth", [
    (cons(">", name("p"), num(0)), "if (p > 0):", lambda p: p > 0),
    (par(cons("!=", name("p"), num(0))), "if ((p != 0)):", lambda p: p != 0),
    ({"type": "not", "value": cons("<=", name("p"), num(0))}, "if (not ((p <= 0))):",
     lambda p: p > 0),
    (lit(True), "if True:", lambda p: True),
    (lit(False), "if False:", lambda p: False),
])
def test_antecedent_over_data_guards_a_plain_row(antecedent, condition, truth):
    decls = [dvar("y", "float"), param("p", 0)]
    lines = lines_of(decls, implication(antecedent, cons(">=", name("y"), num(3))), False)
    assert lines == [condition, "    model.addConstr(y >= 3, name='c0_cons_ge')"]
    for p, dy in itertools.product((-1, 0, 1), (-EPS, 0.0, EPS)):
        holds = not truth(p) or dy >= 0
        assert rows_admit(lines, {"y": (3 + dy, GRB.CONTINUOUS)}, data={"p": p}) == holds, (p, dy)


def test_antecedent_over_data_with_a_logical_consequent():
    decls = [dvar("x", "float"), dvar("y", "float"), param("p", 0)]
    node = implication(cons(">", name("p"), num(0)),
                       {"type": "or", "left": cmp(">=", name("x"), num(1)),
                        "right": cmp(">=", name("y"), num(1))})
    lines = lines_of(decls, node, False)
    assert lines[0] == "if (p > 0):" and all(ln.startswith("    ") for ln in lines[1:])
    assert lines[-1] == "    model.addConstr(or_b3_c0 == 1, name='c0_impl_bin')"
    for p, x, y in itertools.product((0, 1), (0.0, 1.0), (0.0, 1.0)):
        holds = p <= 0 or x >= 1 or y >= 1
        fixed = {"x": (x, GRB.CONTINUOUS), "y": (y, GRB.CONTINUOUS)}
        assert rows_admit(lines, fixed, data={"p": p}) == holds
