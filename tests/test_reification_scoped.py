"""Comparisons used as numbers: plain translation, data-only truth values,
one binary at the top level and in forall bodies, and a dict of binaries
keyed by the loops of the enclosing sums (never by those of enclosing
foralls), filled by a loop that applies the sums' filters."""

import itertools

import pytest

from zemlo.mipwright import GurobiCodeGenerator

from gurobi_run import solve
from harness import generator, new_lines
from nodes import (binop, cons, dvar, dvar_over, forall, idx, it, name, num, over, par, param,
                   range_index, span, total, tree)


def sm(body, *loops, cond=None):
    """sum over the (variable, range) pairs of loops"""
    return total([it(v, r) for v, r in loops], body, where=cond)


def arr(n, var_type, *ends):
    return dvar_over(n, *(range_index(a, b) for a, b in ends), var_type=var_type)


DECLS = [arr("x", "int+", (1, 3)), arr("z", "int+", (1, 3), (1, 3)), dvar("y", "int+"),
         param("p", 4)]


def gen(cls=GurobiCodeGenerator, decls=DECLS):
    return generator(decls, cls=cls)


def reify_lines(g, left, right, lt, rt, op, aux):
    return g._emit_reify_comparison(left, right, lt, rt, op, aux).split("\n")


X_GE_2 = binop(">=", idx("x", "i"), num(2))


# ------------------------------------------------------------- plain forms --

@pytest.mark.parametrize("node, text", [
    (binop("+", name("y"), num(1)), "(y + 1)"),
    (par(par(binop("*", num(2), name("y")))), "(2 * y)"),
    (binop(">=", name("p"), num(3)), "(1 if ((p >= 3)) else 0)"),
    (par(binop("!=", name("i"), num(2))), "(1 if ((i != 2)) else 0)"),
])
def test_no_binary_for_non_comparisons_and_data(node, text):
    g = gen()
    result, lines = new_lines(g, g._reify_scoped_comparison, node, {"i": "i"})
    assert (result, lines) == (text, [])
    assert not hasattr(g, "_comparison_expr_counter")


def test_top_level_comparison_is_one_binary():
    g = gen()
    g._comparison_expr_counter = 4
    node = par(par(binop("<", name("y"), num(3))))
    result, lines = new_lines(g, g._reify_scoped_comparison, node, {})
    assert result == "_cmp_expr_5"
    assert lines == ["_cmp_expr_5 = model.addVar(vtype=GRB.BINARY, name='~_cmp_expr_5')"] + reify_lines(
        g, name("y"), num(3), "y", "3", "<", "_cmp_expr_5")


def test_forall_body_comparison_is_one_binary_per_pass():
    g = gen()
    g._materialized_loop_depth = 1
    g._active_iterator_ranges = {"i": "range(1, 3 + 1)"}
    result, lines = new_lines(g, g._reify_scoped_comparison, X_GE_2, {"i": "i"})
    assert result == "_cmp_expr_1"
    assert lines[0] == "_cmp_expr_1 = model.addVar(vtype=GRB.BINARY, name='~_cmp_expr_1')"
    assert lines[1] == "# Reify (x[i] >= 2) -> _cmp_expr_1 with indicator constraints"


def test_missing_side_raises_after_the_counter_and_before_any_line():
    g = gen()
    with pytest.raises(KeyError, match="right"):
        g._reify_scoped_comparison({"type": "binop", "op": ">=", "left": name("y")}, {})
    assert g._comparison_expr_counter == 1 and g.gurobi_code_lines == []


# ------------------------------------------------------------ scoped forms --

def test_comparison_in_a_top_level_sum_is_keyed_by_the_sum():
    g = gen()
    text, lines = new_lines(g, g._traverse_expression,
                            sm(binop("*", name("p"), X_GE_2), ("i", span(1, 3))), {})
    assert text == "gp.quicksum((p * _cmp_expr_1[(i,)]) for i in range(1, 3 + 1))"
    assert lines == [
        "_cmp_expr_1 = {}",
        "for i in range(1, 3 + 1):",
        "    _cmp_expr_1[(i,)] = model.addVar(vtype=GRB.BINARY, "
        "name=('~_cmp_expr_1[' + ','.join(str(v) for v in [*(i,)]) + ']'))",
    ] + ["    " + ln for ln in reify_lines(g, idx("x", "i"), num(2), "x[i]", "2", ">=",
                                          "_cmp_expr_1[(i,)]")]
    assert g.indent_level == 0 and g._active_iterator_ranges == {}


def test_comparison_in_a_sum_in_a_forall_is_keyed_by_the_sum_only():
    g = gen()
    g._materialized_loop_depth = 1
    g._active_iterator_ranges = {"i": "range(1, 3 + 1)"}
    g._loop_frames = (("loop", ("i",), 1),)
    node = sm(binop("+", binop("<=", idx("z", "i", "j"), name("y")), num(0)), ("j", span(1, 3)))
    text, lines = new_lines(g, g._traverse_expression, node, {"i": "i"})
    assert text == "gp.quicksum((_cmp_expr_1[(j,)] + 0) for j in range(1, 3 + 1))"
    assert lines[:3] == ["_cmp_expr_1 = {}", "for j in range(1, 3 + 1):",
                         "    _cmp_expr_1[(j,)] = model.addVar(vtype=GRB.BINARY, "
                         "name=('~_cmp_expr_1[' + ','.join(str(v) for v in [i, *(j,)]) + ']'))"]
    # the sides are read with the forall's i, which the loop does not rebind
    assert "z[(i, j)] - y" in lines[4]


@pytest.mark.parametrize("outer, inner, cond, header", [
    (span(1, 3), span(1, 2), None,
     ["import itertools  # needed for multi-index forall",
      "for i, j in itertools.product(range(1, 3 + 1), range(1, 2 + 1)):"]),
    (span(1, 3), span(binop("+", name("i"), num(1)), 3), None,
     ["for i, j in ((i, j) for i in range(1, 3 + 1) for j in range((i + 1), 3 + 1)):"]),
    (span(1, 3), span(1, 3), binop("!=", name("i"), name("j")),
     ["import itertools  # needed for multi-index forall",
      "for i, j in itertools.product(range(1, 3 + 1), range(1, 3 + 1)):",
      "    if (i != j):"]),
])
def test_scope_loop_over_two_sums(outer, inner, cond, header):
    g = gen()
    cmp = binop(">=", binop("+", idx("x", "i"), idx("x", "j")), num(1))
    node = sm(sm(binop("*", num(1), cmp), ("j", inner), cond=cond), ("i", outer))
    text, lines = new_lines(g, g._traverse_expression, node, {})
    assert "_cmp_expr_1[(i, j)]" in text
    assert lines[1:1 + len(header)] == header
    binary = lines[1 + len(header)]
    assert binary.strip() == ("_cmp_expr_1[(i, j)] = model.addVar(vtype=GRB.BINARY, "
                              "name=('~_cmp_expr_1[' + ','.join(str(v) for v in [*(i, j)]) + ']'))")
    assert binary.startswith("    " * len([h for h in header if not h.startswith("import")]))


def test_filter_of_an_outer_sum_guards_the_inner_domain():
    g = gen()
    node = sm(sm(binop("*", num(1), X_GE_2), ("j", span(1, "i"))), ("i", span(0, 3)),
              cond=binop(">", name("i"), num(0)))
    _, lines = new_lines(g, g._traverse_expression, node, {})
    assert lines[1] == ("for i, j in ((i, j) for i in range(0, 3 + 1) if (i > 0) "
                        "for j in range(1, i + 1)):")


def test_sides_see_the_callers_scope_and_no_enclosing_sum():
    seen = []

    class Spy(GurobiCodeGenerator):
        def _expr_name(self, expr_node, current_iterators, symbolic):
            if expr_node["value"] == "y":
                seen.append((dict(current_iterators), dict(self._active_iterator_ranges),
                             self._loop_frames,
                             self._active_scope_iterators(current_iterators)))
            return super()._expr_name(expr_node, current_iterators, symbolic)

    g = gen(Spy)
    g._active_iterator_ranges = {"k": "K"}
    g._loop_frames = (("loop", ("k",), 7),)
    g._written_loop_counter = 7
    node = sm(binop("*", num(1), binop(">=", name("y"), idx("x", "i"))), ("i", span(1, 3)))
    g._traverse_expression(node, {"k": "k"})
    # the sum's i is bound by the scope loop written for the binary
    assert seen == [({"k": "k", "i": "i"}, {"k": "K"},
                     (("loop", ("k",), 7), ("sum", ("i",), None), ("loop", ("i",), 8)),
                     ([], []))]
    assert g._active_iterator_ranges == {"k": "K"}
    assert g._loop_frames == (("loop", ("k",), 7),)


def test_state_is_restored_when_a_side_fails():
    g = gen()
    frames = (("sum", ("i",), None),)
    g._loop_frames = frames
    g._active_iterator_ranges = {"i": "R"}
    with pytest.raises(ValueError, match="Undeclared"):
        g._reify_scoped_comparison(binop(">=", idx("x", "i"), name("nobody")), {"i": "i"})
    assert g._active_iterator_ranges == {"i": "R"}
    assert g._loop_frames == frames
    assert g.gurobi_code_lines[:2] == ["_cmp_expr_1 = {}", "for i in R:"]


@pytest.mark.parametrize("depth, scoped", [(0, True), (1, False)])
def test_without_loop_frames_active_loops_decide_outside_foralls(depth, scoped):
    # no loop frames recorded: an active loop variable keys the binary unless
    # a forall loop is written out around it
    g = gen()
    g._materialized_loop_depth = depth
    g._active_iterator_ranges = {"i": "range(1, 3 + 1)"}
    text = g._reify_scoped_comparison(X_GE_2, {"i": "i"})
    assert (text == "_cmp_expr_1[(i,)]") == scoped
    assert (g.gurobi_code_lines[0] == "_cmp_expr_1 = {}") == scoped


# --------------------------------------------------------------- real runs --

def outcome(model_tree):
    return solve(model_tree).out


def model(decls, objective, constraints, sense="minimize"):
    return tree(decls, constraints, objective, sense)


def brute(domain, n, value, feasible=lambda v: True, best=min):
    return best(value(v) for v in itertools.product(domain, repeat=n) if feasible(v))


def test_comparisons_as_numbers_in_an_objective():
    # each x[i] in 0..5 costs x[i], plus 4 while x[i] <= 1: the best is 2 each
    term = binop("+", idx("x", "i"), binop("*", num(4), binop("<=", idx("x", "i"), num(1))))
    out = outcome(model([arr("x", "int+", (1, 3))], sm(term, ("i", span(1, 3))),
                      [forall([over("i", 1, 3)], cons("<=", idx("x", "i"), num(5)))]))
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(
        brute(range(6), 3, lambda v: sum(a + 4 * (a <= 1) for a in v)))


def test_count_inside_a_forall_constrains_every_pass():
    # for each row i at least two of z[i, 1..3] are >= 1: four ones in all
    count = sm(binop("*", num(1), binop(">=", idx("z", "i", "j"), num(1))), ("j", span(1, 3)))
    all_z = sm(sm(idx("z", "i", "j"), ("j", span(1, 3))), ("i", span(1, 3)))
    out = outcome(model([arr("z", "int+", (1, 3), (1, 3))], all_z,
                      [forall([over("i", 1, 3)], cons(">=", count, num(2)))]))
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(6)


def test_filtered_and_dependent_sums_of_reified_pairs():
    # pairs i < j with x[i] + x[j] >= 2 count 3 each (filter skips i == 2);
    # x[i] in 0..2 costs 1 each: maximise 3 * count - sum(x)
    cmp = binop(">=", binop("+", idx("x", "i"), idx("x", "j")), num(2))
    pairs = sm(sm(binop("*", num(3), cmp), ("j", span(binop("+", name("i"), num(1)), 3))),
               ("i", span(1, 3)), cond=binop("!=", name("i"), num(2)))
    objective = binop("-", pairs, sm(idx("x", "i"), ("i", span(1, 3))))
    out = outcome(model([arr("x", "int+", (1, 3))], objective,
                      [forall([over("i", 1, 3)], cons("<=", idx("x", "i"), num(2)))],
                      sense="maximize"))

    def value(v):
        pairs = [(i, j) for i in (1, 3) for j in range(i + 1, 4)]
        return 3 * sum(v[i - 1] + v[j - 1] >= 2 for i, j in pairs) - sum(v)
    assert out["objective_value"] == pytest.approx(brute(range(3), 3, value, best=max))


@pytest.mark.parametrize("capped", [True, False])
def test_count_of_equalities_is_exact(capped):
    # t pays 5 for every x[i] equal to 2, x[i] in 2..3, minimise t + sum(x):
    # the equal terms must be counted although the count is minimised
    count = sm(binop("*", num(5), binop("==", idx("x", "i"), num(2))), ("i", span(1, 3)))
    all_x = sm(idx("x", "i"), ("i", span(1, 3)))
    xi = idx("x", "i")
    # a cap on a sum of terms is not harvested: the rows then take indicators
    cap = cons("<=", xi, num(3)) if capped else cons("<=", binop("+", xi, num(0)), num(3))
    out = outcome(model([arr("x", "int+", (1, 3)), dvar("t", "float+")], binop("+", name("t"), all_x),
                      [cons(">=", name("t"), count),
                       forall([over("i", 1, 3)], cons(">=", xi, num(2))),
                       forall([over("i", 1, 3)], cap)]))
    assert out["objective_value"] == pytest.approx(brute(
        (2, 3), 3, lambda v: 5 * sum(a == 2 for a in v) + sum(v)))
