"""Values written into the declarations are valid Python literals, and names
written as code are identifiers."""

import collections
import enum
import math

import pytest

from zemlo.modelfault import SemanticError

from decl_support import decl_lines, iters
from nodes import dvar_over, idx, name, num, range_index, set_dim


def written(value):
    """The parameter line for `value`, and what the program gets from it."""
    (line,) = decl_lines([{"type": "parameter_external", "name": "p"}], {"p": value})
    ns = {}
    exec(line, {}, ns)
    return line, ns["p"]


@pytest.mark.parametrize("value, text", [
    (float("inf"), "float('inf')"),
    (float("-inf"), "float('-inf')"),
    ([1.5, float("inf"), {"k": (float("-inf"),)}],
     "[1.5, float('inf'), {'k': (float('-inf'),)}]"),
    ((1,), "(1,)"),
    ((), "()"),
    (set(), "set()"),
    ({3}, "{3}"),
    (frozenset(), "frozenset()"),
    ({frozenset({1})}, "{frozenset({1})}"),
    ({(1, "a"): [True, None]}, "{(1, 'a'): [True, None]}"),
    (10**20, "100000000000000000000"),
    (-0.0, "-0.0"),
    ('quo"te\'s\n', repr('quo"te\'s\n')),
])
def test_values_become_literals_of_the_same_value(value, text):
    line, got = written(value)
    assert line == "p = " + text
    assert got == value and type(got) is type(value)


def test_nan_is_written_as_a_float():
    line, got = written({"a": float("nan")})
    assert line == "p = {'a': float('nan')}"
    assert math.isnan(got["a"])


class Colour(enum.IntEnum):
    RED = 1


class Money(float):
    def __repr__(self):
        return "Money(...)"


class Label(str):
    def __repr__(self):
        return "__import__('os')"


Point = collections.namedtuple("Point", "x y")


@pytest.mark.parametrize("value, text", [
    (Colour.RED, "1"),
    (Money(2.5), "2.5"),
    (Label("a"), "'a'"),
    (Point(1, 2), "(1, 2)"),
    (collections.OrderedDict(a=1), "{'a': 1}"),
    (collections.defaultdict(list, b=[2]), "{'b': [2]}"),
])
def test_subclasses_are_written_as_their_plain_type(value, text):
    assert written(value)[0] == "p = " + text


class Evil:
    def __repr__(self):
        return "__import__('os').system('echo hacked')"


@pytest.mark.parametrize("decls, data", [
    ([{"type": "parameter_external", "name": "p"}], {"p": [1, Evil()]}),
    ([{"type": "parameter_external_explicit", "name": "p"}], {"p": {"k": Evil()}}),
    ([{"type": "parameter_inline", "name": "p", "value": (1, 2j)}], {}),
    ([{"type": "set_declaration", "name": "p"}], {"p": b"bytes"}),
    ([{"type": "typed_set", "name": "p", "value": [1, Evil()]}], {}),
    ([{"type": "dvar_indexed", "name": "x", "var_type": "float",
       "dimensions": [set_dim("p"), set_dim("p")]}], {"p": [Evil()]}),
])
def test_other_objects_are_refused(decls, data):
    with pytest.raises(SemanticError) as err:
        decl_lines(decls, data)
    assert str(err.value).startswith("Declaration 'p': a value of type '")
    assert str(err.value).endswith(
        "' cannot be written as a Python literal. Pass numbers as int or float, texts as str "
        "and arrays as lists, tuples or dicts of them.")


def test_cyclic_data_raises_recursion_error():
    cyclic = []
    cyclic.append(cyclic)
    with pytest.raises(RecursionError):
        decl_lines([{"type": "parameter_external", "name": "p"}], {"p": cyclic})


BAD = ["x y", "x]; import os; y = [1", "", 3, None]


def arr(**kw):
    """dvar float x[1..2], with the keys of kw set"""
    return {**dvar_over("x", range_index(1, 2)), **kw}


@pytest.mark.parametrize("bad", BAD)
@pytest.mark.parametrize("make", [
    lambda b: {"type": "dvar", "name": b, "var_type": "int"},
    lambda b: arr(name=b),
    lambda b: {"type": "dvar_indexed", "name": b, "var_type": "int", "dimensions": [set_dim("S")]},
    lambda b: {"type": "dvar_indexed", "name": "x", "var_type": "int", "dimensions": [set_dim(b)]},
    lambda b: arr(dimensions=[set_dim("S"), set_dim(b)]),
    lambda b: arr(dimensions=[{"type": "named_range_dimension", "name": b}]),
    lambda b: arr(iterators=iters("i"), upper_bound=idx(b, "i")),
    lambda b: arr(iterators=iters(b), upper_bound=name(b)),
    lambda b: {"type": "range_declaration_inline", "name": b, "end": num(1)},
    lambda b: {"type": "set_declaration", "name": b},
    lambda b: {"type": "typed_set", "name": b, "value": [1]},
    lambda b: {"type": "parameter_inline", "name": b, "value": 1},
    lambda b: {"type": "parameter_inline_indexed", "name": b, "value": [1],
               "dimensions": [set_dim("S")]},
    lambda b: {"type": "parameter_external", "name": b},
    lambda b: {"type": "parameter_external_explicit_indexed", "name": b},
], ids=["dvar", "array", "direct-array", "direct-set", "set-dim", "range-dim", "whole-bound",
        "bound-index", "range", "set", "typed-set", "inline", "inline-indexed", "external",
        "explicit"])
def test_names_written_as_code_must_be_identifiers(make, bad):
    decl = make(bad)
    data = {"S": [1], bad: [1]}
    with pytest.raises(ValueError) as err:
        decl_lines([decl], data)
    assert repr(bad) in str(err.value)


@pytest.mark.parametrize("decl", [
    {"type": "dvar", "var_type": "int"},
    {"type": "dvar_indexed", "var_type": "int", "dimensions": [range_index(1, 2)]},
    {"type": "dvar_indexed", "var_type": "int", "dimensions": [set_dim("S")]},
], ids=["dvar", "array", "direct-array"])
def test_name_argument_is_the_plain_string(decl):
    # a name object whose own repr is code is still written as the quoted name
    lines = decl_lines([{**decl, "name": Label("a")}], {"S": [1]})
    (line,) = [line for line in lines if "model.addVar" in line]
    assert line.startswith("a = model.addVar")
    assert "name='a'" in line and not any("import" in line for line in lines)
