"""The definitions pass: tuple types, sets of tuples, arrays of sets of tuples,
typed sets and arrays of tuple records, written before the data header and
again after it."""

import pytest

from zemlo.modelfault import SemanticError

from data_section_support import HEADER, TABLE_CLASS, run_section, table, tables_only
from nodes import name, num, range_decl, range_dim, set_dim, tuple_type, typed_set

ARC = tuple_type("Arc", "src", "dst", "cap")


def tuple_array(n, type_name, index_set, kind="tuple_array"):
    return {"type": kind, "name": n, "tuple_type": type_name, "index_set": index_set}


def both_runs(lines, *expected):
    """The lines of a model whose definitions are written once before the
    header and once after it (nothing else written)."""
    return tables_only(lines) == list(expected) + [HEADER] + list(expected)


def test_tuple_types_are_registered_by_object():
    decls = [ARC, tuple_type("Arc", "a")]
    g, lines = run_section(decls, {})
    assert lines == [HEADER]
    assert g.tuple_types == {"Arc": decls[1]["fields"]}
    assert g.tuple_types["Arc"] is decls[1]["fields"]


def test_existing_tuple_types_are_kept_and_added_to():
    from zemlo.mipwright import GurobiCodeGenerator
    g = GurobiCodeGenerator({"declarations": [ARC]}, {})
    held = {"Old": []}
    g.tuple_types = held
    g._generate_data_declarations(g.data_dict)
    assert g.tuple_types is held and set(held) == {"Old", "Arc"}


def test_tuple_type_without_fields_is_a_key_error():
    with pytest.raises(KeyError, match="fields"):
        run_section([{"type": "tuple_type", "name": "T"}], {})


# ---------------------------------------------------------- sets of tuples --

@pytest.mark.parametrize("data, text", [
    ({"Arcs": [[1, 2, 3], (2, 3, 4)]}, "[(1, 2, 3), (2, 3, 4)]"),
    ({"Arcs": {"elements": [["a", [1, 2]]]}}, "[('a', (1, 2))]"),   # lists as tuples, deep too
    ({"Arcs": [[1, float("inf"), None]]}, "[(1, float('inf'), None)]"),
])
def test_set_of_tuples_lines(data, text):
    _, lines = run_section([{"type": "set_of_tuples_external", "name": "Arcs"}], data)
    assert both_runs(lines, "Arcs = " + text)


@pytest.mark.parametrize("result", [[], None, ()])
def test_set_of_tuples_without_elements_is_an_empty_list(monkeypatch, result):
    import zemlo.mipwright as mw

    calls = []

    class Helper:
        @staticmethod
        def get_tuple_set(*args):
            calls.append(args)
            return result

    monkeypatch.setattr(mw, "TupleSetHelper", Helper)
    decls = [{"type": "set_of_tuples", "name": "T"}]
    g, lines = run_section(decls, {"T": [[1]]})
    assert lines == ["T = []", HEADER, "T = []"]
    # both runs ask, with the name, the tree itself and the rewrapped data
    assert [(n, ast is g.ast, data is g.data_dict) for n, ast, data in calls] == \
        [("T", True, True)] * 2
    assert calls[0][2]["T"] == {"elements": [[1]]}


@pytest.mark.parametrize("second, text, reused", [
    # the same tuples again: the line is appended again, not rewritten
    (lambda first: list(first), "[(1, 'a'), (2, 'b')]", True),
    # other tuples, equal or not, and elements that are not plain tuples:
    # written afresh from what the lookup gives now
    (lambda first: [tuple([1, "a"]), tuple([2, "b"])], "[(1, 'a'), (2, 'b')]", False),
    (lambda first: [first[0]], "[(1, 'a')]", False),
    (lambda first: first + [(3, "c")], "[(1, 'a'), (2, 'b'), (3, 'c')]", False),
    (lambda first: [first[1], first[0]], "[(2, 'b'), (1, 'a')]", False),
    (lambda first: [[1, "a"], (2, "b")], "[(1, 'a'), (2, 'b')]", False),
])
def test_second_definitions_pass_writes_what_the_lookup_gives_then(monkeypatch, second, text,
                                                                   reused):
    import zemlo.mipwright as mw

    first = [(1, "a"), (2, "b")]
    results = [first, second(first)]

    class Helper:
        @staticmethod
        def get_tuple_set(*args):
            return results.pop(0)

    monkeypatch.setattr(mw, "TupleSetHelper", Helper)
    _, lines = run_section([{"type": "set_of_tuples", "name": "T"}], {"T": first})
    assert tables_only(lines) == ["T = [(1, 'a'), (2, 'b')]", HEADER, "T = " + text]
    both = [line for line in lines if line.startswith("T = ")]
    assert (both[0] is both[1]) == reused


EDGE_INTS = [0, 7, 10, 99, 100, 9999, 10000, 99999999, 100000000, 2**31, 2**62, 2**63 - 1,
             -1, -10, -99999999, -100000000, -(2**63), 10**30]


def many_tuples(n=9000):
    """More tuples than the repeated-element check reads in one table."""
    return [(k, EDGE_INTS[k % len(EDGE_INTS)], f"x{k}", k / 4) for k in range(n)]


@pytest.mark.parametrize("change", [
    None,
    # the data's own list changed between the check and the writing
    lambda elements: elements.__setitem__(4000, (-5, 0, "y", 2.5)),
    lambda elements: elements.insert(0, elements.pop()),
    lambda elements: elements.__setitem__(8999, [1, [2, 3]]),
    lambda elements: elements.append((True, None, float("inf"))),
    lambda elements: elements.__delitem__(slice(10, None)),
])
def test_many_tuples_are_written_as_the_lookup_gives_them(monkeypatch, change):
    import zemlo.mipwright as mw

    elements = many_tuples()

    class Helper:
        calls = 0

        @staticmethod
        def get_tuple_set(name, ast, data):
            Helper.calls += 1
            if change and Helper.calls == 1:
                change(elements)
            return elements

    monkeypatch.setattr(mw, "TupleSetHelper", Helper)
    _, lines = run_section([{"type": "set_of_tuples", "name": "T"}], {"T": elements})
    kept = [tuple(tuple(p) if isinstance(p, list) else p for p in e) for e in elements]
    text = "T = " + repr(kept).replace("inf", "float('inf')")
    assert both_runs(lines, text)


def test_set_of_tuples_lookup_errors_pass_through(monkeypatch):
    import zemlo.mipwright as mw

    class Failing:
        @staticmethod
        def get_tuple_set(*args):
            raise LookupError("no such set")

    monkeypatch.setattr(mw, "TupleSetHelper", Failing)
    with pytest.raises(LookupError, match="no such set"):
        run_section([{"type": "set_of_tuples", "name": "T"}], {})


# ------------------------------------------------------------- typed sets --

@pytest.mark.parametrize("inline, data, text", [
    (["x"], {"S": ["a"]}, "['x']"),            # a true inline value wins
    ([], {"S": ["a"]}, "['a']"),
    (None, {}, "[]"),
    (None, {"S": None}, "[]"),
    (None, {"S": [1, "b", 2.5]}, "[1, 'b', 2.5]"),
    (None, {"S": [[1, 2], (3, 4)]}, "[(1, 2), (3, 4)]"),
])
def test_typed_set_lines(inline, data, text):
    _, lines = run_section([typed_set("S", inline, kind="typed_set_external")], data)
    pair = ["S = " + text, "S_index = {v:i for i,v in enumerate(S)}"]
    body = tables_only(lines)
    assert body[:4] == pair + [HEADER] + pair[:1]


@pytest.mark.parametrize("data, shown", [(5, "the int 5"), ("abc", "the str 'abc'")])
def test_typed_set_that_cannot_be_iterated(data, shown):
    # (a text would be read letter by letter)
    with pytest.raises(TypeError, match=f"(?m)^Set 'S' has {shown} as its elements, where a list "
                                        "of them is expected.$"):
        run_section([typed_set("S")], {"S": data})


# ----------------------------------------------------- arrays of tuple records --

@pytest.mark.parametrize("index_decls, data, keys", [
    # list data over a set given as a list of the same length: the set's elements
    ([], {"Nodes": ["a", "b"]}, ["'a'", "'b'"]),
    # a set of tuples held as {"elements": ...}: unwrapped, elements as tuples
    ([{"type": "set_of_tuples", "name": "Nodes"}], {"Nodes": [["a", 1], ["b", 2]]},
     ["('a', 1)", "('b', 2)"]),
    # a typed set with its inline value only
    ([typed_set("Nodes", [10, 20])], {}, ["10", "20"]),
    # an inline range: its integers
    ([range_decl("Nodes", num(0), num(1))], {}, ["0", "1"]),
    ([range_decl("Nodes", num(1), name("n"))], {"n": 2}, ["1", "2"]),
    # a range given in the data
    ([], {"Nodes": {"type": "range_data", "start": 5, "end": 6}}, ["5", "6"]),
    # lengths that differ, or no index values: numbered from 1
    ([], {"Nodes": ["a", "b", "c"]}, ["1", "2"]),
    ([], {}, ["1", "2"]),
    ([range_decl("Nodes", num(1), num(10**12))], {}, ["1", "2"]),
])
def test_tuple_record_keys_from_the_index_set(index_decls, data, keys):
    decls = [ARC] + index_decls + [tuple_array("Links", "Arc", "Nodes")]
    data = {**data, "Links": [[1, 2, 30], ["x", "y", 5]]}
    _, lines = run_section(decls, data)
    line = table("Links", "{%s: {'src': 1, 'dst': 2, 'cap': 30}, %s: {'src': 'x', 'dst': 'y', "
                          "'cap': 5}}" % tuple(keys))
    assert tables_only(lines).count(line) == 2


def test_tuple_records_from_mappings_and_short_or_long_sequences():
    data = {"Links": {3: {"cap": 1, "src": "a", "other": 0}, 1: ["p", "q", 2, 99], 2: ["r"]}}
    _, lines = run_section([ARC, tuple_array("Links", "Arc", "Nodes", "tuple_array_external")],
                           data)
    assert lines[-1] == table("Links", "{1: {'src': 'p', 'dst': 'q', 'cap': 2}, 2: {'src': 'r'}, "
                                       "3: {'src': 'a', 'cap': 1}}")


def test_tuple_array_declared_before_its_type_is_written_once():
    decls = [tuple_array("Links", "Arc", "Nodes"), ARC]
    _, lines = run_section(decls, {"Links": [[1, 2, 3]]})
    assert lines == [HEADER] + TABLE_CLASS + [
        table("Links", "{1: {'src': 1, 'dst': 2, 'cap': 3}}")]


@pytest.mark.parametrize("decls, data", [
    ([ARC, tuple_array("Links", "Arc", "N")], {}),                      # no data
    ([ARC, tuple_array("Links", "Arc", "N")], {"Links": None}),
    ([tuple_array("Links", "Nope", "N")], {"Links": [[1]]}),            # type never declared
])
def test_tuple_arrays_without_a_line(decls, data):
    assert run_section(decls, data)[1] == [HEADER]


@pytest.mark.parametrize("data, error", [
    ({"Links": {1: [1], "a": [2]}}, TypeError),    # keys that cannot be ordered
    ({"Links": 5}, TypeError),
    ({"Links": [5]}, TypeError),                   # an entry without a length
])
def test_tuple_array_data_errors(data, error):
    with pytest.raises(error):
        run_section([ARC, tuple_array("Links", "Arc", "N")], data)


@pytest.mark.parametrize("missing", ["name", "tuple_type", "index_set"])
def test_tuple_array_mandatory_keys(missing):
    decl = tuple_array("Links", "Arc", "N")
    del decl[missing]
    with pytest.raises(KeyError, match=missing):
        run_section([ARC, decl], {"Links": [[1]]})


# ------------------------------------------------- arrays of sets of tuples --

def set_array(n, *dims):
    d = {"type": "set_of_tuples_array_external", "name": n}
    if dims != (None,):
        d["dimensions"] = list(dims)
    return d


@pytest.mark.parametrize("decl, data, text", [
    (set_array("Paths", set_dim("K")), {"K": ["u", "v"], "Paths": [[[1, 2]], None]},
     "{'u': [(1, 2)], 'v': []}"),
    (set_array("Paths", range_dim("K")), {"Paths": [[], [(3, 4), [5, 6]]]},
     "{0: [], 1: [(3, 4), (5, 6)]}"),
    (set_array("Paths", {"type": "range_index", "name": "K"}), {"Paths": [[[1]]]}, "{1: [(1,)]}"),
    (set_array("Paths", set_dim("K"), set_dim("K")), {"K": ["u"], "Paths": [[[1]]]},
     "{1: [(1,)]}"),
    (set_array("Paths", None), {"Paths": {"b": [[2]], "a": []}}, "{'a': [], 'b': [(2,)]}"),
    ({"type": "set_of_tuples_array_external", "name": "Paths", "dimensions": None},
     {"Paths": [[[1]]]}, "{1: [(1,)]}"),
])
def test_arrays_of_sets_of_tuples(decl, data, text):
    decls = [range_decl("K", num(0), num(1)), decl]
    _, lines = run_section(decls, data)
    assert tables_only(lines).count(table("Paths", text)) == 2


def test_array_of_sets_without_data_writes_nothing():
    assert run_section([set_array("Paths", set_dim("K"))], {"Paths": None})[1] == [HEADER]


# ------------------------------------------------------------------ names --

@pytest.mark.parametrize("decl", [
    typed_set("S-1"),
    set_array("not a name", None),
])
def test_names_are_checked(decl):
    data = {"not a name": [[[1]]]}
    with pytest.raises(ValueError, match="Invalid name"):
        run_section([decl], data)


@pytest.mark.parametrize("elements", [[[1]], many_tuples()], ids=["few", "many"])
def test_sets_named_like_keywords_are_written_under_their_own_identifiers(elements):
    _, lines = run_section([{"type": "set_of_tuples", "name": "for"}], {"for": elements})
    written = [line for line in tables_only(lines) if line != HEADER]
    assert len(written) == 2 and all(line.startswith("_zm_for = [(") for line in written)


def test_records_without_literal_form_name_the_array():
    with pytest.raises(SemanticError, match="^Declaration 'Links': a value of type 'object'"):
        run_section([ARC, tuple_array("Links", "Arc", "N")], {"Links": [[object()]]})
