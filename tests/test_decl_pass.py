"""The declarations pass: section frame, order, dispatch, skipped kinds and the
direct form of an array over one named set."""

import logging

import pytest

from zemlo.mipwright import GurobiCodeGenerator
from zemlo.modelfault import SemanticError

from decl_support import CLOSING, HEADER, VAR_TABLE_CLASS, decl_lines, generator, var_table
from nodes import name, num, set_dim


def test_empty_list_writes_frame_and_resets_tuple_types():
    g = generator([], tuple_types={"old": []})
    g._generate_declarations([])
    assert g.gurobi_code_lines == [HEADER] + CLOSING
    assert g.tuple_types == {}


def test_declarations_written_in_order_and_skipped_kinds_write_nothing():
    decls = [
        {"type": "dexpr", "name": "e", "expression": name("x")},
        {"type": "tuple_array", "name": "ta"},
        {"type": "tuple_array_external", "name": "tb"},
        {"type": "set_of_tuples", "name": "P", "value": [[1, 2]]},
        {"type": "set_of_tuples_external", "name": "Q"},
        {"type": "set_of_tuples_array_external", "name": "A"},
        {"type": "parameter_inline", "name": "n", "value": 2},
        {"type": "tuple_type", "name": "Arc", "fields": [{"name": "a"}]},
        {"type": "typed_set_external", "name": "T"},
        {"type": "dvar", "name": "x", "var_type": "float+"},
        {"type": "range_declaration_inline", "name": "R", "start": num(1), "end": name("n")},
    ]
    g = generator(decls, {"T": ["u"], "Q": [[3, 4]], "A": {1: [[5, 6]]}})
    g._generate_declarations(decls)
    assert g.gurobi_code_lines[1:-3] == [
        "n = 2",
        "T = ['u']",
        "x = model.addVar(vtype=GRB.CONTINUOUS, name='x', lb=0)",
        "R = n",
        "e = x",  # decision expressions come after every other declaration
    ]
    assert g.tuple_types == {"Arc": [{"name": "a"}]}
    assert g.gurobi_var_map == {"x": "x", "e": "e"}


def test_parameters_in_dict_params_are_skipped_but_logged(caplog):
    decls = [{"type": "parameter_external", "name": "d", "inline": False, "external": True},
             {"type": "parameter_inline", "name": "k", "value": 1}]
    caplog.set_level(logging.DEBUG, logger="zemlo.mipwright")
    assert decl_lines(decls, {"d": {1: 2}}, dict_params={"d"}) == ["k = 1"]
    messages = [r.getMessage() for r in caplog.records if r.name == "zemlo.mipwright"]
    assert messages == [
        "Entering _generate_declarations",
        "_generate_declarations: Emitting parameter 'd' type=parameter_external inline=False "
        "external=True",
        "_generate_declarations: Emitting parameter 'k' type=parameter_inline inline=None "
        "external=None",
    ]
    record = [r for r in caplog.records if r.name == "zemlo.mipwright"][1]
    assert record.levelno == logging.DEBUG
    assert record.msg == ("_generate_declarations: Emitting parameter '%s' type=%s inline=%s "
                          "external=%s")
    assert record.args == ("d", "parameter_external", False, True)


def test_logger_is_read_from_the_module_at_each_use(monkeypatch):
    import zemlo.mipwright as module

    calls = []

    class Recorder:
        def debug(self, *args):
            calls.append(args)

    monkeypatch.setattr(module, "logger", Recorder())
    decl_lines([{"type": "parameter_inline", "name": "k", "value": 1}])
    assert calls == [("Entering _generate_declarations",),
                     ("_generate_declarations: Emitting parameter '%s' type=%s inline=%s "
                      "external=%s", "k", "parameter_inline", None, None)]


def test_handlers_are_found_by_name_and_overridable():
    seen = []

    class Custom(GurobiCodeGenerator):
        def _decl_dvar(self, decl):
            seen.append(decl["name"])

        def _decl_typed_set(self, decl):
            self._add_code_line("# typed " + decl["name"])

        def _decl_set_of_tuples(self, decl):
            self._add_code_line("# tuples " + decl["name"])

        # never reached: these kinds go to the two handlers above
        def _decl_typed_set_external(self, decl):
            raise AssertionError

        def _decl_set_of_tuples_array_external(self, decl):
            raise AssertionError

    decls = [{"type": "dvar", "name": "x", "var_type": "int"},
             {"type": "typed_set", "name": "T"},
             {"type": "typed_set_external", "name": "U"},
             {"type": "set_of_tuples_array_external", "name": "A"}]
    g = Custom({"declarations": decls})
    g._generate_declarations(decls)
    assert seen == ["x"]
    assert g.gurobi_code_lines[1:-3] == ["# typed T", "# typed U", "# tuples A"]


def test_unknown_kind_raises_after_earlier_lines():
    decls = [{"type": "parameter_inline", "name": "a", "value": 1}, {"type": "mystery"}]
    g = generator(decls)
    with pytest.raises(NotImplementedError) as err:
        g._generate_declarations(decls)
    assert str(err.value) == (
        "Declaration type 'mystery' is not supported by the Gurobi code generator.")
    assert g.gurobi_code_lines == [HEADER, "a = 1"]


def test_kind_with_a_nul_character_names_no_handler():
    # the handler's name is the whole kind, not the text before the NUL
    decls = [{"type": "dvar\x00x", "name": "x", "var_type": "int"}]
    with pytest.raises(NotImplementedError) as err:
        generator(decls)._generate_declarations(decls)
    assert str(err.value) == (
        "Declaration type 'dvar\x00x' is not supported by the Gurobi code generator. "
        "Did you mean 'dvar'?")


KIND_EXPECTED = "where a str naming its kind (such as 'dvar' or 'parameter_external') is expected."


@pytest.mark.parametrize("decl, error, message", [
    ({}, KeyError, "'type'"),
    ({"name": "x", "var_type": "int"}, KeyError, "'type'"),
    ({"type": None, "name": "x"}, TypeError, "Declaration 1 has None as its 'type', " + KIND_EXPECTED),
    ({"type": 5, "name": "x"}, TypeError,
     "Declaration 1 has the int 5 as its 'type', " + KIND_EXPECTED),
    ({"type": ["dvar"], "name": "x"}, TypeError,
     "Declaration 1 has a list of 1 item as its 'type', " + KIND_EXPECTED),
])
@pytest.mark.parametrize("whole", [True, False], ids=["generate_code", "declarations pass"])
def test_declaration_without_a_str_type_is_refused_naming_it(decl, error, message, whole):
    decls = [{"type": "dvar", "name": "y", "var_type": "int"}, decl]
    g = generator(decls)
    with pytest.raises(error) as err:
        g.generate_code() if whole else g._generate_declarations(decls)
    assert type(err.value) is error and str(err.value) == message
    assert err.value.__notes__ == ["while writing declaration 1" +
                                   (", 'x'" if "name" in decl else "")]


ARC = {"type": "tuple_type", "name": "Arc", "fields": [{"name": "u"}, {"name": "v"}]}
ARCS = {"type": "set_of_tuples", "name": "Arcs", "tuple_type": "Arc"}


@pytest.mark.parametrize("decls, first, second", [
    ([{"type": "dvar", "name": "x", "var_type": "int"},
      {"type": "dvar", "name": "x", "var_type": "float"}], "declaration 0", "declaration 1"),
    # of other kinds, with the lines of the model file where the nodes give them
    ([{"type": "parameter_inline", "name": "n", "value": 3, "lineno": 2},
      {"type": "dvar", "name": "x", "var_type": "int"},
      {"type": "parameter_external", "name": "n", "lineno": 7}],
     "declaration 0 (line 2)", "declaration 2 (line 7)"),
    ([{"type": "dvar", "name": "x", "var_type": "int", "lineno": 4},
      {"type": "dexpr", "name": "x", "expression": num(1)}], "declaration 0 (line 4)",
     "declaration 1"),
    ([ARC, ARC], "declaration 0", "declaration 1"),
    # a set of tuples declared over and over is refused at its second declaration
    ([ARC] + [ARCS] * 300, "declaration 1", "declaration 2"),
])
def test_a_name_declared_twice_is_refused_naming_both(decls, first, second):
    taken = decls[int(second.split()[1])]
    g = generator(decls, {"n": 3, "Arcs": [(k, k + 1) for k in range(300)]})
    with pytest.raises(SemanticError) as err:
        g.generate_code()
    assert str(err.value) == (f"Name {taken['name']!r} is declared twice, by {first} and by "
                              f"{second}: give each declaration a name of its own.")
    assert err.value.lineno == taken.get("lineno")
    # nothing of the model is written
    assert "# Data from .dat file" not in g.gurobi_code_lines


@pytest.mark.parametrize("var_type, bounds, line", [
    ("float+", {}, "x = model.addVars(S, vtype=GRB.CONTINUOUS, name='x', lb=0)"),
    ("int", {}, "x = model.addVars(S, vtype=GRB.INTEGER, name='x', lb=-GRB.INFINITY)"),
    ("int+", {}, "x = model.addVars(S, vtype=GRB.INTEGER, name='x', lb=0)"),
    ("boolean", {}, "x = model.addVars(S, vtype=GRB.BINARY, name='x')"),
    ("boolean", {"upper_bound": num(1)}, "x = model.addVars(S, vtype=GRB.BINARY, name='x', ub=1)"),
    ("float", {"lower_bound": name("lo"), "upper_bound": num(10)},
     "x = model.addVars(S, vtype=GRB.CONTINUOUS, name='x', lb=lo, ub=10)"),
    ("int+", {"upper_bound": num(3)},
     "x = model.addVars(S, vtype=GRB.INTEGER, name='x', lb=0, ub=3)"),
])
def test_direct_array_form(var_type, bounds, line):
    decl = {"type": "dvar_indexed", "name": "x", "var_type": var_type,
            "dimensions": [set_dim("S")], **bounds}
    g = generator([decl], {"S": ["a", "b"]})
    g._generate_declarations([decl])
    # the set itself is not written here
    assert g.gurobi_code_lines[1:-3] == VAR_TABLE_CLASS + [line, var_table("x")]
    assert g.gurobi_var_map == {"x": "x"}


def test_direct_array_needs_a_known_var_type():
    decl = {"type": "dvar_indexed", "name": "x", "dimensions": [set_dim("S")]}
    with pytest.raises(ValueError, match="^Unknown variable type None of decision variable 'x'"):
        decl_lines([decl])


def test_second_pass_keeps_variable_map_and_appends():
    decls = [{"type": "dvar", "name": "x", "var_type": "boolean"}]
    g = generator(decls)
    g._generate_declarations(decls)
    g._generate_declarations(decls)
    assert g.gurobi_code_lines.count("x = model.addVar(vtype=GRB.BINARY, name='x')") == 2
    assert g.gurobi_var_map == {"x": "x"}
