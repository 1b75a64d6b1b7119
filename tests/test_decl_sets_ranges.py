"""Ranges, declared sets, typed sets, tuple types and sets of tuples."""

import pytest

from zemlo.modelfault import SemanticError

from decl_support import Model, decl_lines, generator
from nodes import binop, name, num, range_decl


@pytest.mark.parametrize("decl, line", [
    (range_decl("R", num(1), num(10)), "R = 10"),
    (range_decl("R", num(5), num(10)), "R = 10"),
    ({"type": "range_declaration_inline", "name": "R", "end": name("n")}, "R = n"),  # no start
    (range_decl("R", num(0), binop("-", name("n"), num(1))), "R = (n - 1)"),
])
def test_inline_range_is_its_end_value(decl, line):
    g = generator([])
    g._decl_range_declaration_inline(decl)
    assert g.gurobi_code_lines == [line]


def test_inline_range_without_end_fails():
    with pytest.raises(KeyError, match="end"):
        generator([])._decl_range_declaration_inline({"name": "R", "start": num(1)})


def test_external_range_is_refused():
    g = generator([])
    with pytest.raises(SemanticError) as err:
        g._decl_range_declaration_external({"type": "range_declaration_external", "name": "R",
                                            "start": num(1), "end": num(2), "lineno": 3})
    assert str(err.value) == (
        "Range 'R' declared as external. Ranges must be defined in the model with explicit "
        "bounds (e.g., range Items = 1..N;)")
    assert err.value.lineno is None
    assert g.gurobi_code_lines == []


@pytest.mark.parametrize("value, line", [
    ([1, 2, 3], "S = [1, 2, 3]"),
    (None, "S = None"),
    (["a", "b"], "S = ['a', 'b']"),
    ({"elements": [(1, 2)]}, "S = {'elements': [(1, 2)]}"),
])
def test_set_declaration_writes_its_data(value, line):
    assert decl_lines([{"type": "set_declaration", "name": "S", "value": [9]}],
                      {"S": value}) == [line]


@pytest.mark.parametrize("extra, lineno", [({"lineno": 12}, 12), ({}, None)])
def test_set_declaration_without_data(extra, lineno):
    g = generator([])
    with pytest.raises(SemanticError) as err:
        g._decl_set_declaration({"type": "set_declaration", "name": "S", "value": [1], **extra})
    assert str(err.value) == "Set 'S' declared in .mod but not found in .dat file."
    assert err.value.lineno == lineno
    assert g.gurobi_code_lines == []


@pytest.mark.parametrize("data, hint", [
    ({"Plnts": ["a"]}, " The data gives 'Plnts'. Did you mean 'Plants'?"),
    ({"plants": ["a"]}, " The data gives 'plants'. Did you mean 'Plants'?"),
    # a key that another declaration takes is no misspelling
    ({"Plant": ["a"]}, ""),
    ({"Markets": ["a"]}, ""),
])
def test_a_misspelt_data_key_is_named(data, hint):
    from gurobi_run import solve
    decls = [{"type": "set_declaration", "name": "Plant", "lineno": 2},
             {"type": "set_declaration", "name": "Plants", "lineno": 3}]
    data = {"Plant": ["b"], **data}
    with pytest.raises(SemanticError) as err:
        solve({"declarations": decls, "constraints": [],
               "objective": {"type": "minimize", "expression": {"type": "number", "value": 0}}},
              data)
    assert str(err.value) == "Set 'Plants' declared in .mod but not found in .dat file." + hint
    assert err.value.lineno == 3


@pytest.mark.parametrize("value, data, line", [
    (["x"], {"S": ["a"]}, "S = ['x']"),
    ([], {"S": ["a"]}, "S = ['a']"),
    (None, {"S": None}, "S = []"),
    ([], {}, "S = []"),
    ([(1, "x"), (2, "y")], {}, "S = [(1, 'x'), (2, 'y')]"),
    ("ab", {}, "S = ['a', 'b']"),
])
def test_typed_set(value, data, line):
    decl = {"type": "typed_set", "name": "S"}
    if value is not None:
        decl["value"] = value
    assert decl_lines([decl], data) == [line]


def test_tuple_types_recorded_last_one_wins():
    fields_a, fields_b = [{"name": "i"}], [{"name": "j"}, {"name": "k"}]
    decls = [{"type": "tuple_type", "name": "Arc", "fields": fields_a},
             {"type": "tuple_type", "name": "Arc", "fields": fields_b}]
    g = generator(decls)
    g._generate_declarations(decls)
    assert g.tuple_types == {"Arc": fields_b}
    assert g.tuple_types["Arc"] is fields_b
    with pytest.raises(KeyError, match="fields"):
        g._decl_tuple_type({"type": "tuple_type", "name": "Arc"})


def test_sets_of_tuples_write_nothing():
    g = generator([])
    g._decl_set_of_tuples({"anything": 1})
    assert g.gurobi_code_lines == []


def test_declared_sets_and_ranges_run(run):
    decls = [{"type": "parameter_inline", "name": "n", "value": 4},
             range_decl("R", num(1), binop("-", name("n"), num(1))),
             {"type": "set_declaration", "name": "S"},
             {"type": "typed_set", "name": "T", "value": ["a", "b", "c"]}]
    g = Model(decls, {"S": [2, 5]},
              rows=["assert R == 3 and S == [2, 5] and T == ['a', 'b', 'c']"])
    assert run(g.generate_code())["status"] == "OPTIMAL"


@pytest.mark.parametrize("method, decl, kwargs", [
    ("_decl_set_declaration", {"name": "S"}, {"lineno": None}),
    ("_decl_parameter_external", {"name": "p"}, {"lineno": None}),
    ("_decl_parameter_external_explicit_indexed", {"name": "p", "lineno": 2}, {"lineno": 2}),
    ("_decl_range_declaration_external", {"name": "R", "lineno": 2}, {}),
])
def test_missing_data_errors_pass_lineno_as_a_keyword(monkeypatch, method, decl, kwargs):
    import zemlo.mipwright as mw

    class Recorded(Exception):
        def __init__(self, *args, **kw):
            super().__init__(*args)
            self.kw = kw

    monkeypatch.setattr(mw, "SemanticError", Recorded)
    with pytest.raises(Recorded) as err:
        getattr(generator([]), method)(decl)
    assert len(err.value.args) == 1 and err.value.kw == kwargs
