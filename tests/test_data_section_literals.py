"""Data values written straight into the data lines: the text of every plain
value equals its repr, including the values the writer handles without
asking the interpreter for repr."""

import pytest

from data_section_support import num, param, range_decl, range_dim, run_section, table


class Int(int):
    def __repr__(self):
        return "Int()"


class Str(str):
    def __repr__(self):
        return "Str()"


class Float(float):
    def __repr__(self):
        return "Float()"


VALUES = [
    0, -1, 7, 2**63 - 1, -2**63, 2**63, -2**63 - 1, 2**64, -2**100,
    0.0, -0.0, 1.5, 1e16, 1e15, 1e-5, 0.0001, 123456789.123, 1e22, 5e-324,
    1.7976931348623157e308, 0.1 + 0.2,
    "", "a", "it's", 'a"b', "both ' and \"", "a\\b", "\n", "\t", "\x7f", "~", " ",
    "é", "\U0001F600", "\ud800",
]


@pytest.mark.parametrize("value", VALUES, ids=repr)
def test_plain_values_read_as_their_repr(value):
    decls = [range_decl("R", num(1), num(1)), param("p", range_dim("R"))]
    _, lines = run_section(decls, {"p": [value]})
    assert lines[-1] == table("p", "{1: %s}" % repr(value))


@pytest.mark.parametrize("value, text", [
    (Int(5), "5"), (Str("s"), "'s'"), (Float(2.5), "2.5"), (True, "True"),
])
def test_subclasses_are_written_as_their_base_type(value, text):
    decls = [range_decl("R", num(1), num(1)), param("p", range_dim("R"))]
    _, lines = run_section(decls, {"p": [value]})
    assert lines[-1] == table("p", "{1: %s}" % text)
