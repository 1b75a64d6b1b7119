"""A message quotes the input it names within a bound: a value is cut after
a few hundred characters, and quoting it costs no more than that, however
large the value (a list that holds the same two lists 30 levels deep has
2^30 items; printed whole it would never end)."""

import pytest

from nodes import (binop, cons, dvar, dvar_over, field, forall, idx, implication, it, name,
                   named_set, nonneg, num, range_decl, range_index, total, tree, tuple_type)
from zemlo.mipwright import GurobiCodeGenerator


def shared(depth=30):
    """['x', 'x'] paired with itself `depth` times over: one list per level."""
    v = "x"
    for _ in range(depth):
        v = [v, v]
    return v


V = shared()
QUOTE = "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[['x', 'x'], ['x', 'x']], [['x', 'x'], ['x', 'x']]]"
X = nonneg("x", range_index(1, 3))


def row(left):
    return cons("<=", left, num(1))


@pytest.mark.parametrize("model, error, before, after", [
    (tree([X], objective={"type": V, "value": 1}), NotImplementedError,
     "Expression type '", "' is not supported by the Gurobi code generator."),
    (tree([X], [{"type": V, "op": "<=", "left": num(1), "right": num(2)}]), NotImplementedError,
     "Constraint type '", "' is not supported by the Gurobi code generator."),
    (tree([dvar_over("y", {"type": V, "start": num(1), "end": num(2)})]), ValueError,
     "Unsupported dimension type in declaration for y: ", ""),
    (tree([X], [forall([it("i", {"type": V, "name": "R"})], row(idx("x", 1)))]), ValueError,
     "Unsupported range type for forall: ", ""),
    (tree([X], [row(total([it("i", {"type": V, "name": "R"})], idx("x", "i")))]), ValueError,
     "Unsupported range type for sum: ", ""),
    (tree([X], [row(idx("x", {"type": V}))]), ValueError, "Unsupported index expr type: ", ""),
    (tree([X], [row({"type": "funcall", "name": V, "args": [num(1)]})]), NotImplementedError,
     "Unsupported function call '", "' in expression: only sqrt is supported, with one argument."),
    (tree([tuple_type("T", "a"), {"type": "set_of_tuples", "name": "S", "tuple_type": "T",
                                  "value": [(1,)]}, X],
          [forall([it("s", named_set("S"))], row(field(name("s"), V)))]), ValueError,
     "Field '", "' of s (an element of set 'S') is not a field of tuple type 'T', whose fields "
     "are a."),
    (tree([X], [implication(cons(V, idx("x", 1), num(1)), row(idx("x", 2)))]), ValueError,
     "Unsupported antecedent operator in implication: ", ""),
    (tree([X], [cons("==", {"type": "and", "left": {"type": V}, "right": row(idx("x", 1))},
                     {"type": "boolean_literal", "value": True})]), ValueError,
     "Unsupported boolean expression type for Gurobi constraint: ", ""),
    # a bound walked for decision variables before it is written
    (tree([dvar("z", upper_bound={"type": V})]), NotImplementedError,
     "Expression type '", "' is not supported by the Gurobi code generator."),
    (tree([range_decl("R", num(1), binop(V, num(1), num(2)))]), ValueError,
     "Unsupported operator ", "; the operators accepted are '+', '-', '*', '/', '>=', '<=', "
     "'==', '!=', '>' and '<'"),
], ids=["expression", "constraint", "dimension", "forall range", "sum range", "index",
        "function", "field", "implication", "logical", "variable bound", "range bound"])
def test_a_value_that_holds_one_list_many_times_is_quoted_in_part(model, error, before, after):
    with pytest.raises(error) as e:
        GurobiCodeGenerator(model, {}).generate_code()
    message = str(e.value)
    assert message.startswith(before + QUOTE) and message.endswith("..." + after), message
    assert len(message) <= len(before) + 310 + len(after)


@pytest.mark.parametrize("model, message", [
    # an int longer than the interpreter prints: its size, not an error of its own
    (tree(objective={"type": 10**5000}),
     "Expression type '<an int of about 5001 digits>' is not supported by the Gurobi code "
     "generator."),
    (tree([X], [row(name("y" * 10**7))]),
     "Undeclared variable or unhandled context: " + "y" * 300 + "..."),
    (tree([X], [row({"type": "funcall", "name": "f" * 10**7, "args": []})]),
     "Unsupported function call '" + "f" * 300 + "...' in expression: only sqrt is supported, "
     "with one argument."),
], ids=["long int", "long name", "long function name"])
def test_a_long_value_is_quoted_in_part(model, message):
    with pytest.raises((ValueError, NotImplementedError)) as e:
        GurobiCodeGenerator(model, {}).generate_code()
    assert str(e.value) == message


@pytest.mark.parametrize("value, quoted", [
    (["a", 1], "['a', 1]"),
    ({"k": (1,)}, "{'k': (1,)}"),
    (7, "7"),
])
def test_a_short_value_is_quoted_whole(value, quoted):
    model = tree([X], [forall([it("i", {"type": value, "name": "R"})], row(idx("x", 1)))])
    with pytest.raises(ValueError) as e:
        GurobiCodeGenerator(model, {}).generate_code()
    assert str(e.value) == "Unsupported range type for forall: " + quoted
