"""Programs whose expressions are written by the translation, run under gurobipy
over the data shapes the data section writes (typed sets with their position
dicts, sets of tuples, tuple-keyed parameters, records)."""

import pytest

from zemlo.mipwright import GurobiCodeGenerator

from gurobi_run import solve
from nodes import (binop, cond, cons, field, forall, idx, it, name, named_range, named_set, nonneg,
                   num, par, param_over, range_decl, range_dim, range_index, set_dim, span, string,
                   total, tree, tuple_type, typed_set, uminus)


def at_least(left, right):
    return cons(">=", left, right)


def optimum(model_tree, data=None):
    out, code, _ = solve(model_tree, data)
    assert out["status"] == "OPTIMAL"
    return out, code.splitlines()


ARC = tuple_type("Arc", "src", "dst", "cost")


def test_list_parameter_over_a_range_from_zero():
    # demand over R = 0..2 given as a list: demand[0] is its first element
    dim = range_dim("R", num(0), num(2))
    t = tree([range_decl("R", num(0), num(2)), param_over("demand", dim), nonneg("x", dim)],
             [forall([it("d", named_range("R"))], at_least(idx("x", "d"), idx("demand", "d")))],
             binop("+", binop("+", idx("x", 0), idx("x", 1)), binop("*", num(2), idx("x", 2))))
    out, lines = optimum(t, {"demand": [4, 7, 1]})
    assert ("    model.addConstr(x[d] >= (demand[d] if isinstance(demand, dict) "
            "else demand[((d) - 0)]), name='c0_d')") in lines
    assert out["objective_value"] == pytest.approx(4 + 7 + 2 * 1)
    assert out["solution"] == {"x[0]": 4.0, "x[1]": 7.0, "x[2]": 1.0}


def test_list_parameter_over_a_typed_set():
    s_dim = set_dim("S")
    t = tree([typed_set("S", ["a", "b", "c"]), param_over("p", s_dim), nonneg("x", s_dim)],
             [forall([it("s", named_set("S"))],
                     at_least(idx("x", "s"), binop("*", idx("p", "s"), num(2))))],
             total([it("s", named_set("S"))], idx("x", "s")))
    out, _ = optimum(t, {"p": [2, 5, 1]})
    assert out["solution"] == {"x[a]": 4.0, "x[b]": 10.0, "x[c]": 2.0}


@pytest.mark.parametrize("data", [
    {(1, 1): 3, (1, 2): 4, (2, 1): 5, (2, 2): 6},    # tuple keys
    {1: [3, 4], 2: [5, 6]},                          # rows keyed by the first index
    [[3, 4], [5, 6]],                                # nested lists
])
def test_two_index_parameter_through_the_guard(data):
    rng = range_index(1, 2)
    both = [it("i", span(1, 2)), it("j", span(1, 2))]
    t = tree([param_over("cost", rng, rng), nonneg("z", rng, rng)],
             [forall(both, at_least(idx("z", "i", "j"), idx("cost", "i", "j")))],
             total(both, idx("z", "i", "j")))
    out, _ = optimum(t, {"cost": data})
    assert out["objective_value"] == pytest.approx(18)


def test_loop_over_the_second_set_of_tuples_reads_its_own_fields():
    # Routes is of type Route (name, cost); the first set of tuples, Arcs, is
    # of type Arc (src, dst, cost): r.cost must be read at position 1
    routes = named_set("Routes")
    t = tree([ARC, tuple_type("Route", "name", "cost"),
              {"type": "set_of_tuples", "name": "Arcs", "tuple_type": "Arc"},
              {"type": "set_of_tuples", "name": "Routes", "tuple_type": "Route"},
              nonneg("y", set_dim("Routes"))],
             [forall([it("r", routes)], at_least(idx("y", "r"), field(name("r"), "cost")))],
             total([it("r", routes)], idx("y", "r")))
    out, lines = optimum(t, {"Arcs": [("a", "b", 9)], "Routes": [("r1", 5), ("r2", 3)]})
    assert out["objective_value"] == pytest.approx(8)
    assert ("    model.addConstr(y[r] >= (r['cost'] if isinstance(r, dict) else r[1]), "
            "name='c0_r')") in lines


def test_record_fields_through_a_tuple_array():
    rec = idx("rec", "i", sem_type="Item")
    t = tree([tuple_type("Item", "w", "v"), range_decl("I", num(1), num(2)),
              {"type": "tuple_array", "name": "rec", "tuple_type": "Item", "index_set": "I"},
              nonneg("x", range_index(1, 2))],
             [forall([it("i", span(1, 2))],
                     at_least(idx("x", "i"), binop("+", field(rec, "w"), field(rec, "v"))))],
             total([it("i", span(1, 2))], idx("x", "i")))
    out, _ = optimum(t, {"rec": [[3, 1], [4, 2]]})
    assert out["objective_value"] == pytest.approx(10)


def test_scalar_expression_forms():
    # x >= max(2, sqrt(n)) + (1 if n > 3 else 0) + (n / 8 if mode == 'fast' else 0) - min(-1, 5)
    n = name("n")
    rhs = binop("-",
                binop("+",
                      binop("+", {"type": "maxl", "args": [num(2), {"type": "funcall",
                                                                     "name": "sqrt",
                                                                     "args": [n]}]},
                            par(cond(binop(">", n, num(3)), num(1), num(0)))),
                      par(cond(binop("==", name("mode"), string("fast")),
                               binop("/", n, num(8)), num(0)))),
                {"type": "minl", "args": [uminus(num(1)), num(5)]})
    t = tree([{"type": "parameter_external", "name": "n"},
              {"type": "parameter_external", "name": "mode"}, nonneg("x")],
             [at_least(name("x"), rhs)], name("x"))
    out, _ = optimum(t, {"n": 16, "mode": "fast"})
    assert out["objective_value"] == pytest.approx(4 + 1 + 2 + 1)


def test_list_over_a_plain_set_is_read_in_the_sets_order():
    # the data section keys the list by the set's elements, so the program
    # never needs a position dict (which only typed sets have; translation
    # alone refuses the list, see test_expr_indexed_access.py)
    q_dim = set_dim("Q")
    t = tree([{"type": "set_declaration", "name": "Q"}, param_over("p", q_dim),
              nonneg("x", q_dim)],
             [forall([it("q", named_set("Q"))], at_least(idx("x", "q"), idx("p", "q")))],
             total([it("q", named_set("Q"))], idx("x", "q")))
    out, lines = optimum(t, {"Q": ["a", "b"], "p": [1, 2]})
    assert "p = _DataTable('p', {'a': 1, 'b': 2})" in lines
    assert out["solution"] == {"x[a]": 1.0, "x[b]": 2.0}


def test_field_of_an_earlier_tuple_variable_in_a_later_domain():
    # forall(a in Arcs, j in 1..a.dst) z[j] >= a.cost, with Arcs of type
    # Arc(src, dst, cost) = (x, 2, 5), (y, 3, 1): z1 = z2 = 5, z3 = 1
    t = tree([ARC, {"type": "set_of_tuples", "name": "Arcs", "tuple_type": "Arc"},
              nonneg("z", range_index(1, 3))],
             [forall([it("a", named_set("Arcs")), it("j", span(1, field(name("a"), "dst")))],
                     at_least(idx("z", "j"), field(name("a"), "cost")))],
             total([it("j", span(1, 3))], idx("z", "j")))
    g = GurobiCodeGenerator(t, {"Arcs": [("x", 2, 5), ("y", 3, 1)]})
    out, _, _ = solve(g)
    assert out["objective_value"] == pytest.approx(11)
    assert not hasattr(g, "_active_iterator_ranges") or g._active_iterator_ranges == {}


@pytest.mark.parametrize("objective, value", [
    # maximize x + !f, x <= 5, f false: 5 + 1
    (lambda x, nf: binop("+", x, nf), 6),
    # maximize !f * x: the negation scales x, it does not negate the product
    (lambda x, nf: binop("*", nf, x), 5),
    # maximize !f - x + 3: 1 - 0 + 3
    (lambda x, nf: binop("+", binop("-", nf, x), num(3)), 4),
    # maximize -(!f) + x: -1 + 5
    (lambda x, nf: binop("+", uminus(nf), x), 4),
])
def test_negated_data_as_an_operand_of_arithmetic(objective, value):
    t = tree([{"type": "parameter_external", "name": "f"},
              nonneg("x", upper_bound=num(5))], [],
             objective(name("x"), {"type": "not", "value": name("f")}), "maximize")
    out, _ = optimum(t, {"f": False})
    assert out["objective_value"] == pytest.approx(value)
