"""Parameter declarations: inline values, inline values over a set and data
from the data file."""

import pytest

from zemlo.modelfault import SemanticError

from zemlo.mipwright import GurobiCodeGenerator

from decl_support import Model, decl_lines, generator
from nodes import binop, idx, name, num, param_over, range_dim, range_index, set_dim


@pytest.mark.parametrize("value, line", [
    (5, "p = 5"),
    (3.5, "p = 3.5"),
    (None, "p = None"),
    ("it's", 'p = "it\'s"'),
    ([[1, 2], [3, 4]], "p = [[1, 2], [3, 4]]"),
])
def test_inline_parameter(value, line):
    assert decl_lines([{"type": "parameter_inline", "name": "p", "value": value}]) == [line]


def test_inline_value_comes_from_the_declaration():
    # the data wins at construction, but the line is made from the declaration
    decl = {"type": "parameter_inline", "name": "p", "value": 1}
    assert decl_lines([decl], {"p": 2}) == ["p = 1"]
    with pytest.raises(KeyError, match="value"):
        generator([])._decl_parameter_inline({"name": "p"})


def test_inline_expression_value_is_written_as_its_text():
    # int m = n + 1; was written as the node's dict literal
    decls = [{"type": "parameter_external", "name": "n"},
             {"type": "parameter_inline", "name": "m", "value": binop("+", name("n"), num(1))},
             {"type": "parameter_inline", "name": "k",
              "value": binop("*", {"type": "parenthesized_expression",
                                   "expression": name("m")}, num(2.5))}]
    assert decl_lines(decls, {"n": 2}) == ["n = 2", "m = (n + 1)", "k = ((m) * 2.5)"]


@pytest.mark.parametrize("decl, message", [
    ({"type": "dvar", "name": "x", "var_type": "float"},
     "Parameter 'm' reads the decision variable 'x'; it must be a plain value, known before "
     "the model is solved"),
    ({"type": "dexpr", "name": "x", "expression": num(1)},
     "Parameter 'm' reads the decision expression 'x'; it must be a plain value, known "
     "before the model is solved"),
])
def test_inline_expression_value_reads_no_decision_variable(decl, message):
    decls = [decl, {"type": "parameter_inline", "name": "m", "value": binop("+", name("x"), num(1))}]
    with pytest.raises(ValueError) as e:
        decl_lines(decls)
    assert str(e.value) == message


def test_inline_expression_value_bounds_a_range_checked_against_its_data(run):
    # int n = ...; int m = n + 1; range R = 1..m; float d[R] = ...;
    # dvar float+ x[R]; dvar float+ y;
    # minimize sum(i in R) x[i] + y; forall(i in R) x[i] >= d[i]; y >= m;
    # The data section reads R's end from m (it stopped with a TypeError),
    # and the program reads m as a number (it was a dict).
    decls = [{"type": "parameter_external", "name": "n"},
             {"type": "parameter_inline", "name": "m", "value": binop("+", name("n"), num(1))},
             {"type": "range_declaration_inline", "name": "R", "start": num(1), "end": name("m")},
             {"type": "parameter_external_indexed", "name": "d",
              "dimensions": [range_dim("R")]},
             {"type": "dvar_indexed", "name": "x", "var_type": "float+",
              "dimensions": [range_dim("R")]},
             {"type": "dvar", "name": "y", "var_type": "float+"}]
    over_r = [{"iterator": "i", "range": {"type": "named_range", "name": "R"}}]
    tree = {"declarations": decls,
            "objective": {"type": "minimize", "expression": binop(
                "+", {"type": "sum", "iterators": over_r, "expression": idx("x", "i")},
                name("y"))},
            "constraints": [
                {"type": "forall_constraint", "iterators": over_r,
                 "constraint": {"type": "constraint", "op": ">=", "left": idx("x", "i"),
                                "right": idx("d", "i")}},
                {"type": "constraint", "op": ">=", "left": name("y"), "right": name("m")}]}
    out = run(GurobiCodeGenerator(tree, {"n": 2, "d": [1, 2, 4]}).generate_code())
    assert out["objective_value"] == pytest.approx(1 + 2 + 4 + 3)
    with pytest.raises(SemanticError):  # four values for the three of 1..m
        GurobiCodeGenerator(tree, {"n": 2, "d": [1, 2, 4, 8]}).generate_code()


def indexed(dims, **kw):
    return param_over("cost", *dims, kind="parameter_inline_indexed", **kw)


@pytest.mark.parametrize("decl", [
    indexed([range_index(1, 2), range_index(1, 2)], value=[[1, 2], [3, 4]]),
    indexed([range_dim("R")], value=[[1, 2], [3, 4]]),
    indexed([range_index(1, 2)], value=[[1, 2], [3, 4]]),
    indexed([set_dim("Empty")], value=[[1, 2], [3, 4]]),
])
def test_inline_indexed_plain_path(decl):
    assert decl_lines([decl], {"Empty": []}) == ["cost = [[1, 2], [3, 4]]"]


@pytest.mark.parametrize("elements, value, line", [
    ([[1, 2], [2, 3]], [5, 7], "cost = {(1, 2): 5, (2, 3): 7}"),
    (["a", "b"], [5, 7], "cost = {'a': 5, 'b': 7}"),
    ([1, 2, 1], [5, 7, 9], "cost = {1: 9, 2: 7}"),
])
def test_inline_indexed_over_a_set(elements, value, line):
    assert decl_lines([indexed([set_dim("S")], value=value)], {"S": elements}) == [line]


@pytest.mark.parametrize("set_decl", [
    {"type": "set_declaration", "name": "S"},
    {"type": "typed_set", "name": "S", "value": ["a", "b"]},
])
def test_inline_indexed_over_a_set_is_read_by_key(run, set_decl):
    decls = [set_decl, indexed([set_dim("S")], value=[2.5, 4])]
    g = generator(decls, {"S": ["a", "b"]})
    g._generate_declarations(decls)
    assert g.data_dict["cost"] == {"a": 2.5, "b": 4}
    element = {"type": "indexed_name", "name": "cost",
               "dimensions": [{"type": "name_reference_index", "name": "s"}]}
    text = g._traverse_expression(element, {"s": "s"})
    assert text == "(cost[s] if isinstance(cost, dict) else cost[S_index[s]])"
    rows = [f"assert [{text} for s in S] == [2.5, 4]"]
    out = run(Model(decls, {"S": ["a", "b"]}, rows=rows).generate_code())
    assert out["status"] == "OPTIMAL"


def test_inline_indexed_over_list_elements_keys_by_their_items(monkeypatch):
    import zemlo.mipwright as mw

    class Helper:
        @staticmethod
        def get_tuple_set(n, ast, data):
            return [[1, "a"], (2, "b"), 3]

    monkeypatch.setattr(mw, "TupleSetHelper", Helper)
    assert decl_lines([indexed([set_dim("S")], value=[5, 6, 7])]) == [
        "cost = {(1, 'a'): 5, (2, 'b'): 6, 3: 7}"]


def test_inline_indexed_length_mismatch():
    g = generator([], {"S": ["a", "b", "c"]})
    with pytest.raises(SemanticError) as err:
        g._decl_parameter_inline_indexed(indexed([set_dim("S")]))
    assert str(err.value) == "Parameter 'cost' length 0 does not match index set 'S' length 3."
    assert err.value.lineno is None
    assert g.gurobi_code_lines == []


def test_inline_indexed_over_set_without_elements_needs_value():
    with pytest.raises(KeyError, match="value"):
        generator([], {"S": []})._decl_parameter_inline_indexed(indexed([set_dim("S")]))


def test_inline_indexed_over_a_set_is_found_by_element(run):
    decls = [{"type": "set_declaration", "name": "S"},
             indexed([set_dim("S")], value=[2.5, 4])]
    rows = ["assert cost['a'] == 2.5 and cost['b'] == 4"]
    assert run(Model(decls, {"S": ["a", "b"]}, rows=rows).generate_code())["status"] == "OPTIMAL"


KINDS = [
    ("parameter_external",
     "Parameter 'd' declared in .mod but not found in .dat file. Add its value to the .dat file "
     "(d = ...;)."),
    ("parameter_external_indexed",
     "Parameter 'd' declared in .mod but not found in .dat file. Add its value to the .dat file "
     "(d = ...;)."),
    ("parameter_external_explicit",
     "Parameter 'd' declared with '= ...' in .mod but not found in .dat file."),
    ("parameter_external_explicit_indexed",
     "Parameter 'd' declared with '= ...' in .mod but not found in .dat file."),
]


@pytest.mark.parametrize("kind, message", KINDS)
@pytest.mark.parametrize("extra, lineno", [({"lineno": 4}, 4), ({}, None)])
def test_external_parameter_missing_from_data(kind, message, extra, lineno):
    g = generator([])
    with pytest.raises(SemanticError) as err:
        getattr(g, "_decl_" + kind)({"type": kind, "name": "d", **extra})
    assert str(err.value) == message
    assert err.value.lineno == lineno
    assert g.gurobi_code_lines == []


@pytest.mark.parametrize("kind", [k for k, _ in KINDS])
@pytest.mark.parametrize("value, line", [
    (7, "d = 7"),
    ({"a": 1, ("b", 2): [1.5]}, "d = {'a': 1, ('b', 2): [1.5]}"),
])
def test_external_parameter_written_from_data(kind, value, line):
    assert decl_lines([{"type": kind, "name": "d"}], {"d": value}) == [line]


def test_indexed_kinds_forward_to_the_scalar_handlers():
    from zemlo.mipwright import GurobiCodeGenerator

    class Spy(GurobiCodeGenerator):
        def _decl_parameter_external(self, decl):
            self._add_code_line("ext " + decl["name"])

        def _decl_parameter_external_explicit(self, decl):
            self._add_code_line("explicit " + decl["name"])

    g = Spy({"declarations": []})
    g._decl_parameter_external_indexed({"name": "a"})
    g._decl_parameter_external_explicit_indexed({"name": "b"})
    assert g.gurobi_code_lines == ["ext a", "explicit b"]
