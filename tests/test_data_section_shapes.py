"""Checks of parameter data before it is written: flat key/value lists become
mappings in the data, list data is checked level by level against the
declared dimensions (with its debug records), and one-dimensional keyed data
must hold scalar values."""

import logging

import pytest

from zemlo.modelfault import SemanticError

from data_section_support import HEADER, run_section, table, tables_only
from nodes import name, num, param_over, range_decl, range_dim, set_dim, typed_set

LOGGER = "zemlo.mipwright"


def records(caplog, prefix="shape"):
    return [r.getMessage() for r in caplog.records if r.getMessage().startswith(prefix)]


def semantic(decls, data):
    with pytest.raises(SemanticError) as err:
        run_section(decls, data)
    assert err.value.lineno is None
    return str(err.value)


# ------------------------------------------------------- flat key/values --

@pytest.mark.parametrize("flat, mapping", [
    (["a", 1, "b", 2.5], {"a": 1, "b": 2.5}),
    (["a", True, "b", False], {"a": True, "b": False}),          # booleans are numbers
    (["a", 1, "b", 2, "a", 3], {"a": 3, "b": 2}),                # first place, last value
    (["a", 1, "b", 2, "c", 3], {"a": 1, "b": 2, "c": 3}),        # never measured against S
])
def test_flat_key_value_list_becomes_a_mapping_in_the_data(flat, mapping, caplog):
    decls = [param_over("P", set_dim("S"))]
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        g, lines = run_section(decls, {"S": ["a", "b"], "P": flat})
    assert g.data_dict["P"] == mapping and list(g.data_dict["P"]) == list(mapping)
    assert records(caplog) == []  # converted data is not shape-checked
    # written as the table of its keys, like any one-dimensional mapping
    assert tables_only(lines) == [HEADER, table("P", repr(mapping))]


@pytest.mark.parametrize("data, message", [
    # a tuple is never converted; numeric keys and odd lengths are no flat list
    (("a", 1, "b", 2.5), "Parameter 'P' data length 4 does not match declared dimension 'S' of "
                         "length 2 at dimension 1."),
    ([1, 10, 2, 20], "Parameter 'P' data length 4 does not match declared dimension 'S' of "
                     "length 2 at dimension 1."),
    (["a", 1, "b"], "Parameter 'P' data length 3 does not match declared dimension 'S' of "
                    "length 2 at dimension 1."),
    ([], "Parameter 'P' data length 0 does not match declared dimension 'S' of length 2 at "
         "dimension 1."),
])
def test_lists_that_are_no_flat_key_values_are_shape_checked(data, message):
    assert semantic([param_over("P", set_dim("S"))], {"S": ["a", "b"], "P": data}) == message


# ------------------------------------------------------------ shape check --

TWO_D = [{"type": "parameter_external", "name": "n"}, range_decl("R", num(1), name("n")),
         param_over("P", set_dim("S"), range_dim("R", num(1), name("n")))]
S3 = {"S": ["a", "b", "c"], "n": 4}


def test_row_of_the_wrong_length_names_its_dimension(caplog):
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        message = semantic(TWO_D, {**S3, "P": [[1, 2, 3, 4], [5, 6, 7, 8], [9, 10, 11]]})
    assert message == ("Parameter 'P' data length 3 does not match declared dimension 'R' of "
                       "length 4 at dimension 2.")
    assert records(caplog) == [
        "shape P: dim 1 expected_len=3 actual=3 dim_type=named_set_dimension dim_name=S",
        "shape P: dim 2 expected_len=4 actual=4 dim_type=named_range_dimension dim_name=R",
        "shape P: dim 2 expected_len=4 actual=4 dim_type=named_range_dimension dim_name=R",
        "shape P: dim 2 expected_len=4 actual=3 dim_type=named_range_dimension dim_name=R",
        "shape error P: data length 3 does not match declared dimension 'R' length 4 at dim 2",
    ]


def test_flat_list_where_rows_are_expected(caplog):
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        message = semantic(TWO_D, {**S3, "P": [1, 2, 3]})
    assert message == "Parameter 'P' expected a 1D array, got scalar at dimension 2."
    assert records(caplog)[-2:] == [
        "shape P: dim 2 expected_len=4 actual=scalar dim_type=named_range_dimension dim_name=R",
        "shape error P: expected 1D array, got scalar at dim 2",
    ]


def test_scalar_where_the_whole_array_is_expected_counts_every_dimension():
    assert semantic(TWO_D, {**S3, "P": (5,)}) == (
        "Parameter 'P' data length 1 does not match declared dimension 'S' of length 3 at "
        "dimension 1.")
    decls = [range_decl("R", num(1), num(2)),
             param_over("P", set_dim("S"), range_dim("R"), range_dim("R"))]
    assert semantic(decls, {"S": ["a"], "P": [7]}) == (
        "Parameter 'P' expected a 2D array, got scalar at dimension 2.")


def test_fitting_data_leaves_a_record_per_level(caplog):
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        run_section(TWO_D[:2] + [param_over("P", set_dim("S"), range_dim("R"))],
                               {"S": ["a"], "n": 2, "P": [[1, 2]]})
    # the range dimension carries no bounds of its own, so the nested-list
    # pass leaves P, and the mapping pass checks its list once more
    assert records(caplog) == [
        "shape P: dim 1 expected_len=1 actual=1 dim_type=named_set_dimension dim_name=S",
        "shape P: dim 2 expected_len=2 actual=2 dim_type=named_range_dimension dim_name=R",
    ] * 2  # the shape pass and the mapping pass's check of list data


@pytest.mark.parametrize("decls, data", [
    # a range nothing bounds, and a set with elements nowhere, are not
    # measured; the levels below them still are
    ([param_over("P", range_dim("Q"), set_dim("S"))], {"S": ["a"], "P": [[1], [2], [3]]}),
    ([typed_set("S"), param_over("P", set_dim("S"), range_dim("Q", num(1), num(2)))],
     {"P": [[1, 2]]}),
])
def test_dimensions_without_known_length_are_not_checked(decls, data, caplog):
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        run_section(decls, data)
    shape = records(caplog)
    assert shape and "expected_len=None" in shape[0]
    assert not any(r.startswith("shape error") for r in shape)


@pytest.mark.parametrize("decls, data, message", [
    # below an unmeasured level the rows are measured all the same
    ([param_over("P", range_dim("Q"), set_dim("S"))], {"S": ["a"], "P": [[1], [2, 3]]},
     "Parameter 'P' data length 2 does not match declared dimension 'S' of length 1 at "
     "dimension 2."),
    # a literal range, a set whose elements stand in the model, a range
    # bounded by the dimension itself or by the data are measured
    ([param_over("P", {"type": "range_index", "start": num(1), "end": num(2)}, set_dim("S"))],
     {"S": ["a"], "P": [[1]]},
     "Parameter 'P' data length 1 does not match declared dimension '1..2' of length 2 at "
     "dimension 1."),
    ([typed_set("S", ["a", "b"]), param_over("P", set_dim("S"), range_dim("Q", num(1), num(2)))],
     {"P": [[1, 2]]},
     "Parameter 'P' data length 1 does not match declared dimension 'S' of length 2 at "
     "dimension 1."),
    ([typed_set("S", ["a"]), param_over("P", set_dim("S"), range_dim("Q", num(1), num(2)))],
     {"P": [[1, 2, 3]]},
     "Parameter 'P' data length 3 does not match declared dimension 'Q' of length 2 at "
     "dimension 2."),
    ([param_over("P", range_dim("Q"))], {"Q": {"type": "range_data", "start": 0, "end": 2},
                                    "P": [1, 2]},
     "Parameter 'P' data length 2 does not match declared dimension 'Q' of length 3 at "
     "dimension 1."),
])
def test_dimensions_known_from_the_model_or_the_data_are_checked(decls, data, message):
    assert semantic(decls, data) == message


def test_set_of_tuples_is_measured_by_its_elements():
    decls = [{"type": "set_of_tuples", "name": "T"}, param_over("w", set_dim("T"))]
    assert semantic(decls, {"T": [["a", 1], ["b", 2]], "w": [5]}) == (
        "Parameter 'w' data length 1 does not match declared dimension 'T' of length 2 at "
        "dimension 1.")


def test_range_bound_errors_pass_through_the_shape_check():
    decls = [range_decl("R", num(1), name("missing")), param_over("P", range_dim("R"))]
    with pytest.raises(KeyError, match="missing"):
        run_section(decls, {"P": [1]})
    decls = [range_decl("R", num(1), {"type": "funcall", "name": "card"}),
             param_over("P", range_dim("R"))]
    with pytest.raises(Exception, match=r"^Unsupported range bound expr: \{'type': 'funcall'"):
        run_section(decls, {"P": [1]})


# ------------------------------------------------------ scalar-value check --

@pytest.mark.parametrize("dim, data, key", [
    (set_dim("S"), {"P": {"a": 1, "b": [2.0]}}, "'b'"),
    (range_dim("R"), {"P": {1: 1, 2: {"x": 2}}}, "2"),
    (set_dim("S"), {"P": {("a", 1): (1,)}}, "('a', 1)"),
    # the "__map" entry is the one checked
    (set_dim("S"), {"P": {"a": 1}, "P__map": {"a": 1, "b": [2]}}, "'b'"),
])
def test_one_dimensional_keyed_data_needs_scalars(dim, data, key):
    message = semantic([param_over("P", dim)], data)
    assert message == (f"Parameter 'P' declared as 1-D over '{dim['name']}' expects scalar "
                       f"values per key, but data provides an array for key {key}. Use scalar "
                       "values (e.g., 2.0), not [2.0].")


@pytest.mark.parametrize("decl, value", [
    (param_over("P", set_dim("S")), {"a": "text", "b": "more"}),   # values of text
    (param_over("P", set_dim("S"), set_dim("S")), {"a": {"a": 1}}),  # two dimensions
])
def test_scalar_value_check_leaves_other_data(decl, value):
    run_section([decl], {"S": ["a"], "P": value})


@pytest.mark.parametrize("decl, value, message", [
    # the values themselves are checked when the table is written
    (param_over("P", set_dim("S")), {"a": "text", "b": 2},
     "Parameter 'P' value for index 'a' is the text 'text', where a number is expected."),
    (param_over("P", {"type": "range_index", "start": num(1), "end": num(1)}), {1: [1]},
     "Parameter 'P' declared with 1 dimension expects scalar values per key, but data provides "
     "an array for key 1."),
])
def test_values_the_scalar_value_check_leaves_are_checked_later(decl, value, message):
    assert semantic([decl], {"S": ["a", "b"], "P": value}) == message
