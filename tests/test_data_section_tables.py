"""Parameter data with several dimensions written as data tables keyed by index
tuples: nested lists, tuple-keyed mappings (with the row expansion over a set
of tuples), nested mappings and lists flattened against each dimension's
labels, and rows over a set and a range. Also what is refused: lists that do
not match their labels, scalars where rows belong, data deeper than the
dimensions."""

import logging

import pytest

from zemlo.modelfault import SemanticError

from data_section_support import HEADER, run_section, table, tables_only
from nodes import name, num, param_over, range_decl, range_dim, range_index, set_dim, typed_set

LOGGER = "zemlo.mipwright"


def infos(caplog):
    return [r.getMessage() for r in caplog.records if r.levelno == logging.INFO]


def written(decls, data, caplog=None):
    """(generator, the table lines, info records)."""
    if caplog is None:
        g, lines = run_section(decls, data)
        return g, [l for l in tables_only(lines) if "_DataTable(" in l], None
    with caplog.at_level(logging.INFO, logger=LOGGER):
        g, lines = run_section(decls, data)
    return g, [l for l in tables_only(lines) if "_DataTable(" in l], infos(caplog)


def refused(decls, data):
    with pytest.raises(SemanticError) as err:
        run_section(decls, data)
    return str(err.value)


# ------------------------------------------------------------ nested lists --

# S's elements stand only in the model, and the range is the declaration's
# own: the shape pass measures neither, so every shape reaches the pass.
S_INLINE = typed_set("S", ["a", "b"])
P_S_R = [S_INLINE, param_over("P", set_dim("S"), range_index(1, 3))]


@pytest.mark.parametrize("decls, data, text, count", [
    (P_S_R, [[10, 20, 30], [40, 50, 60]],
     "{('a', 1): 10, ('a', 2): 20, ('a', 3): 30, ('b', 1): 40, ('b', 2): 50, ('b', 3): 60}", 6),
    # a set without elements: no row, and no index
    ([typed_set("S", []), param_over("P", set_dim("S"), range_index(1, 3))], [], "{}", 0),
    # floats, the rows' usual values, among others, in a list and a tuple
    (P_S_R, [[1.5, 2, 2.25], (True, -0.0, 7)],
     "{('a', 1): 1.5, ('a', 2): 2, ('a', 3): 2.25, ('b', 1): True, ('b', 2): -0.0, "
     "('b', 3): 7}", 6),
    # rows longer than the writer's few leaves at a time, another value at
    # the end of those few, just after them, and last
    ([S_INLINE, param_over("P", set_dim("S"), range_index(1, 11))],
     [[0.25] * 7 + [8, 9.5, 1e300, 11], [0.5] * 8 + [9, 10.125, 1.05]],
     "{" + ", ".join([f"('a', {j}): 0.25" for j in range(1, 8)] +
                     ["('a', 8): 8", "('a', 9): 9.5", "('a', 10): 1e+300", "('a', 11): 11"] +
                     [f"('b', {j}): 0.5" for j in range(1, 9)] +
                     ["('b', 9): 9", "('b', 10): 10.125", "('b', 11): 1.05"]) + "}", 22),
])
def test_nested_list_becomes_a_table(decls, data, text, count, caplog):
    g, lines, records = written(decls, {"P": data}, caplog)
    assert lines == [table("P", text)]
    assert records == [f"Emitting flattened dict for 'P' with {count} entries"]
    assert g.dict_params == {"P"}


def length(n, dim, m, at):
    return (f"Parameter 'P' data length {n} does not match declared dimension '{dim}' of length "
            f"{m} at dimension {at}.")


@pytest.mark.parametrize("data, message", [
    # every index needs its entry: no missing row, no missing trailing entry
    ([[10, 20, 30]], length(1, "S", 2, 1)),
    ([[10, 20], [40]], length(2, "1..3", 3, 2)),
    ([], length(0, "S", 2, 1)),
    ([[], []], length(0, "1..3", 3, 2)),
    ([[10, 20, 30, 40], [50, 60, 70, 80]], length(4, "1..3", 3, 2)),  # beyond the range
    ([10, 20], "Parameter 'P' expected a 1D array, got scalar at dimension 2."),  # too shallow
    ([[[10], 2, 3], [4, 5, 6]], "Parameter 'P' declared with 2 dimensions expects scalar values "
                                "per key, but data provides an array for key ('a', 1)."),
    ([[10, 20, 30], 30], "Parameter 'P' expected a 1D array, got scalar at dimension 2."),
])
def test_nested_list_that_does_not_fit_is_refused(data, message):
    assert refused(P_S_R, {"P": data}) == message


def test_nested_list_over_a_set_of_tuples_and_a_bound_from_the_data():
    decls = [{"type": "set_of_tuples", "name": "T"},
             param_over("P", set_dim("T"), range_dim("R", num(1), name("n")))]
    _, lines, _ = written(decls, {"T": [["x", 1], ["y", 2]], "n": 2, "P": [[5, 6], [8, 9]]})
    assert lines == [table("P", "{(('x', 1), 1): 5, (('x', 1), 2): 6, (('y', 2), 1): 8, "
                                "(('y', 2), 2): 9}")]


def test_repeated_set_element_keeps_the_later_row():
    decls = [param_over("P", set_dim("S"), range_index(1, 3))]
    _, lines, _ = written(decls, {"S": ["a", "a"], "P": [[1, 2, 3], [4, 5, 6]]})
    assert lines == [table("P", "{('a', 1): 4, ('a', 2): 5, ('a', 3): 6}")]


def test_map_entry_replaces_the_plain_data_for_the_tables():
    _, lines, _ = written(P_S_R, {"P": [[1, 2, 3]], "P__map": [[7, 8, 9], [4, 5, 6]]})
    assert lines == [table("P", "{('a', 1): 7, ('a', 2): 8, ('a', 3): 9, ('b', 1): 4, "
                                "('b', 2): 5, ('b', 3): 6}")]


# ------------------------------------------------------------ tuple keys --

X = typed_set("X", ["x", "y"])
T = {"type": "set_of_tuples", "name": "T"}
P_S_X = [S_INLINE, X, param_over("P", set_dim("S"), set_dim("X"))]


FULL_S_X = {("a", "x"): 1, ("b", "y"): 2, ("a", "y"): 3, ("b", "x"): 4}
FULL_S_X_TEXT = "{('a', 'x'): 1, ('b', 'y'): 2, ('a', 'y'): 3, ('b', 'x'): 4}"


def test_tuple_keys_covering_every_dimension(caplog):
    _, lines, records = written(P_S_X, {"P": FULL_S_X}, caplog)
    assert lines == [table("P", FULL_S_X_TEXT)]
    assert records == ["Emitting normalized scalar mapping for 'P' with 4 entries"]


@pytest.mark.parametrize("data, index, beside", [
    ({("a", "x"): 1, ("b", "y"): 2}, "('a', 'y')", "."),
    # a key that is no index is named beside the index missing
    ({("a", "x"): 1, ("a", "y"): 2, ("b", "x"): 3, ("b", "z"): 4}, "('b', 'y')",
     "; the data has a value for index ('b', 'z'), whose 'z' is not an element of set 'X'."),
    ({("a", "x"): 1, ("a", "y"): 2, ("b", "x"): 3, ("b", "Y"): 4}, "('b', 'y')",
     "; the data has a value for index ('b', 'Y'), whose 'Y' is not an element of set 'X'."),
    ({("a", "x"): 1, ("a", "y"): 2, ("b", "x"): 3, ("b", "y "): 4}, "('b', 'y')",
     "; the data has a value for index ('b', 'y '), whose 'y ' is not an element of set 'X'. "
     "Did you mean 'y'?"),
])
def test_tuple_keys_must_give_every_index(data, index, beside):
    assert refused(P_S_X, {"P": data}) == f"Parameter 'P' has no value for index {index}{beside}"


@pytest.mark.parametrize("data, record", [
    ({("a",): 1, ("b",): 2}, "normalized scalar"),
    ({("a",): 1, "b": 2}, "fallback normalized"),
])
def test_one_dimensional_tuple_keys_are_unwrapped(data, record, caplog):
    # a key ('a',) would never be found by P[s]: the element is the key
    g, lines, records = written([S_INLINE, param_over("P", set_dim("S"))], {"P": data}, caplog)
    assert lines == [table("P", "{'a': 1, 'b': 2}")]
    assert records == [f"Emitting {record} mapping for 'P' with 2 entries"]
    ns = {}
    exec("\n".join(run_section([S_INLINE, param_over("P", set_dim("S"))], {"P": data})[1]), ns)
    assert [ns["P"][s] for s in ns["S"]] == [1, 2]


def test_one_dimensional_key_over_a_set_of_tuples_is_the_element():
    decls = [T, param_over("w", set_dim("T"))]
    _, lines, _ = written(decls, {"T": [["a", 1], ["b", 2]], "w": {(("a", 1),): 5,
                                                                    (("b", 2),): 6}})
    assert lines == [table("w", "{('a', 1): 5, ('b', 2): 6}")]


def full_t_x():
    return {(("a", 1), "x"): 1, (("a", 1), "y"): 2, (("b", 2), "x"): 3, (("b", 2), "y"): 4}


CHANGES = {
    "none": lambda t: t.update({(("b", 2), "x"): None}),
    "add": lambda t: t.update({(("c", 3), "x"): 5}),
    "replace": lambda t: t.update({(("a", 1), "y"): 7.5}),
}


@pytest.mark.parametrize("change", CHANGES.values(), ids=CHANGES.keys())
def test_table_changed_by_a_lookup_while_it_is_written_is_read_as_it_stood(change, monkeypatch,
                                                                             caplog):
    # The check of the table looks the set of tuples up between the shape
    # test and the writing; that lookup changes the table. The table is
    # written as the pass read it.
    import zemlo.mipwright as mw
    from zemlo.rowsetkit import TupleSetHelper

    calls, change_at, at_record = [], [0], []

    class Changing:
        @staticmethod
        def get_tuple_set(set_name, ast, data):
            calls.append(set_name)
            if len(calls) == change_at[0]:
                change(given)
            return TupleSetHelper.get_tuple_set(set_name, ast, data)

    class AtRecord(logging.Handler):
        def emit(self, record):
            at_record.append(len(calls))

    monkeypatch.setattr(mw, "TupleSetHelper", Changing)
    handler = AtRecord()
    logging.getLogger(LOGGER).addHandler(handler)
    decls = [{"type": "set_of_tuples", "name": "T", "value": [["a", 1], ["b", 2]]}, X,
             param_over("P", set_dim("T"), set_dim("X"))]
    text = "{(('a', 1), 'x'): 1, (('a', 1), 'y'): 2, (('b', 2), 'x'): 3, (('b', 2), 'y'): 4}"
    try:
        with caplog.at_level(logging.INFO, logger=LOGGER):
            for _ in range(2):  # the lookups counted first, then the last before the record
                given = full_t_x()
                calls.clear()
                at_record.clear()
                _, lines = run_section(decls, {"P": given})
                assert [l for l in lines if l.startswith("P =")] == [table("P", text)]
                change_at[0] = at_record[0]
    finally:
        logging.getLogger(LOGGER).removeHandler(handler)
    assert change_at[0] >= 1 and given != full_t_x()


def test_rows_under_elements_of_a_set_of_tuples(caplog):
    decls = [T, X, param_over("P", set_dim("T"), set_dim("X"))]
    _, lines, records = written(decls, {"T": [["a", "b"]], "P": {("a", "b"): [1, 2]}}, caplog)
    assert lines == [table("P", "{(('a', 'b'), 'x'): 1, (('a', 'b'), 'y'): 2}")]
    assert records == ["Emitting expanded flat mapping for 'P' with 2 entries"]


@pytest.mark.parametrize("row, message", [
    ([1, 2, 3], "Parameter 'P' data length 3 does not match declared dimension 'X' of length 2 "
                "at dimension 2."),
    (7, "Parameter 'P' expected a 1D array, got scalar at dimension 2."),
])
def test_rows_under_elements_must_match_the_second_set(row, message):
    decls = [T, X, param_over("P", set_dim("T"), set_dim("X"))]
    # (a scalar row beside a list row: the rows are expanded)
    assert refused(decls, {"T": [["a", "b"], ["c", "d"]],
                           "P": {("a", "b"): [1, 2], ("c", "d"): row}}) == message


def test_failed_lookup_of_the_row_set_propagates(monkeypatch):
    import zemlo.mipwright as mw
    from zemlo.rowsetkit import TupleSetHelper

    class Failing:
        @staticmethod
        def get_tuple_set(set_name, ast, data):
            if set_name == "X":
                raise LookupError("no set X here")
            return TupleSetHelper.get_tuple_set(set_name, ast, data)

    monkeypatch.setattr(mw, "TupleSetHelper", Failing)
    decls = [T, X, param_over("P", set_dim("T"), set_dim("X"))]
    with pytest.raises(LookupError, match="no set X here"):
        run_section(decls, {"T": [["a", "b"]], "P": {("a", "b"): [1, 2]}})


def test_empty_lookup_of_the_row_set_reads_the_set_from_the_data(monkeypatch):
    import zemlo.mipwright as mw
    from zemlo.rowsetkit import TupleSetHelper

    class NoX:
        @staticmethod
        def get_tuple_set(set_name, ast, data):
            return [] if set_name == "X" else TupleSetHelper.get_tuple_set(set_name, ast, data)

    monkeypatch.setattr(mw, "TupleSetHelper", NoX)
    decls = [T, X, param_over("P", set_dim("T"), set_dim("X"))]
    _, lines, _ = written(decls, {"T": [["a", "b"]], "P": {("a", "b"): [1, 2]}})
    assert lines == [table("P", "{(('a', 'b'), 'x'): 1, (('a', 'b'), 'y'): 2}")]


def test_full_keys_with_lists_under_them_are_too_deep():
    assert refused(P_S_X, {"P": {("a", "x"): [1, 2]}}) == (
        "Parameter 'P' declared with 2 dimensions expects scalar values per key, but data "
        "provides an array for key ('a', 'x').")


def test_line_of_a_table_is_written_once_even_when_recording_fails():
    # dict_params replaced by something that cannot record: the table's
    # line is not left behind for a later pass to write a second time
    from zemlo.mipwright import GurobiCodeGenerator

    g = GurobiCodeGenerator({"declarations": P_S_X}, {"P": dict(FULL_S_X)})
    emit = g._add_code_line

    def add(line):
        if line == HEADER:
            g.dict_params = frozenset()
        emit(line)

    g._add_code_line = add
    with pytest.raises(AttributeError):
        g._generate_data_declarations(g.data_dict)
    assert not any(l.startswith("P =") for l in g.gurobi_code_lines)


# ------------------------------------------------------------ nested data --

R3 = range_dim("R", num(1), num(3))
P_S_R3 = [S_INLINE, param_over("P", set_dim("S"), R3)]


@pytest.mark.parametrize("decls, data, text", [
    (P_S_R3, {"a": [10, 20, 30], "b": [40, 50, 60]},
     "{('a', 1): 10, ('a', 2): 20, ('a', 3): 30, ('b', 1): 40, ('b', 2): 50, ('b', 3): 60}"),
    # a dict of dicts, its inner keys in any order
    (P_S_X, {"a": {"x": 1, "y": 2}, "b": {"y": 3, "x": 4}},
     "{('a', 'x'): 1, ('a', 'y'): 2, ('b', 'y'): 3, ('b', 'x'): 4}"),
    # keys of two lengths go the nested way: the tuple stays one component
    ([T, param_over("P", set_dim("T"), R3)], {("a", "b"): [5, 6, 7]},
     "{(('a', 'b'), 1): 5, (('a', 'b'), 2): 6, (('a', 'b'), 3): 7}"),
    # range first, set second: the list runs over the set
    ([S_INLINE, param_over("Q", R3, set_dim("S"))], {1: [5, 6], 2: [7, 8], 3: [9, 0]},
     "{(1, 'a'): 5, (1, 'b'): 6, (2, 'a'): 7, (2, 'b'): 8, (3, 'a'): 9, (3, 'b'): 0}"),
    # three dimensions, a dict of nested lists: no index is lost
    ([S_INLINE, param_over("P", set_dim("S"), range_dim("R", num(1), num(2)),
                      range_dim("R", num(1), num(2)))],
     {"b": [[1, 2], [3, 4]], "a": [[5, 6], [7, 8]]},
     "{('b', 1, 1): 1, ('b', 1, 2): 2, ('b', 2, 1): 3, ('b', 2, 2): 4, "
     "('a', 1, 1): 5, ('a', 1, 2): 6, ('a', 2, 1): 7, ('a', 2, 2): 8}"),
    # a set whose data entry is None takes its declaration's elements
    ([{"type": "set_declaration", "name": "Z", "value": ["p", "q"]},
      param_over("P", range_dim("R", num(1), num(1)), set_dim("Z"))], {1: [5, 6]},
     "{(1, 'p'): 5, (1, 'q'): 6}"),
])
def test_nested_data_is_flattened_against_the_labels(decls, data, text, caplog):
    pname = decls[-1]["name"]
    g, lines, records = written(decls, {pname: data, "Z": None}, caplog)
    assert lines == [table(pname, text)]
    assert records == []  # the nested way writes no info record
    assert g.dict_params == {pname}


@pytest.mark.parametrize("decls, data, message", [
    # a range row that is too long would give keys beyond the range
    (P_S_R3, {"a": [10, 20, 30, 40]}, "Parameter 'P' data length 4 does not match declared "
                                      "dimension 'R' of length 3 at dimension 2."),
    (P_S_R3, {"a": [10, 20]}, "Parameter 'P' data length 2 does not match declared dimension "
                              "'R' of length 3 at dimension 2."),
    # a list over a set of the wrong length would be labelled 1, 2, 3
    ([S_INLINE, param_over("Q", R3, set_dim("S"))], {1: [5, 6, 7]},
     "Parameter 'Q' data length 3 does not match declared dimension 'S' of length 2 at "
     "dimension 2."),
    (P_S_R3, {"a": 7}, "Parameter 'P' expected a 1D array, got scalar at dimension 2."),
    # every index needs its entry
    (P_S_R3, {"a": [10, 20, 30]}, "Parameter 'P' has no value for index ('b', 1)."),
    (P_S_X, {"a": {"x": 1, "y": 2}, "b": {"y": 3}}, "Parameter 'P' has no value for index "
                                                    "('b', 'x')."),
    # an empty mapping under a key holds none of its values
    (P_S_X, {"a": {}}, "Parameter 'P' has no value for index ('a', 'x')."),
    (P_S_X, {"a": {"x": 1, "y": 2}, "b": {}}, "Parameter 'P' has no value for index ('b', 'x')."),
    (P_S_X, {"a": {}, "b": {}}, "Parameter 'P' has no value for index ('a', 'x')."),
    (P_S_X, {"a": {"x": 1, "y": None}, "b": {"y": 3, "x": 4}},
     "Parameter 'P' has no value for index ('a', 'y'): the data gives None."),
    (P_S_X, {"a": {"x": 1, "y": "2"}, "b": {"y": 3, "x": 4}},
     "Parameter 'P' value for index ('a', 'y') is the text '2', where a number is expected."),
    # deeper than the dimensions
    (P_S_X, {"a": {"x": [1, 2]}}, "Parameter 'P' declared with 2 dimensions expects scalar "
                                  "values per key, but data provides an array for key "
                                  "('a', 'x')."),
    ([S_INLINE, param_over("P", set_dim("S"), set_dim("Nowhere"))], {"a": [1, 2]},
     "Parameter 'P' gives a list at dimension 2, but set 'Nowhere' has no elements in the "
     "model or the .dat file to match it with."),
    # a declared set that the data lacks is named as missing
    ([S_INLINE, typed_set("M", kind="typed_set_external"),
      param_over("P", set_dim("S"), set_dim("M"))], {"a": [1, 2]},
     "Set 'M' declared in .mod but not found in .dat file."),
])
def test_nested_data_that_does_not_match_its_labels_is_refused(decls, data, message):
    assert refused(decls, {decls[-1]["name"]: data}) == message


def test_other_dimension_kinds_number_their_positions():
    decls = [S_INLINE, param_over("P", set_dim("S"), {"type": "odd_dimension"})]
    _, lines, _ = written(decls, {"P": {"a": [5, 6]}})
    assert lines == [table("P", "{('a', 1): 5, ('a', 2): 6}")]


def test_unreadable_range_dimension_ends_the_run():
    decls = [S_INLINE, param_over("P", set_dim("S"), range_dim("R", num(1),
                                                          {"type": "funcall", "name": "card"}))]
    with pytest.raises(Exception, match="^Unsupported range bound expr: "):
        run_section(decls, {"P": {"a": [1]}})


def test_mapping_pass_leaves_what_it_does_not_take():
    decls = [S_INLINE, X, param_over("P", set_dim("S")), param_over("E", set_dim("S"), set_dim("X"))]
    g, lines, _ = written(decls, {"P": {"a": 1, "b": 2}, "S__map": {"a": [1]}})
    # a one-dimensional mapping with plain keys is written by the last pass,
    # as it stands; an undeclared name writes nothing
    assert lines == [table("P", "{'a': 1, 'b': 2}")] and g.dict_params == {"P"}
    # an empty mapping over sets with elements lacks every index
    assert refused(decls, {"P": {"a": 1, "b": 2}, "E": {}}) == (
        "Parameter 'E' has no value for index ('a', 'x').")


def test_nested_list_written_once():
    decls = P_S_R3
    g, lines, _ = written(decls, {"P": [[1, 2, 3], [4, 5, 6]]})
    assert len(lines) == 1 and g.dict_params == {"P"}


# ------------------------------------------------- rows over set and range --

# The range dimension carries no bounds of its own, so the nested-list pass
# cannot label its rows; its bounds come from the range given in the data.
SR = [param_over("C", set_dim("S"), range_dim("Q"))]
Q12 = {"S": ["a", "b"], "Q": {"type": "range_data", "start": 1, "end": 2}}
Q13 = {"S": ["a", "b"], "Q": {"type": "range_data", "start": 1, "end": 3}}


@pytest.mark.parametrize("data, text, record", [
    ({**Q12, "C": [["a", [1, 2]], ["b", [3, 4]]]},
     "{('a', 1): 1, ('a', 2): 2, ('b', 1): 3, ('b', 2): 4}",
     "Emitting tuple-range flattened dict for 'C' with 4 entries"),
    # pairs whose second item is no row: rows in the set's order, each
    # element its own key (not a one-element tuple)
    ({**Q12, "C": [[1, 2], [3, 4]]}, "{('a', 1): 1, ('a', 2): 2, ('b', 1): 3, ('b', 2): 4}",
     "Emitting row-major flattened dict for 'C' with 4 entries"),
    ({**Q13, "C": [[1, 2, 3], [4, 5, 6]]},
     "{('a', 1): 1, ('a', 2): 2, ('a', 3): 3, ('b', 1): 4, ('b', 2): 5, ('b', 3): 6}",
     "Emitting row-major flattened dict for 'C' with 6 entries"),
    # range bounds from the data are converted as int() does
    ({"S": ["a"], "Q": {"type": "range_data", "start": "2", "end": 3.9}, "C": [[7, 8]]},
     "{('a', 2): 7, ('a', 3): 8}", "Emitting row-major flattened dict for 'C' with 2 entries"),
])
def test_rows_over_a_set_and_a_range(data, text, record, caplog):
    g, lines, records = written(SR, data, caplog)
    assert lines == [table("C", text)]
    assert records == [record]
    assert g.dict_params == {"C"}


def test_row_major_keys_over_a_set_of_tuples():
    decls = [T, param_over("C", set_dim("T"), range_dim("Q"))]
    _, lines, _ = written(decls, {"T": [["x", 1], ["y", 2]], "Q": Q12["Q"], "C": [[1, 2], [3, 4]]})
    assert lines == [table("C", "{(('x', 1), 1): 1, (('x', 1), 2): 2, (('y', 2), 1): 3, "
                                "(('y', 2), 2): 4}")]


@pytest.mark.parametrize("data, message", [
    # a pair whose row is too short, whatever the range's length
    ({**Q13, "C": [["a", [1, 2, 3]], ["b", [3]]]},
     "Parameter 'C' data length 1 does not match declared dimension 'Q' of length 3 at "
     "dimension 2."),
    ({**Q12, "C": [["a", [1, 2]], ["b", [3]]]},
     "Parameter 'C' data length 1 does not match declared dimension 'Q' of length 2 at "
     "dimension 2."),
    # pairs that leave out an element, or give a value that is no number
    ({**Q12, "C": [["a", [1, 2]]]}, "Parameter 'C' has no value for index ('b', 1)."),
    ({**Q12, "C": [["a", [1, 2]], ["b", [3, None]]]},
     "Parameter 'C' has no value for index ('b', 2): the data gives None."),
    # rows in the set's order: one row per element
    ({**Q12, "C": [[1, 2]]}, "Parameter 'C' data length 1 does not match declared dimension "
                             "'S' of length 2 at dimension 1."),
])
def test_rows_that_do_not_fit_are_refused(data, message):
    assert refused(SR, data) == message


def test_range_declaration_wins_over_range_data():
    decls = [range_decl("Q", num(5), num(6))] + SR
    _, lines, _ = written(decls, {**Q12, "C": [[1, 2], [3, 4]]})
    assert lines == [table("C", "{('a', 5): 1, ('a', 6): 2, ('b', 5): 3, ('b', 6): 4}")]


def test_dimension_bounds_win_over_declaration_and_data():
    # a set only its declaration holds: the nested-list pass has no labels
    # for it, the set lookup finds its elements
    decls = [range_decl("Q", num(5), num(6)),
             {"type": "set_declaration", "name": "Z", "value": ["a", "b"]},
             param_over("C", set_dim("Z"), range_dim("Q", num(8), num(9)))]
    _, lines, _ = written(decls, {"Q": Q12["Q"], "C": [[1, 2], [3, 4]]})
    assert lines == [table("C", "{('a', 8): 1, ('a', 9): 2, ('b', 8): 3, ('b', 9): 4}")]


def test_named_range_without_bounds():
    assert refused(SR, {"S": ["a"], "C": [[1, 2]]}) == "Named range 'Q' has no bounds."
    assert refused(SR, {"S": ["a"], "Q": [1, 2], "C": [[1, 2]]}) == \
        "Named range 'Q' has no bounds."


def test_empty_mapping_over_a_set_and_a_range_is_an_empty_table():
    decls = [typed_set("S", []), param_over("P", set_dim("S"), R3)]
    g, lines, _ = written(decls, {"P": {}})
    assert lines == [table("P", "{}")] and g.dict_params == {"P"}
    # over a set with elements it lacks every index
    assert refused(P_S_R3, {"P": {}}) == "Parameter 'P' has no value for index ('a', 1)."


# ------------------------------------------------------------- robustness --

def test_huge_ranges_are_never_listed():
    big = 10**15
    decls = [S_INLINE, param_over("P", set_dim("S"), range_index(1, big))]
    assert refused(decls, {"P": [[1, 2], [3]]}) == (
        f"Parameter 'P' data length 2 does not match declared dimension '1..{big}' of length "
        f"{big} at dimension 2.")
    # a mapping that lacks an index is found at once, not after the range
    decls = [S_INLINE, param_over("P", set_dim("S"), {"type": "odd_dimension"}),
             param_over("Q", set_dim("S"), range_index(1, big))]
    assert refused(decls, {"Q": {("a", 1): 1, ("a", 2): 2, ("b", 1): 3}}) == (
        "Parameter 'Q' has no value for index ('a', 3).")
    decls = [S_INLINE, param_over("P", set_dim("S"), range_dim("R", num(1), num(big)))]
    assert refused(decls, {"P": {"a": [1, 2]}}) == (
        f"Parameter 'P' data length 2 does not match declared dimension 'R' of length {big} at "
        "dimension 2.")


def deep_list(depth):
    node = [1]
    for _ in range(depth):
        node = [node]
    return node


def test_deep_data_is_an_error_not_a_crash():
    # the checks and the flattening of mappings stop at the last dimension
    # and refuse what lies below it
    assert refused([S_INLINE, param_over("P", set_dim("S"), range_index(1, 2))],
                   {"P": [deep_list(100000), [1, 2]]}) == (
        "Parameter 'P' data length 1 does not match declared dimension '1..2' of length 2 at "
        "dimension 2.")
    assert refused([S_INLINE, param_over("P", set_dim("S"), range_index(1, 1))],
                   {"P": [deep_list(100000), [1]]}).startswith(
        "Parameter 'P' declared with 2 dimensions expects scalar values per key")
    assert refused(P_S_X, {"P": {"a": {"x": deep_list(100000)}}}).startswith(
        "Parameter 'P' declared with 2 dimensions expects scalar values per key")


def test_cyclic_list_is_refused_without_a_crash():
    cyclic = []
    cyclic.extend([cyclic, cyclic, cyclic])
    assert refused(P_S_R, {"P": [cyclic, [1, 2, 3]]}).startswith(
        "Parameter 'P' declared with 2 dimensions expects scalar values per key, but data "
        "provides an array for key ('a', 1)")


class LyingKey(list):
    """A hashable list key whose length claims fewer parts than it holds."""
    __hash__ = object.__hash__

    def __len__(self):
        return 2


def test_key_whose_length_lies_is_not_read_beyond_the_dimensions(caplog):
    # the three parts are more than the two dimensions: not a full key, so
    # the key is written as given, never matched part by part
    key = LyingKey(["a", "x", "extra"])
    _, lines, records = written(P_S_X, {"P": {key: 1, **FULL_S_X}}, caplog)
    assert lines == [table("P", "{('a', 'x', 'extra'): 1, " + FULL_S_X_TEXT[1:])]
    assert records == ["Emitting fallback normalized mapping for 'P' with 5 entries"]


@pytest.mark.parametrize("data, error", [
    # the shape is refused before any value is written
    ([[object(), 20, 30, 40], [50, 60, 70, 80]], "data length 4 does not match"),
    ([[10, object(), 30], [40, 50, 60]], "a value of type 'object' cannot be written"),
])
def test_nested_list_with_a_value_that_has_no_literal(data, error, caplog):
    with pytest.raises(SemanticError, match=error):
        written(P_S_R, {"P": data}, caplog)


def test_equal_labels_of_different_types_keep_one_entry():
    # 1 and 1.0 are one key of the table: the later row's value wins
    decls = [param_over("P", set_dim("S"), range_index(1, 2))]
    _, lines, _ = written(decls, {"S": [1, 1.0], "P": [[1, 2], [3, 4]]})
    assert lines == [table("P", "{(1, 1): 3, (1, 2): 4}")]
