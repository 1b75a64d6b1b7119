import pytest

from zemlo.mipwright import GurobiCodeGenerator

from gurobi_run import run_program

_generate_code = GurobiCodeGenerator.generate_code


def _generate_and_compile(self, *args, **kwargs):
    code = _generate_code(self, *args, **kwargs)
    if isinstance(code, str):
        # Every program a test generates must be one Python compiles.
        compile(code, "<generated>", "exec")
    return code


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
