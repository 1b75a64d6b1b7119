"""The rows that tie a binary to the truth of one comparison: their text, the
size of their big M, the indicator form where no finite M is known, and a
boundary table checked under gurobipy with the sides and the binary fixed."""

import ast

import pytest
from gurobipy import GRB

from zemlo.mipwright import GurobiCodeGenerator

from gurobi_run import rows_admit
from harness import generator
from nodes import dvar, name, num, param, set_decl, total, typed_set

EPS = 1e-05
OPS = (">=", ">", "<=", "<", "==", "!=")


def gen(*decls, cls=GurobiCodeGenerator, lbs=None, ubs=None):
    return generator(decls, cls=cls, lbs=lbs, ubs=ubs)


def reify(g, op, aux="_cmp_expr_1", left=None, right=None, lt="x", rt="5"):
    left = name("x") if left is None else left
    right = num(5) if right is None else right
    return g._emit_reify_comparison(left, right, lt, rt, op, aux).split("\n")


@pytest.fixture
def x_0_10():
    """x declared int+ with the harvested upper bound 10: x in [0, 10], the
    margin 1."""
    return gen(dvar("x", "int+"), ubs={"x": 10.0})


def test_ge_rows_leave_room_for_the_margin(x_0_10):
    # x - 5 lies in [-5, 5]: M is that span plus room for the margin.
    assert reify(x_0_10, ">=") == [
        "# Reify (x >= 5) -> _cmp_expr_1 with M=6.0",
        "model.addConstr(x - 5 >= 0 - 6.0 * (1 - _cmp_expr_1), name='aux_reify_ge1__cmp_expr_1' )",
        "model.addConstr(x - 5 <= -1 + 6.0 * _cmp_expr_1, name='aux_reify_ge2__cmp_expr_1' )",
    ]


def test_rows_of_each_operator(x_0_10):
    rows = {op: reify(x_0_10, op)[1:] for op in OPS}
    assert rows[">"] == [
        "model.addConstr(x - 5 >= 1 - 6.0 * (1 - _cmp_expr_1), name='aux_reify_gt1__cmp_expr_1' )",
        "model.addConstr(x - 5 <= 0 + 6.0 * _cmp_expr_1, name='aux_reify_gt2__cmp_expr_1' )"]
    assert rows["<="] == [
        "model.addConstr(x - 5 <= 0 + 6.0 * (1 - _cmp_expr_1), name='aux_reify_le1__cmp_expr_1' )",
        "model.addConstr(x - 5 >= 1 - 6.0 * _cmp_expr_1, name='aux_reify_le2__cmp_expr_1' )"]
    assert rows["<"] == [
        "model.addConstr(x - 5 <= -1 + 6.0 * (1 - _cmp_expr_1), name='aux_reify_lt1__cmp_expr_1' )",
        "model.addConstr(x - 5 >= 0 - 6.0 * _cmp_expr_1, name='aux_reify_lt2__cmp_expr_1' )"]
    assert rows["=="] == [
        "model.addConstr(x - 5 <= 1e-06 + 6.0 * (1 - _cmp_expr_1), name='aux_reify_eq1__cmp_expr_1' )",
        "model.addConstr(5 - x <= 1e-06 + 6.0 * (1 - _cmp_expr_1), name='aux_reify_eq2__cmp_expr_1' )",
        "model.addConstr(x - 5 >= -1e-06 - 6.0 * (1 - _cmp_expr_1), name='aux_reify_eq3__cmp_expr_1' )",
        "model.addConstr(5 - x >= -1e-06 - 6.0 * (1 - _cmp_expr_1), name='aux_reify_eq4__cmp_expr_1' )",
        "_cmp_expr_1_eq_side = model.addVar(vtype=GRB.BINARY, name='~_cmp_expr_1_eq_side')",
        "model.addConstr(x - 5 >= 1 - 6.0 * (1 - _cmp_expr_1_eq_side) - 6.0 * _cmp_expr_1, "
        "name='aux_reify_eq_neq1__cmp_expr_1' )",
        "model.addConstr(5 - x >= 1 - 6.0 * _cmp_expr_1_eq_side - 6.0 * _cmp_expr_1, "
        "name='aux_reify_eq_neq2__cmp_expr_1' )"]
    assert rows["!="] == [
        "_cmp_expr_1_neq_side = model.addVar(vtype=GRB.BINARY, name='~_cmp_expr_1_neq_side')",
        "model.addConstr(x - 5 >= 1 - 6.0 * (1 - _cmp_expr_1_neq_side) - 6.0 * (1 - _cmp_expr_1), "
        "name='aux_reify_neq1__cmp_expr_1' )",
        "model.addConstr(5 - x >= 1 - 6.0 * _cmp_expr_1_neq_side - 6.0 * (1 - _cmp_expr_1), "
        "name='aux_reify_neq2__cmp_expr_1' )",
        "model.addConstr(x - 5 <= 1e-06 + 6.0 * _cmp_expr_1, name='aux_reify_neq_eq1__cmp_expr_1' )",
        "model.addConstr(5 - x <= 1e-06 + 6.0 * _cmp_expr_1, name='aux_reify_neq_eq2__cmp_expr_1' )"]


@pytest.mark.parametrize("op", [" >=", "=>", None, "x\nimport os"])
def test_other_operators_fix_the_binary_at_zero(x_0_10, op):
    lines = reify(x_0_10, op)
    assert lines == [f"# Reify (x {op!r} 5) -> _cmp_expr_1 with M=6.0",
                     "model.addConstr(_cmp_expr_1 == 0, name='aux_reify_unk__cmp_expr_1' )"]


@pytest.mark.parametrize("lbounds, rbounds, form", [
    ((3.0, 3.0), (3.0, 3.0), "M=1.0"),     # equal constant sides: no 1e-9 floor
    ((0.0, 1.0), (0.0, 0.0), "M=2.0"),     # a bound of 0.0 counts as present
    ((-2.0, 4.0), (1.0, 1.0), "M=4.0"),
    # an infinite bound gives no finite M: the rows are indicators
    ((0.0, float("inf")), (0.0, 0.0), "indicator constraints"),
])
def test_size_of_M(lbounds, rbounds, form):
    # l and r (integers: the margin 1) take the bounds the harvest recorded
    # for them
    g = gen(dvar("l", "int"), dvar("r", "int"), lbs={"l": lbounds[0], "r": rbounds[0]},
            ubs={"l": lbounds[1], "r": rbounds[1]})
    head = g._emit_reify_comparison(name("l"), name("r"), "l", "r", ">", "b").split("\n")[0]
    assert head == f"# Reify (l > r) -> b with {form}"


def test_label_in_force_names_every_row(x_0_10):
    x_0_10._active_label_name_expr = "'cap'"
    lines = reify(x_0_10, "!=")
    assert [ln.rsplit("name=", 1)[1] for ln in lines[2:]] == [
        f"('cap' + '_reify_{s}__cmp_expr_1') )" for s in ("neq1", "neq2", "neq_eq1", "neq_eq2")]


def test_text_builder_appends_nothing_and_repeats(x_0_10):
    first = x_0_10._emit_reify_comparison(name("x"), num(5), "x", "5", "==", "a")
    assert x_0_10._emit_reify_comparison(name("x"), num(5), "x", "5", "==", "a") == first
    assert x_0_10.gurobi_code_lines == [] and not first.endswith("\n")


# ------------------------------------------------------- indicator form --

def test_no_finite_M_gives_indicator_constraints_with_the_same_names():
    g = gen(dvar("x", "float+"))  # no upper bound
    # (x is continuous: the rows are multiplied so that EPS becomes 1e-4)
    assert reify(g, ">=") == [
        "# Reify (x >= 5) -> _cmp_expr_1 with indicator constraints",
        "model.addGenConstrIndicator(_cmp_expr_1, 1, (x - 5) * 10 >= 0, "
        "name='aux_reify_ge1__cmp_expr_1' )",
        "model.addGenConstrIndicator(_cmp_expr_1, 0, (x - 5) * 10 <= -0.0001, "
        "name='aux_reify_ge2__cmp_expr_1' )",
    ]
    assert reify(gen(dvar("x", "int+")), ">=")[1:] == [
        "model.addGenConstrIndicator(_cmp_expr_1, 1, x - 5 >= 0, "
        "name='aux_reify_ge1__cmp_expr_1' )",
        "model.addGenConstrIndicator(_cmp_expr_1, 0, x - 5 <= -1, "
        "name='aux_reify_ge2__cmp_expr_1' )",
    ]
    neq = reify(g, "!=")
    assert neq[1:3] == ["_cmp_expr_1_neq_side = model.addVar(vtype=GRB.BINARY, name='~_cmp_expr_1_neq_side')",
                        "_cmp_expr_1_neq_side_neg = model.addVar(vtype=GRB.BINARY, name='~_cmp_expr_1_neq_side_neg')"]
    assert neq[-1] == ("model.addConstr(_cmp_expr_1_neq_side + _cmp_expr_1_neq_side_neg == "
                       "_cmp_expr_1, name='aux_reify_neq_link__cmp_expr_1' )")


@pytest.mark.parametrize("upper, head", [
    (9000.0, "# Reify (x >= 5) -> _cmp_expr_1 with M=8996.0"),
    # an M this large would let a binary within the integrality tolerance
    # switch its row off: the rows become indicators
    (1e6, "# Reify (x >= 5) -> _cmp_expr_1 with indicator constraints"),
])
def test_large_finite_M_gives_indicator_constraints(upper, head):
    assert reify(gen(dvar("x", "int+"), ubs={"x": upper}), ">=")[0] == head


@pytest.mark.parametrize("upper, head", [
    # x - 5 in [-0.05, 0.05]: M * 1e-5 stays below a tenth of EPS
    (5.05, "# Reify (x >= 5) -> _cmp_expr_1 with M=0.0500"),
    # an M of 5 would let the integrality tolerance lose the margin EPS
    (10.0, "# Reify (x >= 5) -> _cmp_expr_1 with indicator constraints"),
])
def test_continuous_sides_take_big_M_rows_only_for_a_small_M(upper, head):
    g = gen(dvar("x", "float+"), lbs={"x": 4.95}, ubs={"x": upper})
    assert reify(g, ">=")[0].startswith(head)


def test_without_known_bounds_rows_with_variables_are_indicators():
    # a float variable has no bounds, whether or not bounds are estimated
    g = gen(dvar("x"))
    assert reify(g, "<")[0].endswith("with indicator constraints")


def test_sides_without_decision_variables_keep_big_M_rows():
    g = gen(param("p", 3))
    lines = reify(g, ">=", left=name("p"), lt="p")
    assert lines[0] == "# Reify (p >= 5) -> _cmp_expr_1 with M=1000000.0"
    assert all(ln.startswith("model.addConstr(") for ln in lines[1:])


@pytest.mark.parametrize("aux, side, key", [
    ("_cmp_expr_3[(i,)]", "_cmp_expr_3", "(i,)"),
    ("_cmp_expr_3[(i, j)]", "_cmp_expr_3", "(i, j)"),
    ("cmp_aux_2_i", "cmp_aux_2_i", None),
    ("[weird]", "", None),
    ("9[i]", "_reify", None),
])
@pytest.mark.parametrize("finite", [True, False])
def test_side_binaries_of_keyed_auxiliaries_are_plain_names(aux, side, key, finite):
    # (each named for the solver after itself, with the entry's key where it has one)
    g = gen(dvar("x", "float+"), ubs={"x": 10.0} if finite else {})
    for op, word in (("!=", "neq"), ("==", "eq")):
        text = g._emit_reify_comparison(name("x"), num(5), "x", "5", op, aux)
        solver_name = (f"'~{side}_{word}_side'" if key is None else
                       f"('~{side}_{word}_side[' + ','.join(str(v) for v in [*{key}]) + ']')")
        assert (f"{side}_{word}_side = model.addVar(vtype=GRB.BINARY, name={solver_name})"
                in text.split("\n"))
        ast.parse(text)  # every line is a statement


@pytest.mark.parametrize("var_type, rows", [
    ("int+", ["model.addConstr(x - 5 >= 1 - 6.0 * (1 - _cmp_expr_1), name='aux_reify_gt1__cmp_expr_1' )",
              "model.addConstr(x - 5 <= 0 + 6.0 * _cmp_expr_1, name='aux_reify_gt2__cmp_expr_1' )"]),
    # continuous: no M of this size is sound for EPS
    ("float+", ["model.addGenConstrIndicator(_cmp_expr_1, 1, (x - 5) * 10 >= 0.0001, "
                "name='aux_reify_gt1__cmp_expr_1' )",
                "model.addGenConstrIndicator(_cmp_expr_1, 0, (x - 5) * 10 <= 0, "
                "name='aux_reify_gt2__cmp_expr_1' )"]),
])
def test_integer_sides_are_separated_by_one(var_type, rows):
    # an integer variable may sit 1e-5 off its value within the solver's
    # integrality tolerance, so EPS cannot separate integer sides
    assert reify(gen(dvar("x", var_type), ubs={"x": 10.0}), ">")[1:] == rows
    ind = reify(gen(dvar("x", var_type)), ">")[1]
    assert (" x - 5 >= 1," in ind) == (var_type == "int+")


def less_row(margin):
    """The first indicator row of x - r < 0 with this margin."""
    if margin == "1e-05":  # multiplied so that EPS becomes 1e-4
        return "model.addGenConstrIndicator(a, 1, (x - r) * 10 <= -0.0001, "
    return f"model.addGenConstrIndicator(a, 1, x - r <= -{margin}, "


@pytest.mark.parametrize("left, right, p, margin", [
    (dvar("x", "int"), {"type": "binop", "op": "*", "left": num(2), "right": name("x")}, 2, "1"),
    (dvar("x", "boolean"), {"type": "uminus", "value": name("x")}, 2, "1"),
    (dvar("x", "int+"), num(2.5), 2, "0.5"),
    (dvar("x", "int+"), num(0.25), 2, "0.25"),
    # a parameter counts by its values
    (dvar("x", "int+"), name("p"), 2, "1"),
    (dvar("x", "int+"), name("p"), 2.5, "0.5"),
    (dvar("x", "int+"), name("p"), [[1, 2], [3, 4.0]], "1"),
    (dvar("x", "int+"), name("p"), {"a": 1, "b": 0.5}, "0.5"),
    (dvar("x", "int+"), name("p"), "text", "1e-05"),
    (dvar("x", "int+"), {"type": "binop", "op": "/", "left": name("x"), "right": num(2)}, 2, "0.5"),
    (dvar("x", "int+"), {"type": "binop", "op": "/", "left": name("x"), "right": name("p")}, 2,
     "1e-05"),
    (dvar("x", "int"), {"type": "binop", "op": "*", "left": num(1.5), "right": name("x")}, 2,
     "0.5"),
    (dvar("x", "float"), num(2), 2, "1e-05"),
    # a grid finer than EPS is none the solver can tell apart
    (dvar("x", "int+"), num(2.000001), 2, "1e-05"),
])
def test_which_sides_lie_on_a_grid(left, right, p, margin):
    g = gen(left, param("p", p))
    text = g._emit_reify_comparison(name("x"), right, "x", "r", "<", "a")
    assert text.split("\n")[1].startswith(less_row(margin))


@pytest.mark.parametrize("var, margin", [
    ("i", "1"),        # over a range
    ("s", "1"),        # over a declared set of integers
    ("t", "0.5"),      # over a set holding halves
    ("u", "1e-05"),    # over a set that is not declared
])
def test_loop_variables_count_by_their_domain(var, margin):
    g = gen(dvar("x", "int+"), set_decl("S"), typed_set("T", [1, 2.5]))
    g.data_dict["S"] = [1, 2, 3]
    g._active_iterator_ranges = {"i": "range(1, n + 1)", "s": "S", "t": "T", "u": "U"}
    text = g._emit_reify_comparison(name("x"), name(var), "x", var, "<", "a")
    assert text.split("\n")[1].startswith(less_row(margin).replace("x - r", f"x - {var}"))


# ------------------------------------------------------- boundary table --

def feasible(lines, left_value, binary_value, left_is_var):
    fixed = {"b": (binary_value, GRB.BINARY)}
    if left_is_var:
        fixed["x"] = (left_value, GRB.CONTINUOUS)
    return rows_admit(lines, fixed, data={"p": left_value, "x": left_value})


TRUTH = {">=": lambda d: d >= 0, ">": lambda d: d > 0, "<=": lambda d: d <= 0,
         "<": lambda d: d < 0, "==": lambda d: d == 0, "!=": lambda d: d != 0}


@pytest.mark.parametrize("form", ["big-M", "indicator", "data"])
@pytest.mark.parametrize("var_type, margin", [("float+", EPS), ("int+", 1)])
@pytest.mark.parametrize("op", OPS)
def test_rows_admit_exactly_the_truth(op, var_type, margin, form):
    """x - 5 at the lower bound, -margin, 0, +margin and the upper bound of
    x (EPS for continuous sides, 1 between integer sides). Big-M rows take x
    in [0, 10] for integers, and in [4.95, 5.05] for a continuous x (an M
    small enough for the margin EPS)."""
    span = 5.0
    if form == "big-M":
        if margin == 1:
            g = gen(dvar("x", var_type), ubs={"x": 10.0})
        else:
            span = 0.05
            g = gen(dvar("x", var_type), lbs={"x": 5 - span}, ubs={"x": 5 + span})
        left, lt = name("x"), "x"
    elif form == "indicator":
        g, left, lt = gen(dvar("x", var_type)), name("x"), "x"
    else:  # a parameter side: no bounds, no variable; the data says whether
        # its values are whole
        g = gen({"type": "parameter_external", "name": "p"})
        if margin == 1:
            g.data_dict["p"] = 3
        left, lt = name("p"), "p"
    lines = reify(g, op, aux="b", left=left, lt=lt)
    assert ("indicator" in lines[0]) == (form == "indicator")
    for d in (-span, -margin, 0.0, margin, span):
        admitted = [v for v in (0, 1) if feasible(lines, 5.0 + d, v, form != "data")]
        assert admitted == [int(TRUTH[op](d))], (op, d)


def test_errors_of_the_bound_estimate_pass_through():
    g = gen(dvar("b", "boolean"))
    # a number that is no number; a sum whose iterator has no range
    with pytest.raises(ValueError, match="could not convert"):
        g._emit_reify_comparison(num("many"), num(1), "x", "1", ">=", "a")
    with pytest.raises(TypeError):
        g._emit_reify_comparison(total([{"iterator": "i"}], name("b")), num(1), "x", "1", ">=", "a")
    with pytest.raises(TypeError):
        g._emit_reify_comparison(name("x"), num(1), "x", "1", ">=")

    class WrongShape(GurobiCodeGenerator):
        def _linear_bounds_safe(self, node):
            return (1.0, 2.0, 3.0)

    with pytest.raises(ValueError, match="too many values to unpack"):
        gen(cls=WrongShape)._emit_reify_comparison(name("x"), num(1), "x", "1", ">=", "a")
