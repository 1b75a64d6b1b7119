"""Whole models with forall blocks, generated and solved under gurobipy:
headers over independent and dependent domains, filters (with counting
sums), nesting, empty bodies and row names from label templates. Each
optimum is worked out by hand."""

import pytest

from gurobi_run import constr_names, solve
from nodes import (binop, cons, dvar, dvar_over, forall, idx, indexed_set, it, name, named_range,
                   named_set, num, or_, over, param, param_over, plus, range_decl, range_dim,
                   range_index, set_decl, set_dim, span, total, tree)

N3 = param("n", 3)
PAIRS = range_decl("Pairs", num(1), name("n"))


def int_var(n):
    return dvar(n, "int+")


SUCC = {"type": "set_of_tuples_array_external", "name": "Succ", "dimensions": [set_dim("Nodes")]}
SUCC_DATA = {1: [2, 3], 2: [3, 4], 3: [4], 4: []}


def run(declarations, objective, constraints, sense="minimize", data=None):
    out, code, model = solve(tree(declarations, constraints, objective, sense), data)
    return out, constr_names(model), code


def test_dependent_domains_with_label_template():
    # k >= i * j over 1 <= i < j <= 3: the largest product is 2 * 3
    body = cons(">=", name("k"), binop("*", name("i"), name("j")),
                label_template={"name": "pair", "iterators": ["i", "j"]})
    node = forall([it("i", {"type": "named_range", "name": "Pairs"}),
                   it("j", span(binop("+", name("i"), num(1)), name("n")))], body)
    out, names, _ = run([N3, PAIRS, int_var("k")], name("k"), [node])
    assert out["status"] == "OPTIMAL"
    assert out["solution"] == {"k": 6.0}
    assert names == ["pair[1,2]", "pair[1,3]", "pair[2,3]"]


@pytest.mark.parametrize("later, optimum", [
    (span(1, "i"), 9.0),                           # j <= i: 3 * 3
    (span("i", "n"), 9.0),
    (span(num(1), binop("-", name("i"), num(1))), 6.0),       # j < i: 3 * 2
])
def test_dependent_domain_forms_solve(later, optimum):
    node = forall([it("i", span(1, "n")), it("j", later)],
                  cons(">=", name("k"), binop("*", name("i"), name("j"))))
    out, _, _ = run([N3, int_var("k")], name("k"), [node])
    assert out["solution"] == {"k": optimum}


def test_nested_filtered_foralls_and_independent_product():
    # m >= i * j over j <= i with i + j == 4: (2, 2) and (3, 1), so m = 4;
    # p >= i + j over the whole 3 x 2 product (filter i != j): (3, 2) gives 5;
    # the first row of the independent product is labelled by the forall
    inner = forall([it("j", span(1, "i"))],
                   cons(">=", name("m"), binop("*", name("i"), name("j"))),
                   where=binop("==", binop("+", name("i"), name("j")), num(4)))
    nested = forall([it("i", span(1, "n"))], body_list=[inner])
    product = forall([it("i", span(1, "n")), it("j", span(1, 2))],
                     cons(">=", name("p"), binop("+", name("i"), name("j"))),
                     where=binop("!=", name("i"), name("j")), label="sums")
    empty = forall([it("i", span(1, "n"))], body_list=[])
    out, names, _ = run([N3, int_var("m"), int_var("p")], binop("+", name("m"), name("p")),
                       [nested, product, empty])
    assert out["status"] == "OPTIMAL"
    assert out["solution"] == {"m": 4.0, "p": 5.0}
    assert names == ["c0_i_0_j"] * 2 + ["sums"] * 4


# ------------------------------------------------- parameters and variable arrays --

def test_arrays_over_a_range_with_dependent_and_filtered_domains():
    # c0: x[i][j] <= cap[j] over i < j with cap[i] > 5: only (2, 3), so x[2][3] <= 7
    # c1: x[i][i] <= 1 over the product filtered by i == j
    # objective x12 + x23 + x11 + x33 + x31 = 10 + 7 + 1 + 1 + 10
    dim = range_dim("I", num(1), name("n"))
    decls = [N3, range_decl("I", num(1), name("n")), param_over("cap", dim),
             dvar_over("x", dim, dim, var_type="float+", upper_bound=num(10))]
    c0 = forall([it("i", named_range("I")),
                 it("j", span(binop("+", name("i"), num(1)), name("n")))],
                cons("<=", idx("x", "i", "j"), idx("cap", "j"),
                     label_template={"name": "up", "iterators": ["i", "j"]}),
                where=binop(">", idx("cap", "i"), num(5)))
    c1 = forall([it("i", named_range("I")), it("j", named_range("I"))],
                cons("<=", idx("x", "i", "j"), num(1)),
                where=binop("==", name("i"), name("j")))
    objective = plus(idx("x", 1, 2), idx("x", 2, 3), idx("x", 1, 1), idx("x", 3, 3),
                     idx("x", 3, 1))
    out, names, code = run(decls, objective, [c0, c1], "maximize", {"cap": [5, 6, 7]})
    lines = code.splitlines()
    assert "for i, j in ((i, j) for i in range(1, n + 1) for j in range((i + 1), n + 1)):" in lines
    at = lines.index("for i, j in itertools.product(range(1, n + 1), range(1, n + 1)):")
    assert lines[at - 1] == "import itertools  # needed for multi-index forall"
    assert lines[at + 1] == "    if (i == j):"
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(29)
    assert names == ["up[2,3]"] + ["c1_i_j"] * 3


def test_set_array_domain_and_counting_filter():
    # arcs from Succ: f[i][j] <= i * j on 1-2, 1-3, 2-4 (f[4][1] is no arc: 100);
    # y[i] <= 0 where some j in Nodes has 2 <= j < i: i = 3 and 4, so y1 + y2 = 2
    node_dim = set_dim("Nodes")
    nodes = named_set("Nodes")
    decls = [set_decl("Nodes"), SUCC,
             dvar_over("f", node_dim, node_dim, var_type="float+", upper_bound=num(100)),
             dvar_over("y", node_dim, var_type="boolean")]
    arcs = forall([it("i", nodes), it("j", indexed_set("Succ", "i"))],
                  cons("<=", idx("f", "i", "j"), binop("*", name("i"), name("j"))))
    count = total([it("j", nodes)], binop(">=", name("j"), num(2)),
                  where=binop("<", name("j"), name("i")))
    off = forall([it("i", nodes)], cons("<=", idx("y", "i"), num(0)),
                 where=binop(">=", count, num(1)))
    objective = plus(idx("f", 1, 2), idx("f", 1, 3), idx("f", 2, 4), idx("f", 4, 1),
                     *(idx("y", k) for k in (1, 2, 3, 4)))
    data = {"Nodes": [1, 2, 3, 4], "Succ": SUCC_DATA}
    out, _, code = run(decls, objective, [arcs, off], "maximize", data)
    assert ("    if (sum((1 if ((j >= 2)) else 0) for j in Nodes if (j < i)) >= 1):"
            in code.splitlines())
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(115)
    assert {k: v for k, v in out["solution"].items() if k.startswith("y")} == {
        "y[1]": 1.0, "y[2]": 1.0, "y[3]": 0.0, "y[4]": 0.0}


# ------------------------------------------------------------ loop structure --

def test_dependent_domains_see_the_current_outer_value():
    # x[i,j] <= i + j over i < j and x[i,j] <= 1 over j <= i; 3 + 4 + 5 + 6 * 1
    square = [range_index(1, 3), range_index(1, 3)]
    upper = forall([over("i", 1, "n"), over("j", binop("+", name("i"), num(1)), "n")],
                   cons("<=", idx("x", "i", "j"), binop("+", name("i"), name("j"))))
    lower = forall([over("i", 1, "n"), over("j", 1, "i")], cons("<=", idx("x", "i", "j"), num(1)))
    out, names, _ = run([N3, dvar_over("x", *square, upper_bound=num(10))],
                        total([over("i", 1, 3), over("j", 1, 3)], idx("x", "i", "j")),
                        [upper, lower], "maximize")
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == 18.0
    assert names == ["c0_i_j"] * 3 + ["c1_i_j"] * 6


def test_set_array_domain_filter_and_label_template():
    # arcs 1-2, 1-3, 2-3, 2-4, 3-4; the filter drops 1-3; f[i,j] <= i * j on the rest,
    # the other 12 of the 16 variables sit at their bound 100
    body = cons("<=", idx("f", "i", "j"), binop("*", name("i"), name("j")),
                label_template={"name": "arc", "iterators": ["i", "j"]})
    node = forall([it("i", named_set("Nodes")), it("j", indexed_set("Succ", "i"))], body,
                  where=or_(binop("!=", name("i"), num(1)), binop("==", name("j"), num(2))))
    f = dvar_over("f", set_dim("Nodes"), set_dim("Nodes"), upper_bound=num(100))
    everything = total([it("i", named_set("Nodes")), it("j", named_set("Nodes"))],
                       idx("f", "i", "j"))
    out, names, _ = run([set_decl("Nodes"), SUCC, f], everything, [node], "maximize",
                        {"Nodes": [1, 2, 3, 4], "Succ": {1: [2, 3], 2: [3, 4], 3: [4], 4: []}})
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == 1228.0
    assert names == ["arc[1,2]", "arc[2,3]", "arc[2,4]", "arc[3,4]"]


def test_nested_foralls_counting_filter_and_empty_body():
    # the filter counts j in 1..n with j < i and j >= 2: true for i = 3 and 4;
    # then y[i,k] <= 0 for k in i..4 zeroes (3,3), (3,4), (4,4) of 16 binaries
    count = total([over("j", 1, "n")], binop(">=", name("j"), num(2)),
                  where=binop("<", name("j"), name("i")))
    inner = forall([over("k", "i", 4)], cons("<=", idx("y", "i", "k"), num(0)))
    outer = forall([over("i", 1, 4)], body_list=[inner], where=binop(">=", count, num(1)))
    empty = forall([over("i", 1, 2), over("j", 1, "i")], body_list=[])
    y = dvar_over("y", range_index(1, 4), range_index(1, 4), var_type="boolean")
    out, _, _ = run([param("n", 4), y],
                    total([over("i", 1, 4), over("k", 1, 4)], idx("y", "i", "k")),
                    [outer, empty], "maximize")
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == 13.0
    assert {k for k, v in out["solution"].items() if v < 0.5} == {"y[3,3]", "y[3,4]", "y[4,4]"}
