"""The modules as tools read them: shipped stubs that say what the modules
hold, and public methods with real signatures and docstrings."""

import importlib
import importlib.metadata
import inspect
import json
import os
import re
import shutil
import subprocess
import sys
from collections.abc import Mapping
from pathlib import Path
from typing import Any, Optional

import pytest

import zemlo
from zemlo.lpwright import SciPyCodeGenerator
from zemlo.lpwright_base import SciPyCodeGeneratorBase
from zemlo.lpwright_csc import SciPyCSCCodeGenerator
from zemlo.mipwright import GurobiCodeGenerator

from nodes import name

PATTERNS = Path(__file__).resolve().parents[1] / "cpp" / "modules" / "stub_patterns.txt"
PACKAGE = Path(zemlo.__file__).parent
MODULES = ["mipwright", "lpwright", "lpwright_base"]


def test_package_is_marked_typed_and_says_its_version():
    assert (PACKAGE / "py.typed").is_file()
    # the installed metadata takes its version from zemlo.__version__
    try:
        installed = importlib.metadata.version("zemlo")
    except importlib.metadata.PackageNotFoundError:
        installed = zemlo.__version__
    assert zemlo.__version__ == installed
    assert re.fullmatch(r"\d+\.\d+\.\d+", zemlo.__version__)


@pytest.mark.parametrize("name", MODULES)
def test_shipped_stub_is_what_the_stub_generator_writes_now(name, tmp_path):
    # Built from whichever modules are imported here (installed, or built in
    # place): a stub left from an older build, or edited by hand, differs.
    pytest.importorskip("nanobind.stubgen")
    module = importlib.import_module(f"zemlo.{name}")
    shipped = Path(module.__file__).with_name(f"{name}.pyi")
    assert shipped.is_file(), f"no stub beside {module.__file__}"
    out = tmp_path / f"{name}.pyi"
    subprocess.run([sys.executable, "-m", "nanobind.stubgen", "-q", "-m", f"zemlo.{name}",
                    "-p", str(PATTERNS), "-o", str(out)],
                   check=True, cwd=tmp_path, env={"PYTHONPATH": str(PACKAGE.parent)})
    assert shipped.read_text() == out.read_text()


MAP = Mapping[str, Any]
E = inspect.Parameter.empty


def resolved(annotation):
    """An annotation as a type checker reads it (they are written as text in
    full, so that importing the modules imports no typing module)."""
    if isinstance(annotation, str):
        import collections.abc
        import typing
        import zemlo.lpwright_csc
        return eval(annotation, {"collections": collections, "typing": typing, "zemlo": zemlo})
    return annotation


@pytest.mark.parametrize("obj, params, returns", [
    # (name, annotation, default), and the return annotation
    (GurobiCodeGenerator, [("ast", MAP, E), ("data_dict", Optional[MAP], None)], None),
    (GurobiCodeGenerator.__init__,
     [("self", E, E), ("ast", MAP, E), ("data_dict", Optional[MAP], None)], None),
    (GurobiCodeGenerator({}).generate_code, [], str),
    (SciPyCodeGeneratorBase, [("ast", MAP, E), ("data_dict", Optional[MAP], None)], None),
    (SciPyCodeGeneratorBase.generate_code, [("self", E, E)], str),
    (SciPyCodeGeneratorBase({}).generate_code, [], str),
    (SciPyCodeGenerator,
     [("ast", MAP, E), ("data_dict", Optional[MAP], None), ("mode", str, "csc")],
     SciPyCSCCodeGenerator),
])
def test_public_callables_have_real_signatures(obj, params, returns):
    sig = inspect.signature(obj)
    assert [(p.name, resolved(p.annotation), p.default)
            for p in sig.parameters.values()] == params
    assert all(p.kind is p.POSITIONAL_OR_KEYWORD for p in sig.parameters.values())
    assert resolved(sig.return_annotation) is returns


@pytest.mark.parametrize("cls, name, fn", [
    (cls, name, vars(cls)[name]) for cls, name in [
        (GurobiCodeGenerator, "__init__"), (GurobiCodeGenerator, "generate_code"),
        (SciPyCodeGeneratorBase, "__init__"), (SciPyCodeGeneratorBase, "generate_code"),
        (SciPyCodeGenerator, "__new__")]
])
def test_public_methods_say_what_they_take_and_give(cls, name, fn):
    fn = getattr(fn, "__func__", fn)  # the staticmethod __new__
    assert inspect.isfunction(fn)
    assert (fn.__module__, fn.__qualname__) == (cls.__module__, f"{cls.__name__}.{name}")
    assert len(inspect.getdoc(fn)) > 60


def test_factory_stub_line_is_its_signature():
    # The stub generator leaves __new__ out, so the pattern file writes it:
    # it must say what inspect.signature says.
    nb_stubgen = pytest.importorskip("nanobind.stubgen")
    import zemlo.lpwright as module
    gen = nb_stubgen.StubGen(module)
    gen.put(module)
    text = gen.signature_str(inspect.signature(SciPyCodeGenerator.__new__))
    text = text.replace("zemlo.lpwright_csc.", "")  # the stub imports the class by name
    stub = Path(module.__file__).with_name("lpwright.pyi").read_text()
    assert f"    def __new__{text}:" in stub.splitlines()


def test_generator_still_works_through_the_shown_methods():
    # The public methods hand their arguments on unchanged, by position or
    # keyword, and a subclass's own __init__ can call them.
    class Sub(GurobiCodeGenerator):
        def __init__(self, ast):
            super().__init__(ast=ast, data_dict={"n": 2})

    g = Sub({"declarations": [{"type": "parameter_inline", "name": "m", "value": 1}],
             "objective": {"type": "minimize", "expression": {"type": "number", "value": 0}},
             "constraints": []})
    assert g.data_dict == {"n": 2, "m": 1}
    assert "m = 1" in g.generate_code().splitlines()
    with pytest.raises(TypeError, match=r"missing 1 required positional argument: 'ast'"):
        GurobiCodeGenerator()


def test_every_public_symbol_has_a_known_type():
    # pyright --verifytypes rates the package (the stand-ins included, whose
    # SemanticError users catch): every symbol it exports has a known type.
    # Run only where pyright and the node it runs on are installed; it then
    # reads nothing from the network (its JSON output skips the version check).
    pytest.importorskip("pyright")
    if shutil.which("node") is None:
        pytest.skip("pyright runs on node, which is not installed")
    # (The package as this run imports it, the built modules beside it.)
    paths = [str(PACKAGE.parent)] + [p for p in [os.environ.get("PYTHONPATH")] if p]
    env = {**os.environ, "PYRIGHT_PYTHON_IGNORE_WARNINGS": "1",
           "PYTHONPATH": os.pathsep.join(paths)}
    env.pop("PYRIGHT_PYTHON_FORCE_VERSION", None)
    proc = subprocess.run([sys.executable, "-m", "pyright", "--pythonpath", sys.executable,
                           "--outputjson", "--verifytypes", "zemlo"],
                          capture_output=True, text=True, env=env, timeout=300)
    report = json.loads(proc.stdout)
    completeness = report["typeCompleteness"]
    unknown = [s["name"] for s in completeness["symbols"] if not s["isTypeKnown"]]
    assert completeness["packageRootDirectory"] == str(PACKAGE)
    assert unknown == [] and completeness["completenessScore"] == 1, unknown
