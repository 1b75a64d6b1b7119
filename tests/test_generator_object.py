"""The generator object: module globals, construction, state and the line emitter."""

import json
import logging
import re

import pytest

import zemlo.mipwright as mw
from zemlo.mipwright import GurobiCodeGenerator
from zemlo.modelfault import SemanticError
from zemlo.rowsetkit import TupleSetHelper

from nodes import binop, cons, empty_tree, name, num, plus


def test_module_globals():
    assert mw.json is json and mw.logging is logging and mw.re is re
    assert mw.SemanticError is SemanticError
    assert mw.TupleSetHelper is TupleSetHelper
    assert mw.logger is logging.getLogger("zemlo.mipwright")
    assert mw.EPS == 1e-05 and type(mw.EPS) is float
    assert mw.EQ_TOL == 1e-06 and type(mw.EQ_TOL) is float


def test_class_is_plain_python_class():
    cls = GurobiCodeGenerator
    assert cls.__bases__ == (object,)
    assert cls.__doc__ is None
    assert cls.__module__ == "zemlo.mipwright"
    assert cls.__qualname__ == "GurobiCodeGenerator"
    names = [k for k in vars(cls) if not k.startswith("__") or k == "__init__"]
    # class-body order: the handlers and services come in a fixed sequence
    core = ["__init__", "_add_code_line_impl", "generate_code"]
    assert [n for n in names if n in core] == core


def test_constructor_state_in_order():
    tree = empty_tree()
    g = GurobiCodeGenerator(tree)
    assert list(vars(g)) == [
        "ast", "data_dict", "gurobi_code_lines", "indent_level", "gurobi_var_map",
        "_add_code_line", "_active_label_name_expr",
    ]
    assert g.ast is tree
    assert g.data_dict == {} and g.gurobi_code_lines == [] and g.indent_level == 0
    assert g.gurobi_var_map == {} and g._active_label_name_expr is None
    assert g._add_code_line.__func__ is GurobiCodeGenerator._add_code_line_impl
    assert g._add_code_line.__self__ is g


@pytest.mark.parametrize("attr", [
    "dict_params", "tuple_types", "_collected_lbs", "_collected_ubs", "_emitted_tuple_sets",
    "_active_iterator_ranges", "_materialized_loop_depth", "_comparison_sum_meta",
    "_comparison_sum_key_map", "_sum_cmp_counter", "_comparison_expr_counter",
    "_bool_aux_counter",
])
def test_on_demand_attributes_are_absent(attr):
    assert not hasattr(GurobiCodeGenerator(empty_tree()), attr)


def test_data_dict_is_a_new_shallow_copy():
    inner = [1, 2]
    data = {"a": inner}
    g = GurobiCodeGenerator(empty_tree(), data)
    assert g.data_dict == data and g.data_dict is not data
    assert g.data_dict["a"] is inner
    empty = {}
    assert GurobiCodeGenerator(empty_tree(), empty).data_dict is not empty
    assert GurobiCodeGenerator(empty_tree(), None).data_dict == {}
    assert GurobiCodeGenerator(ast=empty_tree(), data_dict=[("k", 1)]).data_dict == {"k": 1}


def inline(name, **kw):
    return dict(type="parameter_inline", name=name, **kw)


@pytest.mark.parametrize("decls, data, expected", [
    ([inline("n", value=3)], {"n": 5}, {"n": 5}),
    ([inline("n", value=3)], {}, {"n": 3}),
    ([inline("n")], {}, {"n": None}),
    ([inline("p", value=1), inline("p", value=2)], {}, {"p": 1}),
    ([dict(type="parameter_inline_indexed", name="q", value=[1])], {}, {}),
])
def test_inline_parameters_merged_at_construction(decls, data, expected):
    g = GurobiCodeGenerator({"declarations": decls}, data)
    assert g.data_dict == expected
    assert data == ({"n": 5} if "n" in data else {})


@pytest.mark.parametrize("decls, data, expected", [
    # the value the program computes, where the data makes it known
    ([inline("m", value=plus(name("n"), num(1)))], {"n": 2}, {"n": 2, "m": 3}),
    ([inline("m", value=plus(name("n"), num(1))), inline("k", value=binop("*", name("m"), name("m")))],
     {"n": 2}, {"n": 2, "m": 3, "k": 9}),
    ([inline("m", value=binop("/", {"type": "uminus", "value": name("n")}, num(4)))], {"n": 3},
     {"n": 3, "m": -0.75}),
    ([inline("m", value={"type": "parenthesized_expression", "expression": num(2.5)})], {},
     {"m": 2.5}),
    # never the node itself: a value known only when the program runs is left out
    ([inline("m", value=plus(name("x"), num(1)))], {}, {}),
    ([inline("m", value=binop("/", name("n"), num(0)))], {"n": 1}, {"n": 1}),
    ([inline("m", value=binop("%", name("n"), num(1)))], {"n": 1}, {"n": 1}),
    ([inline("m", value=plus(name("s"), num(1)))], {"s": "a"}, {"s": "a"}),
    ([inline("m", value={"type": "funcall", "name": "sqrt", "args": [num(4)]})], {}, {}),
    # the first declaration still wins when its value is not known here
    ([inline("m", value=plus(name("x"), num(1))), inline("m", value=5)], {}, {}),
    # the data wins over an expression as over a value
    ([inline("m", value=plus(name("n"), num(1)))], {"n": 2, "m": 7}, {"n": 2, "m": 7}),
])
def test_inline_expression_values_at_construction(decls, data, expected):
    assert GurobiCodeGenerator({"declarations": decls}, data).data_dict == expected


def test_construction_errors_name_the_argument_or_come_from_the_interpreter():
    GurobiCodeGenerator({})  # no declarations at all is fine
    with pytest.raises(TypeError, match="^GurobiCodeGenerator: ast must be a mapping .* not list$"):
        GurobiCodeGenerator([1, 2])
    with pytest.raises(TypeError, match="ast must be a mapping .* not NoneType"):
        GurobiCodeGenerator(None)
    with pytest.raises(TypeError, match="^GurobiCodeGenerator: data_dict must be a mapping .* "
                                        "or None, not list$") as err:
        GurobiCodeGenerator({}, [{"n": 3}])
    assert isinstance(err.value.__cause__, ValueError)  # dict()'s own error
    with pytest.raises(KeyError, match="name"):
        GurobiCodeGenerator({"declarations": [{"type": "parameter_inline"}]})
    with pytest.raises(TypeError):
        GurobiCodeGenerator({"declarations": 5})


@pytest.mark.parametrize("level, expected", [(0, "x = 1"), (2, "        x = 1"), (-1, "x = 1")])
def test_line_emitter_indents(level, expected):
    g = GurobiCodeGenerator(empty_tree())
    g.indent_level = level
    g._add_code_line("x = 1")
    assert g.gurobi_code_lines == [expected]


@pytest.mark.parametrize("line, found", [(3, "int"), (None, "NoneType")])
def test_line_emitter_rejects_non_strings(line, found):
    g = GurobiCodeGenerator(empty_tree())
    with pytest.raises(TypeError, match=rf"can only concatenate str \(not \"{found}\"\) to str"):
        g._add_code_line(line)
    assert g.gurobi_code_lines == []


def method_arity():
    """Each method of the class with the number of its arguments after self."""
    for name, fn in vars(GurobiCodeGenerator).items():
        if hasattr(fn, "__nb_signature__") and name != "__init__":
            head = fn.__nb_signature__[0][0].split("(", 1)[1].rsplit(")", 1)[0]
            yield name, head.count(",")


@pytest.mark.parametrize("name, arity", list(method_arity()))
def test_methods_take_none_like_any_object(name, arity):
    # None reaches the method (which may reject it with its own error): the
    # binding layer never turns it away as a foreign argument type.
    g = GurobiCodeGenerator(empty_tree())
    try:
        getattr(g, name)(*[None] * arity)
    except Exception as exc:  # noqa: BLE001 - only the kind of failure matters
        assert "incompatible function arguments" not in str(exc)


@pytest.mark.parametrize("level, result", [
    (True, ["    n = 3"]),
    (1.5, "can't multiply sequence by non-int of type 'float'"),
    ("x", "can't multiply sequence by non-int of type 'str'"),
])
def test_emitting_handlers_indent_as_the_emitter_does(level, result):
    # A handler's lines get exactly what the line emitter would give them.
    g = GurobiCodeGenerator({"declarations": []})
    g.indent_level = level
    decl = {"type": "parameter_inline", "name": "n", "value": 3}
    if isinstance(result, list):
        g._decl_parameter_inline(decl)
        assert g.gurobi_code_lines == result
    else:
        with pytest.raises(TypeError, match=f"^{result}$"):
            g._decl_parameter_inline(decl)


def test_subclass_emitter_receives_every_line():
    seen = []

    class Recording(GurobiCodeGenerator):
        def _add_code_line_impl(self, line):
            seen.append(line)
            super()._add_code_line_impl(line)

    g = Recording(empty_tree())
    code = g.generate_code()
    assert seen and seen[0] == "import gurobipy as gp"
    assert code.split("\n") == g.gurobi_code_lines


def test_replaced_instance_emitter_is_used():
    g = GurobiCodeGenerator(empty_tree())
    captured = []
    g._add_code_line = captured.append
    g.generate_code()
    assert g.gurobi_code_lines == []
    assert captured[0] == "import gurobipy as gp"
    # the emitter gets the bare line; indentation is its own business
    assert "return container[key]" in captured


IMPORT_PROBE = """
import sys, types
import zemlo
stub = types.ModuleType("zemlo.{stub}")
{extra}
sys.modules["zemlo.{stub}"] = stub
try:
    import zemlo.{target}
except ImportError as exc:
    print(type(exc).__name__, exc.name, exc.name_from, exc)
print("{target}" in dir(zemlo), "zemlo.{target}" in sys.modules)
"""


@pytest.mark.parametrize("target, stub, extra, missing", [
    ("mipwright", "modelfault", "", "SemanticError"),
    ("mipwright", "rowsetkit", "", "TupleSetHelper"),
    ("lpwright", "lpdirect", "stub.build_highs_model = len", "export_linear_problem"),
    ("lpwright", "modelfault", "", "SemanticError"),
])
def test_import_fails_when_a_sibling_lacks_a_name(target, stub, extra, missing):
    import os
    import subprocess
    import sys
    code = IMPORT_PROBE.format(target=target, stub=stub, extra=extra)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env,
                         check=True).stdout.split("\n")
    assert out[0] == (f"ImportError zemlo.{stub} {missing} cannot import name '{missing}' "
                      f"from 'zemlo.{stub}' (unknown location)")
    assert out[1] == "False False"


def test_reimport_keeps_the_first_module_globals_in_force(monkeypatch):
    import importlib
    import sys

    import zemlo
    monkeypatch.setattr(zemlo, "mipwright", mw)
    monkeypatch.delitem(sys.modules, "zemlo.mipwright")
    second = importlib.import_module("zemlo.mipwright")
    assert second is not mw
    seen = []

    class SpyRe:
        @staticmethod
        def sub(pattern, repl, text):
            seen.append(pattern)
            return text

    monkeypatch.setattr(mw, "re", SpyRe)
    GurobiCodeGenerator(empty_tree()).generate_code()
    assert len(seen) == 2


def test_reimport_keeps_the_first_class_on_its_builtin_paths(monkeypatch):
    # After a second import, instances of the first class still take the
    # built-in paths: a refusal far beyond the nesting limit reads no further
    # than the limit (through Python overrides it would read the whole tree).
    import importlib
    import sys

    import zemlo
    from test_program_limits import deepest_untouched, nested_sums, row_over
    monkeypatch.setattr(zemlo, "mipwright", mw)
    monkeypatch.delitem(sys.modules, "zemlo.mipwright")
    importlib.import_module("zemlo.mipwright")
    tree, deepest = deepest_untouched(row_over(nested_sums(2_000)))
    with pytest.raises(ValueError):
        GurobiCodeGenerator(tree).generate_code()
    assert not deepest.read


@pytest.mark.parametrize("attribute", ["_add_code_line", "gurobi_code_lines"])
def test_emitter_or_line_list_replaced_midway_takes_the_lines_from_then_on(attribute):
    later = []

    class Switching(GurobiCodeGenerator):
        def _generate_objective(self, objective):
            setattr(self, attribute, later.append if attribute == "_add_code_line" else later)
            super()._generate_objective(objective)

    g = Switching(empty_tree())
    g.generate_code()
    assert later[:2] == ["model.setObjective(0, GRB.MINIMIZE)", ""]
    assert "# Constraints" in later


def set_level(g):
    g.indent_level = 1


def level_on_class(g):
    type(g).indent_level = property(lambda self: 2)


def level_deleted(g):
    del g.indent_level


def dict_replaced(g):
    g.__dict__ = dict(g.__dict__, indent_level=3)


@pytest.mark.parametrize("act, second_row", [
    (set_level, "    model.addConstr(x <= 2, name='c1')"),
    (level_on_class, "        model.addConstr(x <= 2, name='c1')"),
    (dict_replaced, "            model.addConstr(x <= 2, name='c1')"),
    (level_deleted, AttributeError),
])
def test_indent_level_changed_by_a_handler_applies_from_the_next_line(act, second_row):
    # Between two rows written by the built-in emitter, a handler called by
    # name changes what the emitter reads: the second row sees it.
    class Acting(GurobiCodeGenerator):
        def _expr_number(self, node, current_iterators=None, symbolic=None):
            if node["value"] == 2:
                act(self)
            return super()._expr_number(node, current_iterators, symbolic)

    tree = {"declarations": [{"type": "dvar", "name": "x", "var_type": "float"}],
            "constraints": [cons("<=", name("x"), num(1)), cons("<=", name("x"), num(2))]}
    g = Acting(tree)
    g._generate_declarations(tree["declarations"])
    if isinstance(second_row, type):
        with pytest.raises(second_row):
            g._generate_constraints(tree["constraints"])
        return
    g._generate_constraints(tree["constraints"])
    lines = g.gurobi_code_lines
    first = lines.index("model.addConstr(x <= 1, name='c0')")
    assert lines[first + 1] == second_row
