"""The SciPy-side base class and factory."""

import logging

import pytest

import zemlo.lpdirect
import zemlo.lpwright as lw
import zemlo.lpwright_base as lb
import zemlo.lpwright_csc
import zemlo.modelfault
from zemlo.lpwright import SciPyCodeGenerator
from zemlo.lpwright_base import SciPyCodeGeneratorBase

ATTRS = ["ast", "data_dict", "scipy_code_lines", "indent_level", "var_names", "var_indices",
         "bounds", "c", "A_eq", "b_eq", "A_ub", "b_ub", "results_varname", "integrality",
         "tuple_types"]


def test_base_class_shape():
    cls = SciPyCodeGeneratorBase
    assert cls.__bases__ == (object,)
    assert cls.__doc__ == ("\n    Abstract base class for SciPy code generators.\n"
                           "    Subclasses must implement the required methods.\n    ")
    assert cls.__module__ == "zemlo.lpwright_base"
    own = [k for k in vars(cls) if k not in ("__module__", "__doc__", "__dict__", "__weakref__")]
    assert own == ["__init__", "generate_code"]
    public = [k for k in vars(lb) if not k.startswith("__")]
    assert public == ["SciPyCodeGeneratorBase"]


def test_base_initial_state():
    tree = {"declarations": []}
    g = SciPyCodeGeneratorBase(tree)
    assert list(vars(g)) == ATTRS
    assert g.ast is tree
    assert g.results_varname == "results" and g.indent_level == 0
    for name in ATTRS[2:]:
        if name not in ("indent_level", "results_varname"):
            assert getattr(g, name) in ([], {})
    other = SciPyCodeGeneratorBase(tree)
    for name in ("scipy_code_lines", "var_indices", "c", "A_eq", "bounds", "tuple_types"):
        assert getattr(g, name) is not getattr(other, name)


@pytest.mark.parametrize("data", [None, {}, 0, ""])
def test_base_false_data_gives_new_mapping(data):
    g = SciPyCodeGeneratorBase(tree := {}, data)
    assert g.data_dict == {} and g.data_dict is not data
    assert g.ast is tree


def test_base_keeps_non_empty_data():
    data = {"n": 1}
    g = SciPyCodeGeneratorBase(ast={}, data_dict=data)
    assert g.data_dict is data
    g.data_dict["m"] = 2
    assert data["m"] == 2


@pytest.mark.parametrize("call, message", [
    (lambda: SciPyCodeGeneratorBase(),
     "__init__() takes at least 2 positional arguments (1 given)"),
    (lambda: SciPyCodeGeneratorBase({}, {}, 3),
     "__init__() takes at most 3 positional arguments (4 given)"),
    (lambda: SciPyCodeGeneratorBase({}, mode="x"),
     "__init__() got an unexpected keyword argument 'mode'"),
    (lambda: SciPyCodeGeneratorBase(data_dict={}),
     "__init__() takes at least 2 positional arguments (1 given)"),
    (lambda: SciPyCodeGeneratorBase({}).generate_code(1),
     "generate_code() takes exactly 1 positional argument (2 given)"),
    (lambda: SciPyCodeGeneratorBase({}).generate_code(x=1),
     "generate_code() got an unexpected keyword argument 'x'"),
    (lambda: SciPyCodeGenerator(),
     "__new__() takes at least 2 positional arguments (1 given)"),
    (lambda: SciPyCodeGenerator({}, {}, "csc", 4),
     "__new__() takes at most 4 positional arguments (5 given)"),
    (lambda: SciPyCodeGenerator({}, flavour="csc"),
     "__new__() got an unexpected keyword argument 'flavour'"),
    # a missing required argument is reported before a stray keyword
    (lambda: SciPyCodeGeneratorBase(tree={}),
     "__init__() takes at least 2 positional arguments (1 given)"),
    (lambda: SciPyCodeGenerator(flavour="csc", mode="csc"),
     "__new__() takes at least 2 positional arguments (1 given)"),
    (lambda: SciPyCodeGeneratorBase({}, ast={}),
     "__init__() got multiple values for keyword argument 'ast'"),
    (lambda: SciPyCodeGenerator({}, cls=1),
     "__new__() got multiple values for keyword argument 'cls'"),
    # called through the class, the instance is just the first positional value
    (lambda: SciPyCodeGeneratorBase.__init__(),
     "__init__() takes at least 2 positional arguments (0 given)"),
    (lambda: SciPyCodeGeneratorBase.generate_code(),
     "generate_code() takes exactly 1 positional argument (0 given)"),
    (lambda: SciPyCodeGeneratorBase({}, self=1),
     "__init__() got multiple values for keyword argument 'self'"),
])
def test_argument_errors(call, message):
    with pytest.raises(TypeError) as err:
        call()
    assert str(err.value) == message


def test_generate_code_is_abstract():
    with pytest.raises(NotImplementedError, match=r"^Subclasses must implement generate_code\(\)$"):
        SciPyCodeGeneratorBase({}).generate_code()

    class Sub(SciPyCodeGeneratorBase):
        pass

    with pytest.raises(NotImplementedError):
        Sub({}).generate_code()


def test_module_names_are_the_imported_objects():
    assert lw.logging is logging
    assert lw.logger is logging.getLogger("zemlo.lpwright")
    assert lw.build_highs_model is zemlo.lpdirect.build_highs_model
    assert lw.export_linear_problem is zemlo.lpdirect.export_linear_problem
    assert lw.SciPyCodeGeneratorBase is SciPyCodeGeneratorBase
    assert lw.LinearProblem is zemlo.lpwright_csc.LinearProblem
    assert lw.SciPyCSCCodeGenerator is zemlo.lpwright_csc.SciPyCSCCodeGenerator
    assert lw.SemanticError is zemlo.modelfault.SemanticError
    assert lw.__all__ == ["SciPyCodeGenerator", "SciPyCSCCodeGenerator", "LinearProblem",
                          "build_highs_model", "export_linear_problem",
                          "SciPyCodeGeneratorBase", "SemanticError"]
    ns = {}
    exec("from zemlo.lpwright import *", ns)
    assert sorted(k for k in ns if k != "__builtins__") == sorted(lw.__all__)


def test_factory_class_shape():
    cls = SciPyCodeGenerator
    assert cls.__bases__ == (object,) and cls.__doc__ is None
    assert isinstance(vars(cls)["__new__"], staticmethod)
    assert "__init__" not in vars(cls)


class Recorder:
    def __init__(self, *args, **kwargs):
        self.args, self.kwargs = args, kwargs


@pytest.fixture
def recorder(monkeypatch):
    monkeypatch.setattr(lw, "SciPyCSCCodeGenerator", Recorder)
    return Recorder


@pytest.mark.parametrize("call, expected_data", [
    (lambda t, d: SciPyCodeGenerator(t), None),
    (lambda t, d: SciPyCodeGenerator(t, d, "csc"), "same"),
    (lambda t, d: SciPyCodeGenerator(t, data_dict=d, mode="csc"), "same"),
    (lambda t, d: SciPyCodeGenerator(ast=t, data_dict=d), "same"),
])
def test_factory_builds_csc_generator(recorder, call, expected_data):
    tree, data = {"declarations": []}, {"n": 1}
    g = call(tree, data)
    assert type(g) is Recorder
    assert g.kwargs == {} and len(g.args) == 2
    assert g.args[0] is tree
    assert g.args[1] is (data if expected_data == "same" else None)


def test_factory_returns_real_csc_generator():
    g = SciPyCodeGenerator({"declarations": []}, {"a": 1})
    assert type(g) is zemlo.lpwright_csc.SciPyCSCCodeGenerator
    assert isinstance(g, SciPyCodeGeneratorBase)


@pytest.mark.parametrize("mode, text", [("CSC", "CSC"), (None, "None"), ("dense", "dense"),
                                        (3, "3")])
def test_factory_rejects_unknown_modes(recorder, mode, text):
    with pytest.raises(ValueError) as err:
        SciPyCodeGenerator({}, {}, mode)
    assert str(err.value) == "Unknown mode: " + text


def test_factory_mode_uses_interpreter_equality(recorder):
    class AlwaysCsc:
        def __eq__(self, other):
            return other == "csc"

    assert type(SciPyCodeGenerator({}, None, AlwaysCsc())) is Recorder


def test_factory_passes_errors_through(monkeypatch):
    def boom(ast, data):
        raise RuntimeError("from the generator")

    monkeypatch.setattr(lw, "SciPyCSCCodeGenerator", boom)
    with pytest.raises(RuntimeError, match="from the generator"):
        SciPyCodeGenerator({})


def test_factory_without_csc_generator_is_a_name_error(monkeypatch):
    monkeypatch.delattr(lw, "SciPyCSCCodeGenerator")
    with pytest.raises(NameError, match="^name 'SciPyCSCCodeGenerator' is not defined$"):
        SciPyCodeGenerator({})


def test_import_failure_and_reimport_in_process(monkeypatch):
    import importlib
    import sys
    import types

    monkeypatch.setattr(zemlo, "lpwright", lw)  # the package attribute comes back too
    stub = types.ModuleType("zemlo.lpdirect")
    stub.build_highs_model = zemlo.lpdirect.build_highs_model
    monkeypatch.setitem(sys.modules, "zemlo.lpdirect", stub)
    monkeypatch.delitem(sys.modules, "zemlo.lpwright")
    with pytest.raises(ImportError) as err:
        importlib.import_module("zemlo.lpwright")
    assert str(err.value) == ("cannot import name 'export_linear_problem' from "
                              "'zemlo.lpdirect' (unknown location)")
    assert err.value.__cause__ is None and "zemlo.lpwright" not in sys.modules

    # A later successful import makes a second module; each module's factory
    # reads its own namespace, and the first module keeps working.
    monkeypatch.setitem(sys.modules, "zemlo.lpdirect", zemlo.lpdirect)
    second = importlib.import_module("zemlo.lpwright")
    assert second is not lw
    monkeypatch.setattr(lw, "SciPyCSCCodeGenerator", Recorder)
    assert type(lw.SciPyCodeGenerator({})) is Recorder
    assert type(second.SciPyCodeGenerator({})) is zemlo.lpwright_csc.SciPyCSCCodeGenerator
