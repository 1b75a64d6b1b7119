"""The data section as a whole: the order of its passes and lines, the rewrites
it makes in the data dictionary, the working data and its "__map" overrides,
and `dict_params`."""

import logging

import pytest

from zemlo.mipwright import GurobiCodeGenerator

from data_section_support import HEADER, TABLE_CLASS, run_section, table, tables_only
from nodes import name, num, param_over, range_decl, range_dim, set_dim, typed_set

SHIFTS_LINES = ["Shifts = ['early', 'late']", "Shifts_index = {v:i for i,v in enumerate(Shifts)}"]


def typical_model():
    return [{"type": "parameter_external", "name": "n"},
            typed_set("Shifts"),
            range_decl("Days", num(1), name("n")),
            param_over("demand", range_dim("Days", num(1), name("n")))]


def test_typical_run_writes_every_line_in_order(caplog):
    data = {"n": 3, "Shifts": ["early", "late"], "demand": [10, 0, 20]}
    with caplog.at_level(logging.DEBUG, logger="zemlo.mipwright"):
        g, lines = run_section(typical_model(), data)
    assert lines == (SHIFTS_LINES + [HEADER] + SHIFTS_LINES + SHIFTS_LINES + TABLE_CLASS
                     + [table("demand", "{1: 10, 2: 0, 3: 20}")])
    assert g.dict_params == {"demand"}
    assert [r.getMessage() for r in caplog.records] == [
        "Entering _generate_data_declarations",
        # the shape pass, then the mapping pass's check of list data no pass wrote
        "shape demand: dim 1 expected_len=3 actual=3 dim_type=named_range_dimension dim_name=Days",
        "shape demand: dim 1 expected_len=3 actual=3 dim_type=named_range_dimension dim_name=Days",
        "_generate_data_declarations: Emitting parameter n type=parameter_external dims=None",
        "_generate_data_declarations: Emitting parameter demand type=parameter_external_indexed"
        " dims=[{'type': 'named_range_dimension', 'name': 'Days', 'start': {'type': 'number',"
        " 'value': 1}, 'end': {'type': 'name', 'value': 'n'}}]",
    ]


@pytest.mark.parametrize("tree", [{"declarations": []}, {}, {"declarations": None}])
def test_empty_runs_write_only_the_header(tree):
    g = GurobiCodeGenerator({}, {})
    g.ast = tree
    g._generate_data_declarations(g.data_dict)
    assert g.gurobi_code_lines == [HEADER]
    assert g.dict_params == set()
    assert not hasattr(g, "tuple_types")


def test_none_data_is_no_data():
    g = GurobiCodeGenerator({"declarations": [typed_set("S")]})
    g._generate_data_declarations(None)
    assert g.gurobi_code_lines == ["S = []", "S_index = {v:i for i,v in enumerate(S)}", HEADER,
                                   "S = []", "S_index = {v:i for i,v in enumerate(S)}"]


def test_generated_program_carries_the_section_between_prologue_and_model():
    code = GurobiCodeGenerator({"declarations": typical_model(), "objective":
                                {"type": "minimize", "expression": num(0)}, "constraints": []},
                               {"n": 3, "Shifts": ["early", "late"], "demand": [10, 0, 20]}
                               ).generate_code().split("\n")
    first = code.index(SHIFTS_LINES[0])
    assert code[first - 1] == ""  # the prologue's closing empty line
    last = code.index(table("demand", "{1: 10, 2: 0, 3: 20}"))
    assert code[last + 1] == "model = gp.Model('OPLModel')"
    # the declarations leave out the parameter written as a table
    assert not any(line.startswith("demand =") for line in code[last + 1:])


def test_set_of_tuples_rewrap_outlives_the_run():
    arcs = ["Arcs", "Ext", "Tup", "Held", "Absent"]
    decls = [{"type": k, "name": n} for k, n in zip(
        ["set_of_tuples", "set_of_tuples_external", "set_of_tuples", "set_of_tuples",
         "set_of_tuples"], arcs)]
    as_list, as_tuple, held = [[1, 2]], ((3, 4),), {"elements": [[5, 6]]}
    data = {"Arcs": as_list, "Ext": [], "Tup": as_tuple, "Held": held}
    g, _ = run_section(decls, data)
    assert g.data_dict["Arcs"] == {"elements": as_list}
    assert g.data_dict["Arcs"]["elements"] is as_list
    assert g.data_dict["Ext"] == {"elements": []}
    assert g.data_dict["Tup"] is as_tuple and g.data_dict["Held"] is held
    assert "Absent" not in g.data_dict


def test_second_run_finds_nothing_left_to_rewrap():
    decls = [{"type": "set_of_tuples", "name": "Arcs"}]
    g, first = run_section(decls, {"Arcs": [[1, 2]]})
    g._generate_data_declarations(g.data_dict)
    assert g.gurobi_code_lines == first + first
    assert g.data_dict["Arcs"] == {"elements": [[1, 2]]}


def test_map_override_replaces_the_plain_value_for_every_reader():
    decls = [range_decl("R", num(1), num(2)), param_over("p", range_dim("R")),
             param_over("q", range_dim("R"))]
    data = {"p": [1, 2], "q__map": [7, 8], "p__map": [5, 6]}
    g, lines = run_section(decls, data)
    # p keeps its place, q comes last; the suffixed entries write nothing
    assert tables_only(lines) == [HEADER, table("p", "{1: 5, 2: 6}"), table("q", "{1: 7, 2: 8}")]
    # the generator's data says so too, for the declarations and expressions
    assert g.data_dict == {"p": [5, 6], "q__map": [7, 8], "p__map": [5, 6], "q": [7, 8]}
    assert data == {"p": [1, 2], "q__map": [7, 8], "p__map": [5, 6]}


def test_inline_values_join_the_working_data():
    # an inline parameter and a typed set's inline value serve range bounds
    decls = [{"type": "parameter_inline", "name": "m", "value": 2},
             typed_set("T", ["a"]),
             range_decl("R", num(1), name("m")), param_over("p", range_dim("R"))]
    g, lines = run_section(decls, {"p": [4, 5]})
    # T joins the working data after the data's own entries, so the row pass
    # writes it last
    assert lines[-3:] == [table("p", "{1: 4, 2: 5}"), "T = ['a']",
                          "T_index = {v:i for i,v in enumerate(T)}"]
    assert "T" not in g.data_dict


def test_lines_written_before_an_error_stay():
    # q's set has no elements anywhere: found only when the row pass writes q
    decls = [range_decl("R", num(1), num(2)), param_over("p", range_dim("R")),
             param_over("q", set_dim("Nowhere"))]
    g = GurobiCodeGenerator({"declarations": decls}, {"p": [1, 2], "q": [1]})
    with pytest.raises(Exception, match="Parameter 'q' is indexed by set 'Nowhere'"):
        g._generate_data_declarations(g.data_dict)
    assert table("p", "{1: 1, 2: 2}") in g.gurobi_code_lines
    assert not any(line.startswith("q =") for line in g.gurobi_code_lines)
    assert g.dict_params == {"p"}


@pytest.mark.parametrize("decl", [
    {"type": "typed_set", "value": [1]},                    # the working data needs its name
    {"type": "parameter_inline_indexed", "value": [1]},
    {"type": "parameter_external"},                          # the parameter map needs it
])
def test_declaration_without_name_is_a_key_error(decl):
    with pytest.raises(KeyError, match="name"):
        run_section([decl], {})


def test_dict_params_starts_empty_every_run():
    g, _ = run_section([range_decl("R", num(1), num(1)), param_over("p", range_dim("R"))], {"p": [1]})
    g.dict_params.add("stale")
    g._generate_data_declarations({})
    assert g.dict_params == set()


def test_parameter_over_set_of_unknown_set_is_an_error_not_a_blank_line():
    with pytest.raises(Exception) as err:
        run_section([param_over("p", set_dim("Nowhere"))], {"p": [1, 2]})
    assert type(err.value).__name__ == "SemanticError"
