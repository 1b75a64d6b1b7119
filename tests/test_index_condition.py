"""Index conditions: the plain Python condition written for a filter."""

import pytest

from harness import Recorder
from nodes import binop, idx, it, name, named_set, num, par, ref, span, total

DECLS = [
    {"type": "dvar_indexed", "name": "x"},
    {"type": "dvar", "name": "y"},
    {"type": "dexpr_indexed", "name": "e"},
    {"type": "parameter_external_indexed", "name": "a"},
    {"type": "set_declaration", "name": "Cities"},
    {"type": "parameter_external", "name": "b"},
    {"type": "parameter_external", "name": "c"},
]


def count(iterators, expression, guard=None):
    """A sum whose filter key is present even when it is None."""
    return total(iterators, expression) | {"index_constraint": guard}


@pytest.fixture
def g():
    return Recorder(declarations=DECLS)


@pytest.mark.parametrize("node, text", [
    (3, "3"),
    ("a", "'a'"),
    (None, "None"),
    ({"type": "boolean_literal", "value": 0}, "False"),
    ({"type": "boolean_literal", "value": False}, "False"),
    ({"type": "boolean_literal", "value": "yes"}, "True"),
    ({"type": "number"}, "None"),
    (num(2.5), "2.5"),
    (num(-4), "-4"),
    ({"type": "string_literal", "value": "abc"}, "'abc'"),
    ({"type": "string_literal", "value": "it's"}, '"it\'s"'),
    (idx("a", ref("i")), "a[((i) - 1)]"),              # no data: list positions
    (binop("+", name("a"), name("b")), "(a + b)"),
    (binop("!=", name("i"), name("j")), "(i != j)"),
    ({"type": "and", "left": binop("!=", name("i"), name("j")),
      "right": {"type": "not", "value": par(binop("==", name("k"), num(1)))}},
     "(((i != j)) and ((not (((k == 1))))))"),
    ({"type": "or", "left": {"type": "boolean_literal", "value": True}, "right": name("b")},
     "((True) or (b))"),
    ({"type": "uminus", "value": name("i")}, "-(i)"),   # through symbolic translation
])
def test_condition_texts(g, node, text):
    assert g._emit_index_condition(node, {"i": "i", "j": "j", "k": "k"}) == text
    assert g.gurobi_code_lines == []


def test_undeclared_array_in_a_condition_is_refused(g):
    with pytest.raises(ValueError, match="^Undeclared variable or unhandled context: undeclared"):
        g._emit_index_condition(idx("undeclared", ref("i")), {"i": "i"})


def test_counting_sum_worked_example(g):
    node = binop(">=", count([it("j", span(1, "n"))], binop(">", name("j"), num(2)),
                             binop("<", name("j"), name("i"))), num(1))
    assert g._emit_index_condition(node, {"i": "i"}) == (
        "(sum((1 if ((j > 2)) else 0) for j in range(1, n + 1) if (j < i)) >= 1)")


def test_counting_sum_over_two_iterators_forms_domains_in_order(g):
    scope = {"i": "i"}
    node = count([it("j", span(1, "i")), it("k", span("j", "n"))],
                 binop("<", name("j"), name("k")))
    assert g._emit_index_condition(node, scope) == (
        "sum((1 if ((j < k)) else 0) for j in range(1, i + 1) for k in range(j, n + 1))")
    domain_scopes = [s for (t, s, _) in g.translated if t == "name"]
    assert domain_scopes == [{"i": "i"}, {"i": "i", "j": "j"}, {"i": "i", "j": "j"}]
    assert scope == {"i": "i"}


@pytest.mark.parametrize("node, text", [
    # a plain body is added up; a truth value (comparison, logic) is counted
    (count([], name("b"), name("c")), "sum(b  if c)"),
    (count([], name("b")), "sum(b )"),
    (count([it("c", named_set("Cities"))], {"type": "uminus", "value": name("c")}),
     "sum(-(_zl_c) for _zl_c in Cities)"),  # the loop's c hides the parameter c
    (count([], {"type": "not", "value": name("b")}), "sum((1 if ((not (b))) else 0) )"),
    (count([], par(binop("!=", name("b"), num(1)))), "sum((1 if (((b != 1))) else 0) )"),
])
def test_sum_edges(g, node, text):
    assert g._emit_index_condition(node, {}) == text


@pytest.mark.parametrize("node", [
    idx("x", ref("i")),
    idx("e", ref("i")),   # a decision expression holds decision variables
    binop(">=", idx("x", ref("i")), num(1)),
    {"type": "not", "value": par(idx("y"))},
    {"type": "or", "left": name("b"), "right": idx("x", ref("i"))},
    count([it("j", span(1, 3))], name("b"), binop(">", idx("x", ref("j")), num(0))),
    count([it("j", span(1, 3))], idx("x", ref("j"))),
])
def test_decision_variable_arrays_are_refused(g, node):
    with pytest.raises(ValueError) as info:
        g._emit_index_condition(node, {"i": "i"})
    assert info.value.args == ("Index constraint may not reference decision variables.",)


@pytest.mark.parametrize("node, exc, match", [
    ({"type": "constraint", "op": "<=", "left": name("a"), "right": num(1)},
     NotImplementedError, "Expression type 'constraint' is not supported"),
    ({"value": 1}, KeyError, "type"),
    (count([{"range": span(1, 2)}], name("b")), KeyError, "iterator"),
    (count([it("j", {"type": "range_index"})], name("b")), ValueError,
     "Unsupported range type for forall: range_index"),
    # text that would become code must be a name, an operator or a number
    (name("__import__('os').getcwd()"), ValueError, "Invalid name"),
    (binop("if 0 else", name("a"), name("b")), ValueError, "Unsupported operator"),
    (num("1 + __import__('os').getpid()"), ValueError, "Invalid number"),
    (count([it("j) or (1", span(1, 2))], name("b")), ValueError, "Invalid name"),
])
def test_condition_errors(g, node, exc, match):
    with pytest.raises(exc, match=match):
        g._emit_index_condition(node, {})
    assert g.gurobi_code_lines == []


def test_deep_condition_raises_recursion_error(g):
    node = name("b")
    for _ in range(100000):
        node = {"type": "not", "value": node}
    with pytest.raises(RecursionError):
        g._emit_index_condition(node, {})


def test_sum_reads_its_own_tuple_iterator_in_body_and_guard():
    # a field of the sum's iterator is translated with that iterator in
    # scope (outside it, the name would be undeclared)
    g = Recorder(declarations=[{"type": "set_of_tuples", "name": "Arcs"}])
    cap = {"type": "field_access", "base": name("c"), "field": "cap"}
    node = count([it("c", named_set("Arcs"))],
                 {"type": "uminus", "value": cap}, binop(">", cap, num(0)))
    assert g._emit_index_condition(node, {}) == (
        "sum(-(c['cap']) for c in Arcs if (c['cap'] > 0))")
    assert g.gurobi_code_lines == []
