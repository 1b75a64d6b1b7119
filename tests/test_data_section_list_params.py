"""One-dimensional list parameters: a list over a typed set, an inline range or
a declared or given set becomes a data table from index value to item; the
typed sets met in the row pass are written again."""

import math

import pytest

from zemlo.modelfault import SemanticError

from data_section_support import HEADER, run_section, table, tables_only
from nodes import name, num, param_over, range_decl, range_dim, set_dim, typed_set

DAYS = range_decl("Days", num(1), name("n"))


def last_line(decls, data):
    g, lines = run_section(decls, data)
    return g, lines[-1]


# ------------------------------------------------------------------ ranges --

@pytest.mark.parametrize("items, text", [
    ([10, 0, 20], "{1: 10, 2: 0, 3: 20}"),
    # values are Python literals: booleans, non-finite floats, big integers
    # and texts with non-BMP characters and quotes all read back
    ([1.5, True, 2**70], "{1: 1.5, 2: True, 3: %d}" % 2**70),
    ([math.inf, -math.inf, 0.5], "{1: float('inf'), 2: float('-inf'), 3: 0.5}"),
    (["\U0001F600", "it's", 'say "a"'], "{1: '\U0001F600', 2: \"it's\", 3: 'say \"a\"'}"),
])
def test_list_over_inline_range(items, text):
    g, line = last_line([{"type": "parameter_external", "name": "n"}, DAYS,
                         param_over("p", range_dim("Days"))], {"n": 3, "p": items})
    assert line == table("p", text)
    assert g.dict_params == {"p"}
    # the written text reads back as the data
    ns = {}
    exec("\n".join(run_section([DAYS, param_over("p", range_dim("Days"))],
                               {"n": 3, "p": items})[1]), ns)
    assert list(ns["p"].values()) == items


def test_range_from_zero_and_bounds_from_the_declaration_only():
    # the dimension's own bounds are not read; the range declaration's are
    decls = [range_decl("R", num(0), num(2)), param_over("p", range_dim("R", num(5), num(9)))]
    assert last_line(decls, {"p": [5, 6, 7]})[1] == table("p", "{0: 5, 1: 6, 2: 7}")


@pytest.mark.parametrize("end, items, message", [
    # the shape check of list data finds a list of the wrong size first
    (name("n"), [10, 0], "Parameter 'demand' data length 2 does not match declared dimension "
                         "'Days' of length 3 at dimension 1."),
    (name("n"), [], "Parameter 'demand' data length 0 does not match declared dimension "
                    "'Days' of length 3 at dimension 1."),
    (num(-2), [1], "Parameter 'demand' data length 1 does not match declared dimension "
                   "'Days' of length -2 at dimension 1."),
])
def test_range_size_mismatch(end, items, message):
    decls = [range_decl("Days", num(1), end), param_over("demand", range_dim("Days"))]
    with pytest.raises(SemanticError) as err:
        run_section(decls, {"n": 3, "demand": items})
    assert str(err.value) == message and err.value.lineno is None


# ------------------------------------------------------- typed sets by range --

def test_list_over_typed_set_named_as_range():
    decls = [typed_set("Items"), param_over("cost", range_dim("Items"))]
    g, line = last_line(decls, {"Items": ["a", "b"], "cost": [10, 20]})
    assert line == table("cost", "{'a': 10, 'b': 20}")
    # (the message is the exception's first line; the note naming the
    # parameter follows it)
    with pytest.raises(SemanticError, match=r"(?m)^Parameter 'cost' data length 3 does not match "
                                            r"declared dimension 'Items' of length 2 at "
                                            r"dimension 1\.$"):
        run_section(decls, {"Items": ["a", "b"], "cost": [10, 20, 30]})


@pytest.mark.parametrize("inline, data, keys", [
    (["x", "y"], {}, "{'x': 1, 'y': 2}"),                # inline only: still a table
    (["x", "y"], {"S": ["p", "q"]}, "{'x': 1, 'y': 2}"),  # inline wins over the data
    ([], {"S": ["p", "q"]}, "{'p': 1, 'q': 2}"),          # an empty inline value does not
    (None, {"S": [[1, "u"], [2, "v"]]}, "{(1, 'u'): 1, (2, 'v'): 2}"),  # lists as tuples
])
def test_typed_set_precedence_is_the_same_for_every_reader(inline, data, keys):
    for dim in (range_dim("S"), set_dim("S")):
        decls = [typed_set("S", inline), param_over("p", dim)]
        _, lines = run_section(decls, {**data, "p": [1, 2]})
        body = tables_only(lines)
        # the set is written alike all three times, and the table agrees
        assert body.count(body[0]) == 3
        assert table("p", keys) in body
        ns = {}
        exec("\n".join(lines), ns)
        assert list(ns["p"]) == ns["S"]
        assert ns["S_index"] == {k: i for i, k in enumerate(ns["S"])}


# ---------------------------------------------------------------- sets --

def test_list_over_declared_typed_set():
    decls = [typed_set("S"), param_over("cost", set_dim("S"))]
    _, line = last_line(decls, {"S": ["a", "b"], "cost": [10, True]})
    assert line == table("cost", "{'a': 10, 'b': True}")


def test_list_over_set_of_tuples_uses_the_lookup():
    decls = [{"type": "set_of_tuples", "name": "T"}, param_over("w", set_dim("T"))]
    g, lines = run_section(decls, {"T": [["a", 1], ("b", 2)], "w": [5, 6]})
    assert tables_only(lines) == ["T = [('a', 1), ('b', 2)]", HEADER, "T = [('a', 1), ('b', 2)]",
                                  table("w", "{('a', 1): 5, ('b', 2): 6}")]
    assert g.dict_params == {"w"}


def test_set_of_tuples_lookup_without_result_falls_back_to_the_data(monkeypatch):
    import zemlo.mipwright as mw

    class Empty:
        @staticmethod
        def get_tuple_set(name, ast, data):
            return []

    monkeypatch.setattr(mw, "TupleSetHelper", Empty)
    decls = [{"type": "set_of_tuples", "name": "T"}, param_over("w", set_dim("T"))]
    _, lines = run_section(decls, {"T": [["a", 1], ["b", 2]], "w": [5, 6]})
    assert tables_only(lines) == ["T = []", HEADER, "T = []",
                                  table("w", "{('a', 1): 5, ('b', 2): 6}")]


@pytest.mark.parametrize("decls, data, keys", [
    ([{"type": "set_declaration", "name": "S"}], {"S": ["a", "b"]}, "{'a': 1, 'b': 2}"),
    ([{"type": "set_declaration", "name": "S", "value": [3, 4]}], {}, "{3: 1, 4: 2}"),
    ([], {"S": [7, 8]}, "{7: 1, 8: 2}"),                                # only in the data
    ([], {"S": {"elements": [7, 8]}}, "{7: 1, 8: 2}"),
])
def test_list_over_other_sets(decls, data, keys):
    _, line = last_line(decls + [param_over("p", set_dim("S"))], {**data, "p": [1, 2]})
    assert line == table("p", keys)


def test_repeated_element_keeps_its_first_place_and_last_item():
    # (a set that is declared may not repeat an element at all)
    _, line = last_line([param_over("p", set_dim("S"))], {"S": ["a", "b", "a"], "p": [1, 2, 3]})
    assert line == table("p", "{'a': 3, 'b': 2}")


@pytest.mark.parametrize("decls, data, message", [
    ([], {}, "Parameter 'p' is indexed by set 'S', which has no elements in the model or the "
             ".dat file."),
    # a declared set that the data lacks is named as missing
    ([{"type": "set_declaration", "name": "S"}], {},
     "Set 'S' declared in .mod but not found in .dat file."),
    ([typed_set("S")], {"SS": ["a", "b"]},
     "Set 'S' declared in .mod but not found in .dat file. The data gives 'SS'. Did you mean "
     "'S'?"),
    # the shape check finds these first, from the set's elements
    ([], {"S": ["a", "b", "c"]},
     "Parameter 'p' data length 2 does not match declared dimension 'S' of length 3 at dimension 1."),
    ([], {"S": None}, "Parameter 'p' has 2 items but declared set 'S' has 0 elements."),
    ([typed_set("S", [])], {},
     "Parameter 'p' data length 2 does not match declared dimension 'S' of length 0 at dimension 1."),
    ([typed_set("S", ["a"])], {"S": ["a", "b"]},
     "Parameter 'p' data length 2 does not match declared dimension 'S' of length 1 at dimension 1."),
])
def test_list_that_cannot_be_matched_with_its_set(decls, data, message):
    with pytest.raises(SemanticError) as err:
        run_section(decls + [param_over("p", set_dim("S"))], {**data, "p": [1, 2]})
    assert str(err.value) == message


# ---------------------------------------------------- entries left alone --

@pytest.mark.parametrize("decl, value", [
    (param_over("p", range_dim("Days")), (1, 2, 3)),            # a tuple is no list
    ({"type": "parameter_external", "name": "p"}, 5),      # scalar
    # two dimensions that neither the shape check nor the tables can read
    (param_over("p", range_dim("Unknown"), range_dim("Unknown")), [[1], [2], [3]]),
    (param_over("p", range_dim("Unknown")), [1, 2]),             # a range nothing declares
    (param_over("p", dimensions=None), [1, 2]),                  # "dimensions": None
    ({"type": "dvar", "name": "p"}, [1, 2]),                # no parameter
])
def test_entries_without_a_table(decl, value):
    if "dimensions" in decl and decl["dimensions"] is None:
        decl = {"type": "parameter_external_indexed", "name": "p", "dimensions": None}
    g, lines = run_section([DAYS, decl], {"n": 3, "p": value})
    assert lines == [HEADER]
    assert g.dict_params == set()


def test_typed_set_written_a_third_time_from_the_row_pass():
    _, lines = run_section([typed_set("S")], {"S": ["x", "y"]})
    pair = ["S = ['x', 'y']", "S_index = {v:i for i,v in enumerate(S)}"]
    assert lines == pair + [HEADER] + pair + pair


def test_typed_set_with_none_data_is_empty():
    _, lines = run_section([typed_set("S")], {"S": None})
    pair = ["S = []", "S_index = {v:i for i,v in enumerate(S)}"]
    assert lines == pair + [HEADER] + pair + pair


# ----------------------------------------------------- names and values --

@pytest.mark.parametrize("decls, data", [
    ([range_decl("R", num(1), num(1)), param_over("1st", range_dim("R"))], {"1st": [1]}),
    ([typed_set("a b")], {}),
    ([typed_set("S"), param_over("p x", set_dim("S"))], {"S": [1], "p x": [1]}),
])
def test_names_written_as_code_are_checked(decls, data):
    with pytest.raises(ValueError, match="Invalid name"):
        run_section(decls, data)


def test_value_without_literal_form_names_the_parameter():
    decls = [range_decl("R", num(1), num(1)), param_over("p", range_dim("R"))]
    with pytest.raises(SemanticError, match=r"(?m)^Declaration 'p': a value of type 'object' "
                                            r"cannot be written as a Python literal\. Pass "
                                            r"numbers as int or float, texts as str and arrays as "
                                            r"lists, tuples or dicts of them\.$"):
        run_section(decls, {"p": [object()]})


def test_self_referential_data_is_refused_without_a_crash():
    deep = []
    deep.append(deep)
    decls = [range_decl("R", num(1), num(1)), param_over("p", range_dim("R"))]
    # a list where a value belongs is refused before it is read any deeper
    with pytest.raises(SemanticError, match="provides an array for key 1"):
        run_section(decls, {"p": [deep]})
    with pytest.raises(RecursionError):
        run_section([typed_set("S"), param_over("q", set_dim("S"))], {"S": [deep], "q": [1]})
