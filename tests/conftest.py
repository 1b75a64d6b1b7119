import pytest

from gurobi_run import run_program


@pytest.fixture
def run():
    """Execute a generated program under gurobipy and return its results."""
    return run_program
