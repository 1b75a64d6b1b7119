"""Cardinality forms of comparison constraints: a count of comparisons bounded
by a number, and a variable tied to the truth of a lower bound on a count."""

import pytest

from zemlo.mipwright import GurobiCodeGenerator

from constraint_helpers import binop, cons, dvar, generator, idx, lit, name, num, par, rows
from sum_standin import WithSums

DECLS = [{"type": "dvar_indexed", "name": "x", "var_type": "int+",
          "dimensions": [{"type": "range_index", "start": num(1), "end": num(3)}]},
         dvar("z", "int"), dvar("b", "boolean"), {"type": "parameter_inline", "name": "k",
                                                  "value": 2}]
z = name("z")


def over(var, start=1, end=3):
    return {"iterator": var, "range": {"type": "range_specifier", "start": num(start),
                                       "end": num(end)}}


def count(op=">=", k=1, kind="binop"):
    """sum(i in 1..3) (x[i] <op> k)"""
    term = {"type": kind, "op": op, "left": idx("x", "i"), "right": num(k)}
    return {"type": "sum", "expression": term, "iterators": [over("i")]}


def card_row(relation, k, n="'c0_card'", list_text="_cmp_sum_list_1"):
    return f"model.addConstr(gp.quicksum({list_text}) {relation} {k}, name={n})"


@pytest.fixture
def g():
    return generator(DECLS, cls=WithSums)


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
    assert lines[0] == "_cmp_sum_list_1 = []"
    assert lines[-2:] == ["_cmp_sum_list_1_len = len(_cmp_sum_list_1)", row]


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


def test_inside_a_forall_with_a_keyed_list():
    g = generator(DECLS, cls=WithSums)
    g.scope_vars = ("i",)
    assert rows(g, cons(">=", count(), num(2)), "c0_i", {"i": "i"})[-1] == card_row(
        ">=", 2, "'c0_i_card'", "_cmp_sum_list_1[(i,)]")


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


def test_errors_of_the_sum_translation_propagate():
    class Failing(WithSums):
        def _expr_sum(self, expr_node, current_iterators, symbolic):
            self._comparison_sum_meta[id(expr_node)] = {"list_name": "_half"}
            self._add_code_line("_half = []")
            raise ValueError("Range or set 'S' not found in declarations.")

    g = generator(DECLS, cls=Failing)
    with pytest.raises(ValueError, match="Range or set 'S'"):
        rows(g, cons(">=", count(), num(2)))
    # no row was written over the half-built list
    assert g.gurobi_code_lines[-1] == "_half = []"
    with pytest.raises(ValueError, match="Range or set 'S'"):
        rows(g, cons("==", z, binop(">=", count(), num(2))))
    assert g.gurobi_code_lines[-1] == "_half = []"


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
    return [f"{binary} = model.addVar(vtype=GRB.BINARY)",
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
    assert lines[0] == "_cmp_sum_list_1 = []"
    assert lines[-5:] == reified(written, comment=comment)


def test_reified_count_through_parentheses_and_keyed(g):
    inner = {"type": "constraint", "op": ">=", "left": par(count()), "right": num(2)}
    assert rows(g, cons("==", z, par(par(inner))))[-5:] == reified(2)
    g2 = generator(DECLS, cls=WithSums)
    g2.scope_vars = ("i", "j")
    lines = rows(g2, cons("==", z, binop(">=", count(), num(2))), "c0_i", {"i": "i"})
    assert lines[-5:] == reified(2, "_cmp_sum_list_1[(i, j)]", "_cmp_sum_list_1_len[(i, j)]",
                                 comment="# Reified cardinality (binop): ", prefix="c0_i")


def test_reified_count_without_a_count_text():
    class NoCount(WithSums):
        def _comparison_sum_accessors(self, meta, current_iterators):
            return "L[(i,)]", None

    g = generator(DECLS, cls=NoCount)
    lines = rows(g, cons("==", idx("x", "i"), binop(">=", count(), num(2))), "c0_i", {"i": "i"})
    assert lines[-5:] == reified(2, "L[(i,)]", "len(L[(i,)])", "x[i]",
                                 "# Reified cardinality (binop): ", "c0_i")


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
