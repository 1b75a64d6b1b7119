"""Tuple field access: by name from a mapping, by position where the tuple type
is known."""

import pytest

from zemlo.mipwright import GurobiCodeGenerator
from nodes import field, name

ARC = [{"name": "src"}, {"name": "dst"}, {"name": "cost"}]
ROUTE = [{"name": "cost"}, {"name": "km"}]
ARCS = {"type": "set_of_tuples", "name": "Arcs", "tuple_type": "Arc"}
ROUTES = {"type": "set_of_tuples", "name": "Routes", "tuple_type": "Route"}


def gen(*decls, data=None, tuple_types=None, ranges=None):
    g = GurobiCodeGenerator({"declarations": list(decls)}, data)
    if tuple_types is not None:
        g.tuple_types = tuple_types
    if ranges is not None:
        g._active_iterator_ranges = ranges
    return g


def long_form(b, f, p):
    return f"({b}['{f}'] if isinstance({b}, dict) else {b}[{p}])"


TYPES = {"Arc": ARC, "Route": ROUTE}


@pytest.mark.parametrize("base, key, text", [
    (name("a", sem_type="Arc"), "dst", long_form("a", "dst", 1)),
    (name("a", sem_type="Arc"), "cost", long_form("a", "cost", 2)),
    (name("a", sem_type="Unknown"), "dst", "a['dst']"),
    (name("a"), "dst", "a['dst']"),
])
def test_forms_from_sem_type(base, key, text):
    g = gen(tuple_types=TYPES)
    assert g._traverse_expression(field(base, key), {"a": "a"}) == text


@pytest.mark.parametrize("key, message", [
    ("km", "Field 'km' of a is not a field of tuple type 'Arc', whose fields are src, dst, cost."),
    ("dest", "Field 'dest' of a is not a field of tuple type 'Arc', whose fields are src, dst, "
             "cost. Did you mean 'dst'?"),
])
def test_a_field_the_tuple_type_lacks_is_refused(key, message):
    g = gen(tuple_types=TYPES)
    with pytest.raises(ValueError) as err:
        g._traverse_expression(field(name("a", sem_type="Arc"), key), {"a": "a"})
    assert str(err.value) == message


def test_no_tuple_types_gives_the_short_form():
    assert gen()._traverse_expression(field(name("a", sem_type="Arc"), "dst"), {"a": "a"}) == \
        "a['dst']"


def test_duplicate_field_takes_the_first_position():
    g = gen(tuple_types={"D": [{"name": "f"}, {"name": "f"}]})
    assert g._traverse_expression(field(name("a", sem_type="D"), "f"), {"a": "a"}) == \
        long_form("a", "f", 0)


def test_loop_variable_takes_the_type_of_the_set_it_ranges_over():
    scope = {"e": "e"}
    node = field(name("e"), "cost")
    # e runs over Routes, the second set of tuples: positions from Route
    g = gen(ARCS, ROUTES, tuple_types=TYPES, ranges={"e": "Routes"})
    assert g._traverse_expression(node, scope) == long_form("e", "cost", 0)
    g = gen(ARCS, ROUTES, tuple_types=TYPES, ranges={"e": "Arcs"})
    assert g._traverse_expression(node, scope) == long_form("e", "cost", 2)
    # a sem_type that names no tuple type falls back to the loop's set
    node_unknown = field(name("e", sem_type="Nope"), "cost")
    assert g._traverse_expression(node_unknown, scope) == long_form("e", "cost", 2)
    ext = {"type": "set_of_tuples_external", "name": "Ext", "tuple_type": "Route"}
    g = gen(ARCS, ext, tuple_types=TYPES, ranges={"e": "Ext"})
    assert g._traverse_expression(node, scope) == long_form("e", "cost", 0)


@pytest.mark.parametrize("ranges, scope", [
    (None, {"e": "e"}),                        # the loop records no range
    ({"e": "range(1, n + 1)"}, {"e": "e"}),   # a loop over a range
    ({"e": "Cities"}, {"e": "e"}),            # a set that is no set of tuples
    ({"e": "Arcs"}, {}),                       # not a loop variable here
])
def test_loop_variable_of_unknown_type_reads_by_name(ranges, scope):
    cities = {"type": "typed_set", "name": "Cities"}
    e = {"type": "parameter_external", "name": "e"}   # the data's e
    g = gen(ARCS, cities, e, data={"e": 1}, tuple_types=TYPES, ranges=ranges)
    # (a loop variable e hides the data's e: it has an identifier of its own)
    written = "_zl_e" if scope else "e"
    assert g._traverse_expression(field(name("e"), "cost"), scope) == written + "['cost']"


def test_first_set_without_tuple_type():
    bare = {"type": "set_of_tuples", "name": "Bare"}
    g = gen(bare, ARCS, tuple_types=TYPES, ranges={"e": "Bare"})
    assert g._traverse_expression(field(name("e"), "cost"), {"e": "e"}) == "e['cost']"


def test_base_is_translated_in_full():
    g = gen(tuple_types=TYPES)
    g.gurobi_var_map["rec"] = "rec"
    base = {"type": "indexed_name", "name": "rec", "dimensions": [
        {"type": "name_reference_index", "name": "i"}], "sem_type": "Arc"}
    assert g._traverse_expression(field(base, "src"), {"i": "i"}) == long_form("rec[i]", "src", 0)


def test_base_is_never_symbolic():
    with pytest.raises(ValueError, match="Undeclared variable or unhandled context: zz"):
        gen()._traverse_expression(field(name("zz"), "f"), {}, symbolic=True)


def test_field_name_is_written_as_a_string_literal():
    key = "x'] + __import__('os').getpid() + a['"
    text = gen()._traverse_expression(field(name("a"), key), {"a": "a"})
    assert text == "a[" + repr(key) + "]"
    assert eval(text, {"a": {key: 5}}) == 5
    assert gen()._traverse_expression(field(name("a"), 3), {"a": "a"}) == "a['3']"


def test_missing_keys():
    g = gen()
    with pytest.raises(KeyError) as e:
        g._traverse_expression({"type": "field_access", "field": "f"}, {})
    assert e.value.args == ("base",)
    with pytest.raises(ValueError):   # the base is translated before the field is read
        g._traverse_expression({"type": "field_access", "base": name("zz")}, {})
    with pytest.raises(KeyError) as e:
        g._traverse_expression({"type": "field_access", "base": name("a")}, {"a": "a"})
    assert e.value.args == ("field",)
    g = gen(tuple_types={"Arc": [{"name": "src"}, {}]})
    with pytest.raises(KeyError):
        g._traverse_expression(field(name("a", sem_type="Arc"), "src"), {"a": "a"})
