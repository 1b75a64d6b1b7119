"""Cardinality forms of comparison constraints: a count of comparisons bounded
by a number, and a variable tied to the truth of a lower bound on a count."""

import pytest

from zemlo.mipwright import GurobiCodeGenerator

from harness import generator, rows
from nodes import (binop, cons, dvar, dvar_over, forall, idx, lit, name, num, over, par, param,
                   range_index, total)

DECLS = [dvar_over("x", range_index(1, 3), var_type="int+"), dvar("z", "int"),
         dvar("b", "boolean"), param("k", 2)]
z = name("z")
# the first and last lines the expansion of the model's first sum of comparisons writes
OPEN = "_cmp_sum_list_1 = []  # auxiliaries for sum of comparisons"
COUNTED = "_cmp_sum_list_1_len = len(_cmp_sum_list_1)  # cardinality of comparison terms"


def count(op=">=", k=1, kind="binop"):
    """sum(i in 1..3) (x[i] <op> k)"""
    term = {"type": kind, "op": op, "left": idx("x", "i"), "right": num(k)}
    return total([over("i", 1, 3)], term)


def card_row(relation, k, n="'c0_card'", list_text="_cmp_sum_list_1"):
    return f"model.addConstr(gp.quicksum({list_text}) {relation} {k}, name={n})"


@pytest.fixture
def g():
    return generator(DECLS)


@pytest.mark.parametrize("op, k, row", [
    (">=", 2, card_row(">=", 2)),
    (">", 2, card_row(">=", 3)),
    ("==", 2, card_row("==", 2)),
    ("<=", 2, card_row("<=", 2)),
    ("<", 2, card_row("<=", 1)),
    (">=", 2.0, card_row(">=", "2.0")),
    (">", 2.0, card_row(">=", "3.0")),
    (">=", -1, card_row(">=", -1)),
    # a count is whole: > 2.5 is >= 3 and < 2.5 is <= 2
    (">", 2.5, card_row(">=", "3.0")),
    ("<", 2.5, card_row("<=", "2.0")),
    (">", -0.5, card_row(">=", "0.0")),
    ("<", -0.5, card_row("<=", "-1.0")),
    (">=", 2.5, card_row(">=", 2.5)),
    ("<=", 2.5, card_row("<=", 2.5)),
    ("==", 2.5, card_row("==", 2.5)),
    (">", float("inf"), card_row(">=", "float('inf')")),
])
def test_count_bounded_by_a_number(g, op, k, row):
    lines = rows(g, cons(op, count(), num(k)))
    assert lines[0] == OPEN
    assert lines[-2:] == [COUNTED, row]


def test_parentheses_around_the_sum_and_inside_it(g):
    inner = count()
    inner["expression"] = par(inner["expression"])
    assert rows(g, cons(">=", par(inner), num(2)))[-1] == card_row(">=", 2)


@pytest.mark.parametrize("node", [
    cons("<=", num(2), count()),            # the count on the left
    cons(">=", count(), name("k")),         # a count from data
    cons(">=", count(), par(num(2))),       # a count in parentheses
    cons(">=", count("!="), num(2)),        # != terms are not counted here
])
def test_shapes_that_take_the_generic_row(g, node):
    lines = rows(g, node)
    assert lines[-1].endswith("name='c0')") and "_card" not in lines[-1]


def test_a_list_keyed_by_an_enclosing_sum_is_read_for_the_current_key(g):
    # with j the variable of an enclosing sum (active, not a written loop),
    # the lists are keyed by j and the row reads the one of the current j
    g._active_iterator_ranges = {"j": "range(1, 2 + 1)"}
    lines = rows(g, cons(">=", count(), num(2)), "c0_j", {"j": "j"})
    assert lines[:3] == ["_cmp_sum_list_1 = {}  # scoped auxiliaries for sum of comparisons",
                         "_cmp_sum_list_1_len = {}", "for j in range(1, 2 + 1):"]
    assert lines[-1] == card_row(">=", 2, "'c0_j_card'", "_cmp_sum_list_1[(j,)]")


def test_inside_a_forall_the_list_is_rebuilt_in_every_pass(g):
    g._constraint_forall_constraint(forall([over("j", 1, 2)], cons(">=", count(), num(2))),
                                    "c0", {})
    lines = g.gurobi_code_lines
    assert lines[:2] == ["for j in range(1, 2 + 1):", "    " + OPEN]
    assert lines[-2:] == ["    " + COUNTED, "    " + card_row(">=", 2, "'c0_j_card'")]


def test_label_names_the_row(g):
    g._active_label_name_expr = "'cap'"
    assert rows(g, cons(">=", count(), num(2)))[-1] == card_row(">=", 2, "('cap' + '_card')")


def test_an_expanded_sum_is_reused_and_a_served_one_takes_the_generic_row(g):
    node = count()
    rows(g, cons(">=", node, num(1)))
    # the same node object: no new list
    assert rows(g, cons("<=", node, num(2))) == [card_row("<=", 2)]
    # an identical sum served from the first has no record of its own
    assert rows(g, cons(">=", count(), num(2)), "c1") == [
        "model.addConstr(gp.quicksum(_cmp_sum_list_1) >= 2, name='c1')"]


@pytest.mark.parametrize("form", ["cardinality", "reified"])
def test_errors_of_the_sum_translation_propagate(form):
    # the right side of the counted comparison names nothing: the expansion
    # fails after its list and term loop are written
    g = generator(DECLS)
    node = total([over("i", 1, 3)], binop(">=", idx("x", "i"), name("nowhere")))
    constraint = (cons(">=", node, num(2)) if form == "cardinality"
                  else cons("==", z, binop(">=", node, num(2))))
    with pytest.raises(ValueError, match="nowhere"):
        rows(g, constraint)
    # no row was written over the half-built list
    assert g.gurobi_code_lines == [OPEN, "for i in range(1, 3 + 1):"]


def test_count_values_that_are_not_numbers(g):
    node = count()
    # a count node without a value writes None; > cannot add one to it
    assert rows(g, cons(">=", node, {"type": "number"}))[-1] == card_row(">=", "None")
    with pytest.raises(TypeError):
        rows(g, cons(">", node, {"type": "number"}))
    # anything else that is no number is refused before a line is written
    before = list(g.gurobi_code_lines)
    with pytest.raises(ValueError, match="Invalid number"):
        rows(g, cons(">=", count(), num("2); import os; (1")))
    assert g.gurobi_code_lines == before


# ------------------------------------------------------ reified count --

def reified(k, list_text="_cmp_sum_list_1", len_text="_cmp_sum_list_1_len", var="z",
            comment="# Reified cardinality: ", prefix="c0", binary="_cmp_expr_1"):
    """The lines of a reified count: the rows bind a binary of their own,
    which the variable (not a boolean one) is then set equal to."""
    return [f"{binary} = model.addVar(vtype=GRB.BINARY, name='~{binary}')",
            f"{comment}{var} == (sum(comparisons) >= {k})",
            f"model.addConstr({k} * {binary} - gp.quicksum({list_text}) <= 0, "
            f"name='{prefix}_reif_card1')",
            f"model.addConstr(gp.quicksum({list_text}) - ({k}-1) - ({len_text} - {k} + 1) * "
            f"{binary} <= 0, name='{prefix}_reif_card2')",
            f"model.addConstr({var} == {binary}, name='{prefix}')"]


@pytest.mark.parametrize("kind, comment", [("constraint", "# Reified cardinality: "),
                                           ("binop", "# Reified cardinality (binop): ")])
@pytest.mark.parametrize("op, k, written", [
    (">=", 2, 2), (">", 2, 3), (">=", 2.0, "2.0"), (">", 2.0, "3.0"),
    # the least whole count that satisfies the bound
    (">=", 2.5, "3.0"), (">", 2.5, "3.0"), (">", -0.5, "0.0"),
])
def test_reified_count(g, kind, comment, op, k, written):
    inner = {"type": kind, "op": op, "left": count(">=", 1), "right": num(k)}
    lines = rows(g, cons("==", z, inner))
    assert lines[0] == OPEN
    assert lines[-5:] == reified(written, comment=comment)


def test_reified_count_through_parentheses_and_keyed(g):
    inner = {"type": "constraint", "op": ">=", "left": par(count()), "right": num(2)}
    assert rows(g, cons("==", z, par(par(inner))))[-5:] == reified(2)
    # inside enclosing sums over j and k the lists are read for the current (j, k)
    # (the loop variable k, which hides the parameter k, under its own identifier)
    g2 = generator(DECLS)
    g2._active_iterator_ranges = {"j": "range(1, 2 + 1)", "k": "K"}
    lines = rows(g2, cons("==", z, binop(">=", count(), num(2))), "c0_j_k", {"j": "j", "k": "k"})
    assert lines[-5:] == reified(2, "_cmp_sum_list_1[(j, _zl_k)]",
                                 "_cmp_sum_list_1_len[(j, _zl_k)]",
                                 comment="# Reified cardinality (binop): ", prefix="c0_j_k")


def test_reified_count_without_a_count_text():
    class NoCount(GurobiCodeGenerator):
        def _comparison_sum_accessors(self, meta, current_iterators):
            return "L[(j,)]", None

    g = generator(DECLS, cls=NoCount)
    lines = rows(g, cons("==", idx("x", "j"), binop(">=", count(), num(2))), "c0_j", {"j": "j"})
    assert lines[-5:] == reified(2, "L[(j,)]", "len(L[(j,)])", "x[j]",
                                 "# Reified cardinality (binop): ", "c0_j")


@pytest.mark.parametrize("node", [
    cons("==", z, binop("<=", count(), num(2))),       # an upper bound on the count
    cons("==", par(z), binop(">=", count(), num(2))),  # the variable in parentheses
    cons("==", z, binop("<=", num(2), count())),       # the count on the right
    cons("==", z, binop(">=", count(), name("k"))),
    cons("==", num(1), binop(">=", count(), num(2))),
])
def test_shapes_without_a_reified_count(g, node):
    lines = rows(g, node)
    assert not any(line.startswith("# Reified") for line in lines)
    assert lines[-1].endswith("name='c0')")


def test_reified_count_needs_a_value(g):
    inner = binop(">=", count(), {"type": "number"})
    with pytest.raises(KeyError):
        rows(g, cons("==", z, inner))


def test_boolean_variable_takes_its_own_form_first(g):
    seen = []
    g._reify_scoped_comparison = lambda node, scope: seen.append(node) or "_v"
    inner = binop(">=", count(), num(2))
    assert rows(g, cons("==", name("b"), inner)) == ["model.addConstr(b == _v, name='c0')"]
    assert seen == [inner]


def test_count_compared_with_true_is_reduced_first(g):
    lines = rows(g, cons("==", cons(">=", count(), num(2)), lit(True)))
    assert lines[-1] == card_row(">=", 2)
