"""Whole models that once gave silently wrong answers, run under gurobipy to
optima worked out by hand: conditionals inside other operators, "!=" rows
between sides that may take fractional values, and arrays over a declared
range that does not start at 1."""

import pytest

from zemlo.mipwright import GurobiCodeGenerator

from gurobi_run import solve
from nodes import binop, cond, cons, dvar, forall, idx, it, name, num, param, plus, span, tree


def run(declarations, sense, objective, constraints, data=None):
    out, code, _ = solve(tree(declarations, constraints, objective, sense), data)
    return out, code


x, k = name("x"), name("k")
n_above_3 = binop(">", name("n"), num(3))


# ------------------------------------------------------------ conditionals --

@pytest.mark.parametrize("n, sense, objective, constraints, optimum", [
    # x >= 2 + (n > 3 ? 10 : 0): with n = 2 the bound is 2, not 0
    (2, "minimize", x, [cons(">=", x, binop("+", num(2), cond(n_above_3, num(10), num(0))))], 2),
    # (n > 3 ? 2 : 5) * x is 2 * x, not the constant 2
    (5, "maximize", binop("*", cond(n_above_3, num(2), num(5)), x), [cons("<=", x, num(4))], 8),
    # the whole left side of a row
    (5, "minimize", x, [cons("<=", cond(n_above_3, num(4), num(1)), x)], 4),
    # a conditional subtracted keeps its sign over both branches
    (2, "maximize", x, [cons("<=", x, binop("-", num(10), cond(n_above_3, num(1), num(3))))], 7),
])
def test_conditionals_bind_as_the_tree_says(n, sense, objective, constraints, optimum):
    decls = [param("n", n), dvar("x", "float+")]
    out, code = run(decls, sense, objective, constraints)
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(optimum)


def test_conditional_range_end_keeps_its_last_element():
    # forall(i in 1..(n > 3 ? 3 : 2)) x[i] <= i over x[1..3] <= 10: 1 + 2 + 3
    decls = [param("n", 5),
             {"type": "dvar_indexed", "name": "x", "var_type": "float+",
              "dimensions": [{"type": "range_index", "start": num(1), "end": num(3)}]}]
    rows = [forall([it("i", span(num(1), cond(n_above_3, num(3), num(2))))],
                   cons("<=", idx("x", "i"), name("i"))),
            forall([it("i", span(1, 3))], cons("<=", idx("x", "i"), num(10)))]
    out, code = run(decls, "maximize", plus(idx("x", 1), idx("x", 2), idx("x", 3)), rows)
    assert "for i in range(1, (3 if (n > 3) else 2) + 1):" in code
    assert out["objective_value"] == pytest.approx(6)


# ------------------------------------------------------------- "!=" rows --

@pytest.mark.parametrize("decls, sense, objective, constraints, optimum", [
    # int k != 2.5 with k <= 3: 3 differs from 2.5
    ([dvar("k", "int")], "maximize", k, [cons("!=", k, num(2.5)), cons("<=", k, num(3))], 3),
    # k / 2 != 1 leaves k = 1 and k = 3; only k = 2 is excluded
    ([dvar("k", "int+")], "maximize", k,
     [cons("!=", binop("/", k, num(2)), num(1)), cons("<=", k, num(3))], 3),
    ([dvar("k", "int+")], "minimize", k,
     [cons("!=", binop("/", k, num(2)), num(1)), cons(">=", k, num(1)), cons("<=", k, num(3))], 1),
    # k != p with p = 1.5 over 1 <= k <= 2
    ([dvar("k", "int"), param("p", 1.5)], "maximize", k,
     [cons("!=", k, name("p")), cons(">=", k, num(1)), cons("<=", k, num(2))], 2),
    ([dvar("k", "int"), param("p", 1.5)], "minimize", k,
     [cons("!=", k, name("p")), cons(">=", k, num(1)), cons("<=", k, num(2))], 1),
    # a float x != 4.5 excludes 4.5 only
    ([dvar("x", "float+")], "maximize", x, [cons("!=", x, num(4.5)), cons("<=", x, num(5))], 5),
    ([dvar("x", "float+")], "maximize", x,
     [cons("!=", x, num(4.5)), cons("<=", x, num(4.8))], 4.8),
])
def test_neq_between_fractional_sides_excludes_only_equality(decls, sense, objective,
                                                            constraints, optimum):
    out, code = run(decls, sense, objective, constraints)
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(optimum, abs=1e-6)


@pytest.mark.parametrize("upper", [4.5, 4.5 + 1e-6])
def test_neq_between_fractional_sides_still_excludes_equality(upper):
    # x must differ from 4.5 by at least EPS, which [4.5, upper] does not allow
    decls = [dvar("x", "float+")]
    rows = [cons("!=", x, num(4.5)), cons(">=", x, num(4.5)), cons("<=", x, num(upper))]
    out, _ = run(decls, "maximize", x, rows)
    assert out["status"] == "INFEASIBLE"


def test_whole_valued_sides_keep_the_margin_one():
    # x[i] integer, i over a range, p whole-valued data: the rows ask for 1
    decls = [{"type": "dvar_indexed", "name": "y", "var_type": "int+",
              "dimensions": [{"type": "range_index", "start": num(1), "end": num(3)}]},
             param("p", 2)]
    rows = [forall([it("i", span(1, 3))],
                   cons("!=", idx("y", "i"), binop("+", name("i"), name("p")))),
            forall([it("i", span(1, 3))], cons("<=", idx("y", "i"), num(4)))]
    out, code = run(decls, "maximize", plus(idx("y", 1), idx("y", 2), idx("y", 3)), rows)
    assert "/ 1e-05" not in code
    # y[1] != 3, y[2] != 4, y[3] != 5 with y <= 4: 4 + 3 + 4
    assert out["objective_value"] == pytest.approx(11)


# ---------------------------------------------------------- range starts --

@pytest.mark.parametrize("start, end", [(0, 3), (5, 8), (-2, 1)])
def test_arrays_over_a_declared_range_start_where_it_starts(start, end):
    # forall(i in R) x[i] <= c[i] with c = 1, 2, 3, 4 over R, maximised
    R = {"type": "named_range_dimension", "name": "R"}
    decls = [{"type": "range_declaration_inline", "name": "R", "start": num(start),
              "end": num(end)},
             {"type": "dvar_indexed", "name": "x", "var_type": "float+", "dimensions": [R]},
             {"type": "parameter_inline_indexed", "name": "c", "dimensions": [R],
              "value": [1, 2, 3, 4]}]
    rows = [forall([it("i", {"type": "named_range", "name": "R"})],
                   cons("<=", idx("x", "i"), idx("c", "i")))]
    objective = plus(*(idx("x", v) for v in range(start, end + 1)))
    out, _ = run(decls, "maximize", objective, rows)
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(10)
    assert sorted(out["solution"]) == sorted(f"x[{v}]" for v in range(start, end + 1))


def test_bound_harvest_reads_the_declared_start():
    # the loop over R runs over exactly the array's domain, so its bound is
    # a bound of the whole array
    R = {"type": "named_range_dimension", "name": "R"}
    decls = [{"type": "range_declaration_inline", "name": "R", "start": num(5), "end": num(8)},
             {"type": "dvar_indexed", "name": "x", "var_type": "float+", "dimensions": [R]}]
    rows = [forall([it("i", {"type": "named_range", "name": "R"})],
                   cons("<=", idx("x", "i"), num(7)))]
    g = GurobiCodeGenerator(tree(decls, rows, idx("x", 5), "maximize"))
    assert solve(g).out["status"] == "OPTIMAL"
    assert g._collected_ubs == {"x": 7.0}


def test_neq_between_close_continuous_sides_in_big_m_rows():
    # f, h in [0, 0.05] apart by at least EPS: M = EPS + 0.05 is small enough
    # for the integrality tolerance not to lose the margin
    f, h = name("f"), name("h")
    decls = [dvar("f", "float+"), dvar("h", "float+")]
    rows = [cons("!=", f, h), cons("<=", f, num(0.05)), cons("<=", h, num(0.05))]
    out, code = run(decls, "maximize", binop("+", f, h), rows)
    assert f"f - h + {1e-05 + 0.05!r} * neq_flag_c0 >= 1e-05" in code
    assert out["objective_value"] == pytest.approx(0.1 - 1e-05, abs=1e-7)


@pytest.mark.parametrize("elements, margin, optimum", [
    # y[i] != i over S = {1, 2, 3}, y <= 3: 3 + 3 + 2
    ([1, 2, 3], "1", 8),
    # over fractional elements every whole y differs: 3 + 3 + 3; y[i] - i
    # moves by halves
    ([0.5, 1.5, 2.5], "0.5", 9),
])
def test_loop_variables_over_sets_count_by_their_elements(elements, margin, optimum):
    S = {"type": "named_set_dimension", "name": "S"}
    decls = [{"type": "typed_set", "name": "S", "value": elements},
             {"type": "dvar_indexed", "name": "y", "var_type": "int+", "dimensions": [S]}]
    over_s = [it("i", {"type": "named_set", "name": "S"})]
    rows = [forall(over_s, cons("!=", idx("y", "i"), name("i"))),
            forall(over_s, cons("<=", idx("y", "i"), num(3)))]
    objective = plus(*({"type": "indexed_name", "name": "y",
                        "dimensions": [{"type": "number_literal_index", "value": v}]}
                       for v in elements))
    out, code = run(decls, "maximize", objective, rows)
    assert f"y[i] - i >= {margin}, name='c0_i_neq1')" in code
    assert out["objective_value"] == pytest.approx(optimum)


@pytest.mark.parametrize("other, optimum, margin", [(2.5, 3, "0.5"), (3, 2, "1")])
def test_neq_of_a_sum_counts_by_its_terms(other, optimum, margin):
    # sum(i in 1..3) x[i] != other over binaries-like integers 0 <= x[i] <= 1
    decls = [{"type": "dvar_indexed", "name": "x", "var_type": "int+",
              "dimensions": [{"type": "range_index", "start": num(1), "end": num(3)}]}]
    total = {"type": "sum", "iterators": [it("i", span(1, 3))],
             "expression": idx("x", "i")}
    rows = [cons("!=", total, num(other)),
            forall([it("i", span(1, 3))], cons("<=", idx("x", "i"), num(1)))]
    out, code = run(decls, "maximize", total, rows)
    assert f"neq_flag_c0 >= {margin}, name='c0_neq1')" in code
    assert out["objective_value"] == pytest.approx(optimum)
