"""Data values written straight into the data lines: the text of every plain
value equals its repr, including the values the writer handles without
asking the interpreter for repr."""

import math
import random
import struct

import pytest

from data_section_support import run_section, table
from nodes import num, param_over, range_decl, range_dim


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
    9, 10, 99, 100, -100, 2**32, 10**18 - 1, 10**18, -10**18, 2**62, 2**63 - 2,
    0.0, -0.0, 1.5, 1e16, 1e15, 1e-5, 0.0001, 123456789.123, 1e22, 5e-324,
    1.7976931348623157e308, 0.1 + 0.2,
    "", "a", "it's", 'a"b', "both ' and \"", "a\\b", "\n", "\t", "\x7f", "~", " ",
    "é", "\U0001F600", "\ud800",
]


@pytest.mark.parametrize("value", VALUES, ids=repr)
def test_plain_values_read_as_their_repr(value):
    decls = [range_decl("R", num(1), num(1)), param_over("p", range_dim("R"))]
    _, lines = run_section(decls, {"p": [value]})
    assert lines[-1] == table("p", "{1: %s}" % repr(value))


@pytest.mark.parametrize("value, text", [
    (Int(5), "5"), (Str("s"), "'s'"), (Float(2.5), "2.5"), (True, "True"),
])
def test_subclasses_are_written_as_their_base_type(value, text):
    decls = [range_decl("R", num(1), num(1)), param_over("p", range_dim("R"))]
    _, lines = run_section(decls, {"p": [value]})
    assert lines[-1] == table("p", "{1: %s}" % text)


def test_floats_across_the_whole_range_read_as_their_repr():
    # random bit patterns reach every exponent, random decimals the usual data
    rng = random.Random(7)
    values = [struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0]
              for _ in range(20000)]
    values = [v for v in values if math.isfinite(v)]
    values += [round(rng.random() * 1000, rng.randint(0, 6)) for _ in range(20000)]
    values += [10.0 ** k for k in range(-323, 309)] + [5e-324, 2.2250738585072014e-308]
    decls = [range_decl("R", num(1), num(len(values))), param_over("p", range_dim("R"))]
    _, lines = run_section(decls, {"p": values})
    assert lines[-1] == table("p", repr(dict(zip(range(1, len(values) + 1), values))))


def _corpus(kind, rng):
    if kind == "17-digit floats":
        return [rng.uniform(-1e6, 1e6) * 10.0 ** rng.randint(-30, 30) for _ in range(50000)]
    if kind == "integral and threshold floats":
        values = [float(rng.randint(-10**k, 10**k)) for k in range(1, 19) for _ in range(500)]
        for edge in (1e16, 1e-4, 1e15, 9.999999999999999e15, 1e17, 1e22, 1e23):
            values += [edge, math.nextafter(edge, 0), math.nextafter(edge, math.inf), -edge]
        return values + [0.0, -0.0, 5e-324, -5e-324, 1.7976931348623157e308]
    if kind == "short decimals":
        # up to 15 significant digits at every scale around the positional
        # range, with the neighbours of its thresholds and of round values
        values = [float(f"{rng.randint(1, 10 ** rng.randint(1, 15))}e{rng.randint(-21, 16)}")
                  for _ in range(40000)]
        values += [-round(rng.uniform(0, 10 ** rng.randint(0, 15)), rng.randint(0, 19))
                   for _ in range(20000)]
        for edge in (1e-4, 1e14, 1e15, 0.1, 0.3, 1.0, 999999999999999.0, 99999999999999.99,
                     123456789012345.0, 0.000123456789012345):
            values += [edge, math.nextafter(edge, 0), math.nextafter(edge, math.inf), -edge]
        return values
    if kind == "ints":
        return [rng.randint(-2**64, 2**64) >> rng.randint(0, 64) for _ in range(30000)] + \
            [2**63 - 1, -2**63, 2**63, -2**63 - 1]
    # strings of ASCII with quotes, backslashes and control characters mixed in
    pieces = ["a", "Z", "0", " ", "'", '"', "\\", "\n", "\t", "\x7f", "~", "é"]
    return ["".join(rng.choice(pieces) for _ in range(rng.randint(0, 8))) for _ in range(30000)]


@pytest.mark.parametrize("kind", ["17-digit floats", "short decimals",
                                  "integral and threshold floats", "ints", "strings"])
def test_large_random_corpus_reads_as_repr(kind):
    values = _corpus(kind, random.Random(kind))
    decls = [range_decl("R", num(1), num(len(values))), param_over("p", range_dim("R"))]
    _, lines = run_section(decls, {"p": values})
    assert lines[-1] == table("p", repr(dict(zip(range(1, len(values) + 1), values))))


@pytest.mark.parametrize("setup", ["class emitter", "own emitter", "indented"])
@pytest.mark.parametrize("values", [[1.5, -2, 3], ["a", "b'c"], ["é", "\U0001F600", "z"]],
                         ids=["ascii", "ascii text", "utf-8"])
def test_long_data_lines_read_the_same_whoever_writes_them(setup, values):
    # the data line is normally handed over as the very buffer it was made
    # in; an instance's own emitter, an indentation level or a non-ASCII
    # text takes the general way, with the same text
    from zemlo.mipwright import GurobiCodeGenerator

    values = values * 2000
    decls = [range_decl("R", num(1), num(len(values))), param_over("p", range_dim("R"))]
    g = GurobiCodeGenerator({"declarations": decls}, {"p": values})
    seen = []
    if setup == "own emitter":
        emit = g._add_code_line
        g._add_code_line = lambda line: (seen.append(line), emit(line))
    elif setup == "indented":
        g.indent_level = 1
    g._generate_data_declarations(g.data_dict)
    expected = table("p", repr(dict(zip(range(1, len(values) + 1), values))))
    assert g.gurobi_code_lines[-1] == ("    " if setup == "indented" else "") + expected
    if setup == "own emitter":
        assert seen[-1] == expected
    # the program compiles whole, the indented one inside a block
    program = "\n".join(g.gurobi_code_lines)
    compile("if True:\n" + program if setup == "indented" else program, "<data>", "exec")


# Tuples of the plain values as elements of a set of tuples: short tuples of
# machine-word ints, floats and plain strs are written in one piece, the
# others item by item.
DISTINCT = [v for v in VALUES if not (isinstance(v, float) and v == 0)]


@pytest.mark.parametrize("size", [1, 2, 3, 8, 9])
def test_tuples_of_plain_values_read_as_their_repr(size):
    elements = [tuple(DISTINCT[(i + k) % len(DISTINCT)] for k in range(size))
                for i in range(len(DISTINCT))]
    _, lines = run_section([{"type": "set_of_tuples", "name": "S"}], {"S": elements})
    assert lines[0] == "S = " + repr(elements)


# A long set (its line written in the walk that looks for repeats) of
# tuples of ints of every length and sign, one to eight of them, and beside
# them tuples that are written item by item: ints beyond a machine word,
# nine items, a float among ints.
INT_EDGES = [0, -1, 1, 9, -9, 10, 99, 100, -100, 10**7 - 1, 10**8 - 1, 10**8, -10**8,
             2**30 - 1, -(2**30 - 1), 2**30, 2**62, -2**63, 2**63, 2**100]


def test_long_sets_of_int_tuples_read_as_their_repr():
    elements = []
    for k in range(12_000):
        size = 1 + k % 9
        edge = INT_EDGES[k % len(INT_EDGES)]
        elements.append(tuple([k * (-1) ** k] + [edge + j for j in range(size - 1)]))
    elements[5000] = (5000, 1.5, 2)
    _, lines = run_section([{"type": "set_of_tuples", "name": "S"}], {"S": elements})
    assert lines[0] == "S = " + repr(elements)


# Long lines whose first items are shorter or longer than the rest: the
# room the writer estimates from its first items is grown, or trimmed, once
# they are written. Those of several MiB have their memory asked for as
# large pages; those of one to four MiB have their pages made ready a
# window at a time ahead of the writer, across many windows. (A set of
# 300,000 elements has the block its repeat check sorts mapped on its own.)
# The line and the program's text that holds it read the same.
@pytest.mark.parametrize("what, lengths, count", [
    ("list parameter", (20, 200), 30_000),
    ("set of tuples", (20, 200), 30_000),
    ("list parameter", (200, 80), 60_000),
    ("set of tuples", (200, 80), 60_000),
    ("list parameter", (5, 40), 60_000),
    ("set of tuples", (60, 20), 60_000),
    ("set of tuples", (1, 1), 300_000),
], ids=["list growing", "set growing", "list shrinking", "set shrinking",
        "list growing below large pages", "set shrinking below large pages",
        "set whose check's block is mapped in large pages"])
def test_long_lines_read_as_their_repr_whatever_their_items_lengths(what, lengths, count):
    from zemlo.mipwright import GurobiCodeGenerator

    words = ["x" * lengths[i >= 2048] + str(i) for i in range(count)]
    if what == "list parameter":
        decls = [range_decl("R", num(1), num(len(words))), param_over("p", range_dim("R"))]
        data = {"p": words}
        expected = table("p", repr(dict(zip(range(1, len(words) + 1), words))))
    else:
        decls = [{"type": "set_of_tuples", "name": "S"}]
        data = {"S": [(i, w) for i, w in enumerate(words)]}
        expected = "S = " + repr(data["S"])
    assert len(expected) > 2**20
    g = GurobiCodeGenerator({"declarations": decls, "constraints": []}, data)
    program = g.generate_code()
    assert expected in g.gurobi_code_lines
    assert program == "\n".join(g.gurobi_code_lines)


# Values at the edges of the float writer's paths: a short decimal whose
# digits cross the middle of its sixteen, with every count of trailing and
# leading zeros, the scale thresholds, whole numbers near 2**53, the longest
# fractions, and neighbours that need all 17 digits; values of four places
# at most on both sides of the limits of their own way (10**-4, 10**4 where
# the whole part outgrows the digits' first word, 10**11) and of 0.01,
# 10**6 and 10**12, every count of trailing zero places, and decimals of
# three and five places whose times 100 or 10**4 lies near .5.
EDGE_FLOATS = [
    0.01, 0.09, 0.1, 0.29, 0.99, 1.01, 9.99, 99.5, 100.0, 999999.99, 1000000.0, 1000000.01,
    12345678.91, 999999999999.99, 1e12, 0.005, 0.015, 1.005, 2.675, 0.125, 1e6 - 0.005,
    0.0001, 0.0009, 0.001, 0.0123, 0.999, 0.9999, 1.0001, 3.1416, 2.0005, 1234.5678, 9999.9999,
    10000.0, 10000.0001, 10000.001, 12345.678, 99999999.9999, 100000000.0001, 1e10 + 0.0005,
    99999999999.9999, 1e11, 100000000000.001, 0.00005, 0.00015, 1.00005, 2.67505, 0.12345,
    9999.99995, 99999999999.99995, 1e4 - 0.00005,
    12345678.9, 1234567.89012345, 12345678901234.5, 123456789012345.0, 999999999999999.0,
    99999999.99999999, 100000000.5, 1e8, 1e7 + 0.1, 10000000.0000001, 1.00000000000001,
    0.1, 0.5, 0.05, 1e-4, 0.000123456789012345, 0.000999999999999999, 0.00100000000000001,
    0.0012, 0.012, 0.12, 1.2, 12.0, 12.34, 999.99, 1000.0, 0.30000000000000004, 2.0 ** 52,
    2.0 ** 53, 2.0 ** 53 + 2, 4503599627370497.5, 1234567890123456.7, 9999999999999998.0,
    1e15 + 0.5, 0.00012345678901234567, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308,
]
EDGE_FLOATS += [math.nextafter(v, d) for v in (1e-4, 1e15, 1e16, 0.1, 12.34, 1e8, 0.01, 999999.99,
                                             1e6, 999999999999.99, 1e12, 0.0001, 0.125, 3.1416,
                                             9999.9999, 1e4, 10000.0001, 99999999999.9999, 1e11)
                for d in (0, math.inf)]
EDGE_FLOATS += [-v for v in EDGE_FLOATS] + [0.0, -0.0]


@pytest.mark.parametrize("shape", ["list", "nested"])
def test_edge_floats_read_as_their_repr(shape):
    values = EDGE_FLOATS
    if shape == "list":
        decls = [range_decl("R", num(1), num(len(values))), param_over("p", range_dim("R"))]
        _, lines = run_section(decls, {"p": values})
        assert lines[-1] == table("p", repr(dict(zip(range(1, len(values) + 1), values))))
        return
    # two rows of the same values, one of them reversed: each value written
    # in a row of the nested lists' own writer
    rows = [values, values[::-1]]
    n = len(values)
    decls = [range_decl("I", num(1), num(2)), range_decl("J", num(1), num(n)),
             param_over("q", range_dim("I", num(1), num(2)), range_dim("J", num(1), num(n)))]
    _, lines = run_section(decls, {"q": rows})
    expected = {(i + 1, j + 1): v for i, row in enumerate(rows) for j, v in enumerate(row)}
    assert lines[-1] == table("q", repr(expected))
