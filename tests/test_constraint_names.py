"""Row names, label expressions and the comparison text of a row."""

import pytest

import zemlo.mipwright as mw
from zemlo.mipwright import GurobiCodeGenerator

from nodes import empty_tree


@pytest.fixture
def g():
    return GurobiCodeGenerator(empty_tree())


@pytest.mark.parametrize("label, base, suffix, expected", [
    (None, "c3", "", "'c3'"),
    (None, "c3", "_neq1", "'c3_neq1'"),
    ("", "c3", "_neq1", "'c3_neq1'"),  # an empty label is no label
    ("'cap'", "c3", "", "'cap'"),
    ("'cap'", "c3", "_neq1", "('cap' + '_neq1')"),
    ("\"it's\"", "c0", "_x", "(\"it's\" + '_x')"),
    ("('cap' + '[' + ','.join(str(v) for v in [i, j]) + ']')", "c0", "_neq1",
     "(('cap' + '[' + ','.join(str(v) for v in [i, j]) + ']') + '_neq1')"),
])
def test_name_expression(g, label, base, suffix, expected):
    g._active_label_name_expr = label
    assert g._format_name_expr(base, suffix) == expected


def test_name_expression_quotes_the_base(g):
    # whatever the prefix holds, it is written as one string literal
    text = g._format_name_expr("c0'); import os; ('", "_x")
    assert eval(text) == "c0'); import os; ('_x"
    assert g._format_name_expr("c1") == "'c1'"


class Text(str):
    def __repr__(self):
        return "Text()"


@pytest.mark.parametrize("base, suffix", [
    ("c0", ""), ("c12", "_card"), ("c 1~", "_x"), ("c0", "'"), ("it's", ""), ('say "x"', ""),
    ("a\\b", ""), ("tab\t", ""), ("c\x7f", ""), ("c\x1f", "_x"), ("c\u00e9", ""), ("", ""),
    (Text("c1"), ""), ("c1", Text("_x")),
])
def test_name_expression_is_the_literal_of_the_joined_name(g, base, suffix):
    assert g._format_name_expr(base, suffix) == repr(str(base) + str(suffix))


def test_name_expression_without_label_attribute(g):
    del g._active_label_name_expr
    assert g._format_name_expr("c0", "_a") == "'c0_a'"


@pytest.mark.parametrize("args", [(None,), (3, "_x"), ("c0", None), ("c0", 1)])
def test_name_expression_rejects_non_strings(g, args):
    g._active_label_name_expr = "'cap'"  # checked even while a label is in force
    with pytest.raises(TypeError, match="base_prefix" if not isinstance(args[0], str) else "suffix"):
        g._format_name_expr(*args)


@pytest.mark.parametrize("template, expected", [
    ({}, "'ct'"),
    ({"name": "cap"}, "'cap'"),
    ({"name": "cap", "iterators": []}, "'cap'"),
    ({"name": "cap", "iterators": None}, "'cap'"),
    ({"iterators": ["i"]}, "('ct' + '[' + ','.join(str(v) for v in [i]) + ']')"),
    ({"name": "cap", "iterators": ["i", "j"]},
     "('cap' + '[' + ','.join(str(v) for v in [i, j]) + ']')"),
    ({"name": "it's", "iterators": ("i",)},
     "(\"it's\" + '[' + ','.join(str(v) for v in [i]) + ']')"),
])
def test_label_template_expression(g, template, expected):
    assert g._compute_label_expr(template) == expected


def test_label_template_expression_evaluates_to_row_names(g):
    text = g._compute_label_expr({"name": "cap", "iterators": ["i", "j"]})
    assert eval(text, {"i": 1, "j": 2}) == "cap[1,2]"


def test_label_template_errors(g):
    with pytest.raises(TypeError, match="label_template"):
        g._compute_label_expr([("name", "cap")])
    with pytest.raises(TypeError):
        g._compute_label_expr({"name": "cap", "iterators": ["i", 2]})
    # iterator names become code: only identifiers pass
    for bad in ["i]) + __import__('os').getcwd() + str([", "1i"]:
        with pytest.raises(ValueError, match="Invalid name"):
            g._compute_label_expr({"name": "cap", "iterators": ["i", bad]})


@pytest.mark.parametrize("left, op, right, expected", [
    ("x", ">", "3", "x >= (3) + 1e-05"),
    ("x", "<", "y + 1", "x <= (y + 1) - 1e-05"),
    ("x", ">=", "3", "x >= 3"),
    ("x", "<=", "3", "x <= 3"),
    ("x", "==", "3", "x == 3"),
    ("x", "!=", "3", "x != 3"),
    (1, "==", 0, "1 == 0"),  # arguments are written by their str text
])
def test_comparison_text(g, left, op, right, expected):
    assert g._gurobi_comparison_expr(left, op, right) == expected


def test_comparison_text_reads_eps_at_each_call(g, monkeypatch):
    monkeypatch.setattr(mw, "EPS", 0.5)
    assert g._gurobi_comparison_expr("x", ">", "1") == "x >= (1) + 0.5"


@pytest.mark.parametrize("op", ["+", "=", "<>", "and", "; import os;", None])
def test_comparison_text_rejects_other_operators(g, op):
    with pytest.raises(ValueError, match="Unsupported operator"):
        g._gurobi_comparison_expr("x", op, "1")
