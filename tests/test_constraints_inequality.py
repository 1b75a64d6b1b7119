"""Inequality constraints (!=): the boolean pair and the flag with big-M rows."""

import pytest

from zemlo.mipwright import GurobiCodeGenerator

from harness import generator, rows
from nodes import binop, cons, dvar, lit, name, num, par, param

# x and y are whole-valued: their rows keep the sides apart by 1
DECLS = [dvar("x", "int"), dvar("y", "int"), dvar("b", "boolean"), dvar("c", "boolean"),
         dvar("k", "int")]
x, y, b, c = (name(n) for n in "xybc")

FLAG = "neq_flag_c0 = model.addVar(vtype=GRB.BINARY, name='~neq_flag_c0')"


def flag_rows(left, right, m, n1="'c0_neq1'", n2="'c0_neq2'", flag="neq_flag_c0"):
    return [f"model.addConstr({left} - {right} + {m} * {flag} >= 1, name={n1})",
            f"model.addConstr({right} - {left} + {m} * (1 - {flag}) >= 1, name={n2})"]


def indicator_rows(left, right, n1="'c0_neq1'", n2="'c0_neq2'", flag="neq_flag_c0"):
    return [f"model.addGenConstrIndicator({flag}, 0, {left} - {right} >= 1, name={n1})",
            f"model.addGenConstrIndicator({flag}, 1, {right} - {left} >= 1, name={n2})"]


def bound(g, bounds):
    """Give variables the bounds (lower, upper) as the bound harvest records
    them (None: no bound recorded)."""
    g._collected_lbs = {v: lo for v, (lo, hi) in bounds.items() if lo is not None}
    g._collected_ubs = {v: hi for v, (lo, hi) in bounds.items() if hi is not None}


@pytest.fixture
def g():
    return generator(DECLS)


def test_boolean_pair(g):
    assert rows(g, cons("!=", b, c)) == ["model.addConstr(b + c == 1, name='c0_xor')"]
    g._active_label_name_expr = "'cap'"  # the label does not name this row
    assert rows(g, cons("!=", b, c), "c3") == ["model.addConstr(b + c == 1, name='c3_xor')"]


@pytest.mark.parametrize("left, right", [(x, y), (b, x), (x, b)])
def test_flag_and_indicators_without_bounds(g, left, right):
    l, r = left["value"], right["value"]
    assert rows(g, cons("!=", left, right)) == [FLAG] + indicator_rows(l, r)


def test_big_m_from_bounds(g):
    bound(g, {"x": (0, 10), "y": (0, 5)})
    assert rows(g, cons("!=", x, y)) == [FLAG] + flag_rows("x", "y", "11.0")
    bound(g, {"x": (-20.0, 0), "y": (0, 5)})
    assert rows(g, cons("!=", x, y))[1:] == flag_rows("x", "y", "26.0")


@pytest.mark.parametrize("bounds", [{"x": (0, 10)}, {"x": (0, 10), "y": (None, 5)},
                                    {"x": (0, None), "y": (0, 5)},
                                    {"x": (0.0, float("inf")), "y": (0, 5)},
                                    {"x": (0, 10), "y": (float("-inf"), float("inf"))},
                                    # a bound that is no number gives no usable M either
                                    {"x": (float("nan"), 10), "y": (0, 5)},
                                    {"x": (0, 10), "y": (0, float("nan"))}])
def test_missing_bound_gives_indicators(g, bounds):
    bound(g, bounds)
    assert rows(g, cons("!=", x, y))[1:] == indicator_rows("x", "y")


@pytest.mark.parametrize("bounds, form", [
    ({"x": (0, 9998.0), "y": (0, 1)}, flag_rows("x", "y", "9999.0")),
    ({"x": (0, 9999.0), "y": (0, 1)}, flag_rows("x", "y", "10000.0")),
    # from here on a flag within the integrality tolerance of 0 or 1 could
    # switch its row off
    ({"x": (0, 10000.0), "y": (0, 1)}, indicator_rows("x", "y")),
    ({"x": (0, 1e6), "y": (-1e6, 0)}, indicator_rows("x", "y")),
])
def test_large_big_m_gives_indicators(g, bounds, form):
    bound(g, bounds)
    assert rows(g, cons("!=", x, y))[1:] == form


def test_with_the_real_bound_estimation():
    g = generator(DECLS + [dvar("u", "int+"), dvar("v", "boolean")])
    g._collected_lbs, g._collected_ubs = {}, {"u": 5.0}
    assert rows(g, cons("!=", x, y)) == [FLAG] + indicator_rows("x", "y")
    # u in [0, 5], v in [0, 1]: 1 + 5 - 0
    assert rows(g, cons("!=", name("u"), name("v")))[1:] == flag_rows("u", "v", "6.0")
    assert rows(g, cons("!=", name("u"), num(2)))[1:] == flag_rows("u", "2", "4.0")


@pytest.mark.parametrize("left, right, text", [
    (name("p"), name("q"), "p != q"),
    (num(3), num(3), "3 != 3"),
    (name("p"), num(2.5), "p != 2.5"),
])
def test_sides_without_decision_variables_are_compared_exactly(left, right, text):
    # no flag and no margin: the program's own comparison, as for "=="
    g = generator(DECLS + [param("p", 1), param("q", 2)])
    assert rows(g, cons("!=", left, right)) == [f"model.addConstr({text}, name='c0')"]


def test_inside_a_loop_and_under_a_label(g):
    g._active_label_name_expr = "'cap'"
    # the label names the rows, not the flag
    assert rows(g, cons("!=", x, y)) == [FLAG] + indicator_rows(
        "x", "y", "('cap' + '_neq1')", "('cap' + '_neq2')")
    assert rows(g, cons("!=", x, y), "c0_i", {"i": "i"}) == [
        "neq_flag_c0_i = model.addVar(vtype=GRB.BINARY, name='~neq_flag_c0_i')",
        *indicator_rows("x", "y", "('cap' + '_neq1')", "('cap' + '_neq2')", "neq_flag_c0_i")]
    bound(g, {"x": (0, 1), "y": (0, 1)})
    assert rows(g, cons("!=", x, y), "c0_i", {"i": "i"})[1:] == flag_rows(
        "x", "y", "2.0", "('cap' + '_neq1')", "('cap' + '_neq2')", "neq_flag_c0_i")


def test_comparison_with_true_does_not_reduce_to_inequality(g):
    seen = []
    g._reify_scoped_comparison = lambda node, scope: seen.append(node) or "_v"
    assert rows(g, cons("==", binop("!=", b, c), lit(True))) == [
        "model.addConstr(_v == 1, name='c0')"]


def test_flag_name_must_be_an_identifier(g):
    with pytest.raises(ValueError, match="Invalid name"):
        rows(g, cons("!=", x, y), "c0 = 1; x")


def test_xor_name_is_quoted(g):
    line = rows(g, cons("!=", b, c), "c0'x")[0]
    assert line == "model.addConstr(b + c == 1, name=\"c0'x_xor\")"


def test_parenthesised_boolean_is_not_a_boolean_pair(g):
    assert rows(g, cons("!=", par(b), c)) == [FLAG] + indicator_rows("(b)", "c")


def test_hoisted_statements_come_first_left_side_first():
    class Hoisting(GurobiCodeGenerator):
        def _expr_name(self, expr_node, current_iterators, symbolic):
            self._add_code_line(f"# for {expr_node['value']}")
            return super()._expr_name(expr_node, current_iterators, symbolic)

    g = generator(DECLS, cls=Hoisting)
    assert rows(g, cons("!=", x, y)) == ["# for x", "# for y", FLAG] + indicator_rows("x", "y")
    assert rows(g, cons(">", x, y)) == ["# for x", "# for y",
                                        "model.addConstr(x >= (y) + 1, name='c0')"]


# -- sides on a finer grid, and sides that may take any value ----------------------

f, h = name("f"), name("h")
FRACTIONAL = DECLS + [dvar("f", "float"), dvar("h", "float+"), param("p", 2.5), param("q", 2)]


def margin_rows(kind, left, right, margin, m=None):
    d, nd = f"{left} - {right}", f"{right} - {left}"
    if kind == "indicator" and margin == "1e-05":
        # multiplied so that the margin EPS becomes 1e-4, beyond the
        # tolerance to which the solver holds an indicator's row
        d, nd, margin = f"({d}) * 10", f"({nd}) * 10", "0.0001"
    if kind == "indicator":
        return [f"model.addGenConstrIndicator(neq_flag_c0, 0, {d} >= {margin}, name='c0_neq1')",
                f"model.addGenConstrIndicator(neq_flag_c0, 1, {nd} >= {margin}, name='c0_neq2')"]
    return [f"model.addConstr({d} + {m} * neq_flag_c0 >= {margin}, name='c0_neq1')",
            f"model.addConstr({nd} + {m} * (1 - neq_flag_c0) >= {margin}, name='c0_neq2')"]


@pytest.mark.parametrize("node, bounds, form", [
    # a continuous side: EPS, in indicator rows (multiplied by 10)
    (cons("!=", f, num(4.5)), {}, margin_rows("indicator", "f", "4.5", "1e-05")),
    (cons("!=", x, f), {}, margin_rows("indicator", "x", "f", "1e-05")),
    # an integer variable against a fraction, a division, fractional data: the
    # difference moves by halves
    (cons("!=", x, num(2.5)), {}, margin_rows("indicator", "x", "2.5", "0.5")),
    (cons("!=", binop("/", x, num(2)), num(1)), {},
     margin_rows("indicator", "(x / 2)", "1", "0.5")),
    (cons("!=", x, name("p")), {}, margin_rows("indicator", "x", "p", "0.5")),
    (cons("!=", x, num(2.5)), {"x": (0, 10)}, margin_rows("big-M", "x", "2.5", "0.5", "8.0")),
    # continuous sides whose bounds keep M * 1e-5 below a tenth of EPS: big-M
    # rows, M = EPS + 0.05
    (cons("!=", f, h), {"f": (0, 0.05), "h": (0, 0.05)},
     margin_rows("big-M", "f", "h", "1e-05", repr(1e-05 + 0.05))),
    # wider bounds: indicators again
    (cons("!=", f, h), {"f": (0, 1), "h": (0, 1)}, margin_rows("indicator", "f", "h", "1e-05")),
])
def test_sides_are_kept_apart_by_their_grid_step_or_eps(node, bounds, form):
    g = generator(FRACTIONAL)
    bound(g, bounds)
    assert rows(g, node) == [FLAG] + form


@pytest.mark.parametrize("node", [
    cons("!=", x, num(2)), cons("!=", x, num(2.0)), cons("!=", x, name("q")),
    cons("!=", binop("*", num(3), x), binop("-", name("q"), b)),
])
def test_whole_valued_sides_keep_the_separation_of_one(node):
    line = rows(generator(FRACTIONAL), node)[1]
    assert line.endswith(">= 1, name='c0_neq1')")
