"""Comparison constraints: the order of forms and the exact rows they write."""

import pytest

from zemlo.mipwright import GurobiCodeGenerator

from harness import generator, rows
from nodes import (binop, cons, dvar, dvar_over, idx, lit, name, num, over, par, param, range_index,
                   total)

DECLS = [dvar("x"), dvar("y"), dvar("b", "boolean"), dvar("z", "int"),
         dvar_over("bs", range_index(1, 3), var_type="boolean"), param("p", 3), param("q", 2)]

x, y, b, z, p, q = (name(n) for n in "xybzpq")
X_GE_1 = binop(">=", x, num(1))
X_GE_5 = binop(">=", x, num(5))
# x >= 5 as a number: its reified binary (x is continuous and unbounded, so
# indicator rows with the margin EPS, multiplied by 10 so that the solver's
# tolerance for them cannot lose it)
REIFIED_X_GE_5 = ["_cmp_expr_1 = model.addVar(vtype=GRB.BINARY, name='~_cmp_expr_1')",
                  "# Reify (x >= 5) -> _cmp_expr_1 with indicator constraints",
                  "model.addGenConstrIndicator(_cmp_expr_1, 1, (x - 5) * 10 >= 0, "
                  "name='aux_reify_ge1__cmp_expr_1' )",
                  "model.addGenConstrIndicator(_cmp_expr_1, 0, (x - 5) * 10 <= -0.0001, "
                  "name='aux_reify_ge2__cmp_expr_1' )"]


@pytest.fixture
def g():
    return generator(DECLS)


@pytest.mark.parametrize("node, expected", [
    (cons("<=", binop("+", x, y), num(10)), "model.addConstr((x + y) <= 10, name='c0')"),
    (cons(">", x, num(3)), "model.addConstr(x >= (3) + 1e-05, name='c0')"),
    (cons("<", x, num(3)), "model.addConstr(x <= (3) - 1e-05, name='c0')"),
    (cons("<", x, binop("+", y, num(1))), "model.addConstr(x <= ((y + 1)) - 1e-05, name='c0')"),
    (cons("==", x, num(2.5)), "model.addConstr(x == 2.5, name='c0')"),
    (cons(">=", par(x), num(3)), "model.addConstr((x) >= 3, name='c0')"),
    (cons("<=", x, p), "model.addConstr(x <= p, name='c0')"),
    # a comparison with true loses one level, whichever side the literal is on
    (cons("==", X_GE_1, lit(True)), "model.addConstr(x >= 1, name='c0')"),
    (cons("==", lit(True), par(X_GE_1)), "model.addConstr(x >= 1, name='c0')"),
    (cons("==", {"type": "constraint", "op": ">", "left": x, "right": y}, lit(True)),
     "model.addConstr(x >= (y) + 1e-05, name='c0')"),
    # a boolean variable compared with a literal is an ordinary row
    (cons("==", b, lit(True)), "model.addConstr(b == 1, name='c0')"),
])
def test_generic_row(g, node, expected):
    assert rows(g, node) == [expected]


@pytest.mark.parametrize("node, expected", [
    # no boolean-variable form for strict operators, a parenthesised or non-boolean
    # variable: the comparison is still a number, its reified binary; beside a
    # boolean variable the relation of two truth values is written
    (cons(">", b, X_GE_5), "model.addConstr(b >= _cmp_expr_1 + 1, name='c0')"),
    (cons("==", par(b), X_GE_5), "model.addConstr((b) == _cmp_expr_1, name='c0')"),
    (cons("==", z, X_GE_5), "model.addConstr(z == _cmp_expr_1, name='c0')"),
    (cons("==", num(1), X_GE_5), "model.addConstr(1 == _cmp_expr_1, name='c0')"),
    (cons(">=", y, par(X_GE_5)), "model.addConstr(y >= _cmp_expr_1, name='c0')"),
    (cons("<", y, X_GE_5), "model.addConstr(y <= (_cmp_expr_1) - 1e-05, name='c0')"),
])
def test_comparison_as_a_whole_side_is_its_binary(g, node, expected):
    assert rows(g, node) == REIFIED_X_GE_5 + [expected]


def test_generic_row_name_follows_label_and_prefix(g):
    g._active_label_name_expr = "'cap'"
    assert rows(g, cons("<=", x, num(1)), "c4_i", {"i": "i"}) == [
        "model.addConstr(x <= 1, name='cap')"]
    g._active_label_name_expr = None
    g.indent_level = 2
    assert rows(g, cons("<=", x, num(1)), "c4_i", {"i": "i"}) == [
        "        model.addConstr(x <= 1, name='c4_i')"]


@pytest.mark.parametrize("node, expected", [
    (cons("==", X_GE_5, lit(False)), REIFIED_X_GE_5 + ["model.addConstr(_cmp_expr_1 == 0, name='c0')"]),
    (cons("==", lit(False), par(X_GE_5)),
     REIFIED_X_GE_5 + ["model.addConstr(_cmp_expr_1 == 0, name='c0')"]),
    # only the boolean true itself is reduced: 1 takes the boolean-literal form
    (cons("==", X_GE_5, lit(1)), REIFIED_X_GE_5 + ["model.addConstr(_cmp_expr_1 == 1, name='c0')"]),
    # one level only
    (cons("==", cons("==", X_GE_5, lit(True)), lit(True)),
     REIFIED_X_GE_5 + ["model.addConstr(_cmp_expr_1 == 1, name='c0')"]),
])
def test_boolean_literal_form(g, node, expected):
    assert rows(g, node) == expected


def test_not_equal_compared_with_true_is_not_reduced(g):
    seen = []
    g._reify_scoped_comparison = lambda node, scope: seen.append(node) or "_neq_var"
    node = cons("==", binop("!=", x, num(1)), lit(True))
    assert rows(g, node) == ["model.addConstr(_neq_var == 1, name='c0')"]
    assert seen[0]["op"] == "!="


@pytest.mark.parametrize("node, expected", [
    (cons("==", b, X_GE_5), "model.addConstr(b == _cmp_expr_1, name='c0')"),
    (cons("<=", b, par(X_GE_5)), "model.addConstr(b <= _cmp_expr_1, name='c0')"),
    (cons(">=", b, par(par(X_GE_5))), "model.addConstr(b >= _cmp_expr_1, name='c0')"),
    (cons("<=", X_GE_5, b), "model.addConstr(_cmp_expr_1 <= b, name='c0')"),
    (cons("==", cons("==", b, X_GE_5), lit(True)), "model.addConstr(b == _cmp_expr_1, name='c0')"),
])
def test_boolean_variable_form(g, node, expected):
    assert rows(g, node, scope={"i": "i"}) == REIFIED_X_GE_5 + [expected]


def test_boolean_variable_form_with_an_element_of_a_boolean_array():
    g = generator(DECLS)
    assert rows(g, cons(">=", idx("bs", "i"), X_GE_5), scope={"i": "i"}) == REIFIED_X_GE_5 + [
        "model.addConstr(bs[i] >= _cmp_expr_1, name='c0')"]
    # an element of a non-boolean array is no boolean variable: its row
    # compares it with the comparison's binary all the same
    g = generator(DECLS + [dvar_over("zs", range_index(1, 3), var_type="int")])
    assert rows(g, cons(">=", idx("zs", "i"), X_GE_5), scope={"i": "i"}) == REIFIED_X_GE_5 + [
        "model.addConstr(zs[i] >= _cmp_expr_1, name='c0')"]


def test_forms_use_the_label_in_force(g):
    g._active_label_name_expr = "'cap'"
    assert rows(g, cons("==", b, X_GE_5))[-1] == "model.addConstr(b == _cmp_expr_1, name='cap')"
    assert rows(g, cons("==", X_GE_5, lit(True)))[-1] == "model.addConstr(x >= 5, name='cap')"


@pytest.mark.parametrize("node, expected", [
    # a row between plain values is written as it stands: a bool in the program
    (cons("==", lit(True), lit(False)), "model.addConstr(1 == 0, name='c0')"),
    (cons("==", lit(True), lit(True)), "model.addConstr(1 == 1, name='c0')"),
    (cons("<=", p, q), "model.addConstr(p <= q, name='c0')"),
    (cons(">", num(2), num(1)), "model.addConstr(2 >= (1) + 1e-05, name='c0')"),
    (cons("==", binop(">=", p, num(2)), lit(False)),
     "model.addConstr((1 if ((p >= 2)) else 0) == 0, name='c0')"),
])
def test_rows_between_constants(g, node, expected):
    assert rows(g, node) == [expected]


@pytest.mark.parametrize("op", ["+", "*", "=", "<>", "and", ") or (", None, 3])
def test_other_operators_are_rejected(g, op):
    with pytest.raises(ValueError, match="Unsupported operator"):
        rows(g, cons(op, x, num(1)))
    assert g.gurobi_code_lines == []


@pytest.mark.parametrize("missing", ["op", "left", "right"])
def test_missing_keys(g, missing):
    node = cons("<=", x, num(1))
    del node[missing]
    with pytest.raises(KeyError, match=missing):
        rows(g, node)
    assert g.gurobi_code_lines == []


def test_reduction_needs_both_sides_of_the_comparison(g):
    node = cons("==", {"type": "binop", "op": ">=", "left": x}, lit(True))
    with pytest.raises(KeyError, match="right"):
        rows(g, node)


def test_service_errors_pass_through():
    g = generator(DECLS)
    with pytest.raises(ValueError, match="Undeclared"):
        rows(g, cons("<=", name("nobody"), num(1)))


def test_cyclic_parentheses_raise_instead_of_hanging(g):
    node = {"type": "parenthesized_expression"}
    node["expression"] = node
    with pytest.raises(RecursionError):
        rows(g, cons("<=", node, num(1)))


def test_first_declaration_decides_whether_a_name_is_boolean():
    g = generator([param("b", 1), dvar("b", "boolean"), dvar("x")])
    g.gurobi_var_map["b"] = "b"
    assert rows(g, cons("==", b, X_GE_5)) == REIFIED_X_GE_5 + [
        "model.addConstr(b == _cmp_expr_1, name='c0')"]
    # a variable without a declaration is no boolean variable either
    g.gurobi_var_map["u"] = "u"
    assert rows(g, cons("==", name("u"), X_GE_5))[-1] == (
        "model.addConstr(u == _cmp_expr_2, name='c0')")


def test_count_on_the_left_of_a_sum_of_comparisons_takes_the_generic_row(g):
    counted = total([over("i", 1, 3)], binop(">=", idx("bs", "i"), num(1)))
    lines = rows(g, cons("<=", num(2), counted))
    assert lines[0] == "_cmp_sum_list_1 = []  # auxiliaries for sum of comparisons"
    assert lines[-1] == "model.addConstr(2 <= gp.quicksum(_cmp_sum_list_1), name='c0')"


class OwnComparisonText(GurobiCodeGenerator):
    """The comparison text of a row comes from this class."""

    def _gurobi_comparison_expr(self, left_expr, op, right_expr):
        return "cmp(%s, %r, %s)" % (left_expr, op, right_expr)


class Op(str):
    """An operator given as a str subclass."""


@pytest.mark.parametrize("cls, op, text", [
    (OwnComparisonText, "<=", "cmp((x + y), '<=', 10)"),
    (GurobiCodeGenerator, Op(">"), "(x + y) >= (10) + 1e-05"),
])
def test_generic_row_takes_the_comparison_text_in_force(cls, op, text):
    g = generator(DECLS, cls=cls)
    assert rows(g, cons(op, binop("+", x, y), num(10))) == [
        "model.addConstr(%s, name='c0')" % text]
    g._gurobi_comparison_expr = lambda left_expr, op, right_expr: "own"
    assert rows(g, cons("<=", x, num(1))) == ["model.addConstr(own, name='c0')"]
