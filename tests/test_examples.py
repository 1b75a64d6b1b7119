"""The example models of examples/, as scripts/example.sh runs them."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

from gurobi_run import run_program

import zemlo
from zemlo.mipwright import GurobiCodeGenerator

EXAMPLES = Path(__file__).resolve().parents[1] / "examples"


@pytest.fixture
def examples_path():
    sys.path.insert(0, str(EXAMPLES))
    yield
    sys.path.remove(str(EXAMPLES))


def test_transport_ships_each_market_from_its_cheapest_plant(examples_path):
    from transport import AST, DATA, OPTIMUM
    code = GurobiCodeGenerator(AST, DATA).generate_code()
    out = run_program(code)
    assert out["status"] == "OPTIMAL"
    assert OPTIMUM == 300 * 153 + 275 * 126 + 325 * 225
    assert out["objective_value"] == pytest.approx(OPTIMUM)
    ship = out["solution"]
    assert ship["ship[Seattle,Chicago]"] == pytest.approx(300)
    assert ship["ship[San-Diego,Topeka]"] == pytest.approx(275)
    assert ship["ship[Seattle,New-York]"] + ship["ship[San-Diego,New-York]"] == \
        pytest.approx(325)
    # the cost matrix is a data table keyed by (plant, market)
    assert ("cost = _DataTable('cost', {('Seattle', 'New-York'): 225, ('Seattle', 'Chicago'): "
            "153, ('Seattle', 'Topeka'): 162, ('San-Diego', 'New-York'): 225, ('San-Diego', "
            "'Chicago'): 162, ('San-Diego', 'Topeka'): 126})") in code.split("\n")


@pytest.mark.parametrize("args, last", [
    ([], "objective 153675.0 (worked out by hand: 153675)"),
    (["--model", "production"], " 'status': 'OPTIMAL'}"),
])
def test_run_example_prints_the_results(args, last):
    done = subprocess.run([sys.executable, str(EXAMPLES / "run_example.py"), *args],
                          capture_output=True, text=True, check=True,
                          env={**os.environ, "PYTHONPATH": str(Path(zemlo.__file__).parents[1])})
    assert done.stdout.splitlines()[-1] == last
