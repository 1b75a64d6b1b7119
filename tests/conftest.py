import collections

import pytest

from zemlo.mipwright import GurobiCodeGenerator

from gurobi_run import run_program

_generate_code = GurobiCodeGenerator.generate_code


_compiled = collections.OrderedDict()


def _generate_and_compile(self, *args, **kwargs):
    code = _generate_code(self, *args, **kwargs)
    # Every program a test generates must be one Python compiles (a text
    # met a moment ago is not compiled again).
    if isinstance(code, str):
        plain = type(code) is str
        if not plain or code not in _compiled:
            compile(code, "<generated>", "exec")
        if plain:
            _compiled[code] = None
            if len(_compiled) > 64:
                _compiled.popitem(last=False)
    return code


def pytest_addoption(parser):
    parser.addoption(
        "--no-solver", action="store_true",
        help="skip each test where it would build a model under gurobipy (the fast part of "
             "the suite, which CI also runs against a build with the caches off)")


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "raw_lines: the test has generate_code join lines that are not a "
                   "program (its text is not compiled)")


@pytest.fixture(autouse=True)
def compile_every_program(request, monkeypatch):
    """Compile each program text that generate_code returns in any test."""
    if request.node.get_closest_marker("raw_lines") is None:
        monkeypatch.setattr(GurobiCodeGenerator, "generate_code", _generate_and_compile)


@pytest.fixture
def run():
    """Execute a generated program under gurobipy and return its results."""
    return run_program


class _NoSolver:
    """gurobipy.Model under --no-solver: the test is skipped where it would
    build a model."""

    def __init__(self, *args, **kwargs):
        pytest.skip("builds a model under gurobipy (--no-solver)")


@pytest.fixture(autouse=True)
def no_solver(request, monkeypatch):
    if request.config.getoption("--no-solver"):
        import gurobipy
        monkeypatch.setattr(gurobipy, "Model", _NoSolver)
