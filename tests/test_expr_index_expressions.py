"""Index expressions: the text written between the brackets of an array access."""

import pytest

from zemlo.mipwright import GurobiCodeGenerator
from nodes import binop, name, num, ref, tup


# y: a decision variable whose program name differs from its own
Y = {"type": "dvar", "name": "y", "var_type": "float"}


def gen(decls=(Y,), data=None):
    g = GurobiCodeGenerator({"declarations": list(decls)}, data)
    g.gurobi_var_map["x"] = "x"
    g.gurobi_var_map["y"] = "y_var"
    return g


def index_text(index, g=None, scope=None):
    """The index text, read from a one-dimensional decision-variable access."""
    g = g or gen()
    text = g._traverse_expression({"type": "indexed_name", "name": "x", "dimensions": [index]},
                                  {"i": "i", "j": "j", "k": "k"} if scope is None else scope)
    assert text.startswith("x[") and text.endswith("]")
    return text[2:-1]


@pytest.mark.parametrize("index, text", [
    (ref("i"), "i"),                      # a loop variable, written as it stands
    (name("i"), "i"),                     # a name expression is written bare
    (name("y"), "y"),                     # ... not mapped to the variable's program name
    ({"type": "number_literal_index", "value": 3}, "3"),
    (num(2.5), "2.5"),
    ({"type": "boolean_literal", "value": True}, "True"),
    ({"type": "string_literal", "value": "a"}, "'a'"),
    (binop("+", ref("i"), {"type": "number_literal_index", "value": 1}), "(i + 1)"),
    (binop("*", binop("+", ref("i"), num(1)), num(2)), "((i + 1) * 2)"),
    (binop("-", name("k"), num(1)), "(k - 1)"),
    ({"type": "uminus", "value": ref("k")}, "-(k)"),
    ({"type": "parenthesized_expression", "expression": ref("k")}, "(k)"),
    (tup(name("i")), "(i,)"),
    (tup(name("i"), num(2)), "(i, 2)"),
    (tup(), "()"),
    (tup({"type": "boolean_literal", "value": 0}, "x"), "(False, 'x')"),
    ({"type": "other_kind", "name": "k"}, "k"),
    ({"type": "other_kind", "value": 4, "name": "k"}, "4"),
    ({"value": 7}, "7"),
])
def test_index_forms(index, text):
    assert index_text(index) == text


@pytest.mark.parametrize("decls, data, index", [
    ([{"type": "parameter_external", "name": "n"}], {"n": 3}, ref("n")),   # a scalar parameter
    ([{"type": "parameter_inline", "name": "n", "value": 3}], None, name("n")),
    ([], {"n": 3}, ref("n")),                                              # a data entry only
    ([{"type": "range_declaration_inline", "name": "n", "start": num(1), "end": num(2)}], None,
     ref("n")),                                                            # a range
    ([{"type": "typed_set", "name": "n", "value": ["a"]}], None, ref("n")),  # a set
])
def test_a_name_the_program_holds_is_written_as_it_stands(decls, data, index):
    assert index_text(index, gen(decls + [Y], data), scope={}) == "n"


@pytest.mark.parametrize("index", [
    ref("itme"),
    name("itme"),
    binop("+", ref("itme"), num(1)),                # inside arithmetic
    {"type": "uminus", "value": ref("itme")},
    {"type": "other_kind", "name": "itme"},
])
def test_an_index_naming_nothing_is_refused_as_an_undeclared_name(index):
    # a mistyped loop variable could only fail when the program runs
    with pytest.raises(ValueError) as e:
        index_text(index, scope={"item": "item"})
    assert str(e.value) == ("Undeclared variable or unhandled context: itme. "
                            "Did you mean 'item'?")


def test_tuple_elements_are_translated_as_expressions():
    # inside a tuple a name is resolved: a loop variable bare, a decision
    # variable by its program name, an unknown name rejected
    assert index_text(tup(name("i"), name("y")), scope={"i": "i"}) == "(i, y_var)"
    with pytest.raises(ValueError, match="Undeclared variable or unhandled context: zz"):
        index_text(tup(name("zz")))


def test_field_index_goes_to_field_access():
    g = gen()
    g.tuple_types = {"Arc": [{"name": "src"}, {"name": "dst"}]}
    node = {"type": "field_access_index", "base": {"type": "name", "value": "e", "sem_type": "Arc"},
            "field": "dst"}
    assert index_text(node, g, {"e": "e"}) == "(e['dst'] if isinstance(e, dict) else e[1])"
    node["type"] = "field_access"
    assert index_text(node, g, {"e": "e"}) == "(e['dst'] if isinstance(e, dict) else e[1])"


@pytest.mark.parametrize("index", [{"type": "other_kind"}, {}])
def test_unplaceable_index(index):
    with pytest.raises(ValueError) as e:
        index_text(index)
    assert str(e.value) == f"Unsupported index expr type: {index.get('type')}"


@pytest.mark.parametrize("index, key", [
    ({"type": "number_literal_index"}, "value"),
    ({"type": "name_reference_index"}, "name"),
    ({"type": "binop", "left": ref("i"), "right": ref("j")}, "op"),
    ({"type": "parenthesized_expression"}, "expression"),
])
def test_missing_keys(index, key):
    with pytest.raises(KeyError) as e:
        index_text(index)
    assert e.value.args == (key,)
