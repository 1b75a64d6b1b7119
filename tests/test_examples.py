"""The example models of examples/, as scripts/example.sh runs them; each is
solved under gurobipy and checked against an optimum found here by trying
every solution."""

import itertools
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


def test_knapsack_takes_the_best_selection(examples_path):
    from knapsack import AST, DATA, OPTIMUM
    value, weight, n = DATA["value"], DATA["weight"], DATA["n"]
    best = max((sum(value[i] for i in s), s) for r in range(n + 1)
               for s in itertools.combinations(range(n), r)
               if sum(weight[i] for i in s) <= DATA["capacity"])
    assert best == (OPTIMUM, (2, 3, 4, 5))
    out = run_program(GurobiCodeGenerator(AST, DATA).generate_code())
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(OPTIMUM)
    assert [round(out["solution"][f"take[{i}]"]) for i in range(1, n + 1)] == [0, 0, 1, 1, 1, 1]


def least_weighted_completion(data, with_implication):
    n, dur, rel, w = data["n"], data["duration"], data["release"], data["weight"]
    best = None
    for s in itertools.product(range(data["horizon"] + 1), repeat=n):
        if any(s[j] < rel[j] for j in range(n)):
            continue
        if any(s[i] + dur[i] > s[j] and s[j] + dur[j] > s[i]
               for i, j in itertools.combinations(range(n), 2)):
            continue
        if with_implication and s[0] <= 2 and s[1] < 9:
            continue
        cost = sum(w[j] * (s[j] + dur[j]) for j in range(n))
        if best is None or cost < best[0]:
            best = (cost, s)
    return best


def test_scheduling_orders_the_jobs_under_its_logical_constraints(examples_path):
    from scheduling import AST, DATA, OPTIMUM
    best = least_weighted_completion(DATA, with_implication=True)
    # the implication is what moves job 2 (46 without it)
    assert least_weighted_completion(DATA, with_implication=False)[0] == 46
    assert best == (OPTIMUM, (0, 9, 3, 7))
    out = run_program(GurobiCodeGenerator(AST, DATA).generate_code())
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(OPTIMUM)
    assert [round(out["solution"][f"start[{j}]"]) for j in range(1, 5)] == list(best[1])


def test_rostering_over_typed_sets_finds_the_cheapest_roster(examples_path):
    from rostering import AST, DATA, OPTIMUM
    workers, days = DATA["Workers"], AST["declarations"][0]["value"]
    cells = list(itertools.product(range(len(workers)), range(len(days))))
    best = None
    for on in itertools.product((0, 1), repeat=len(cells)):
        work = dict(zip(cells, on))
        if any(work[w, d] > DATA["available"][w][d] for w, d in cells):
            continue
        if any(sum(work[w, d] for w in range(len(workers))) < DATA["need"][day]
               for d, day in enumerate(days)):
            continue
        if any(sum(work[w, d] for d in range(len(days))) > DATA["max_days"]
               for w in range(len(workers))):
            continue
        cost = sum(DATA["wage"][w] * work[w, d] for w, d in cells)
        if best is None or cost < best[0]:
            best = (cost, {(workers[w], days[d]) for w, d in cells if work[w, d]})
    assert best[0] == OPTIMUM
    code = GurobiCodeGenerator(AST, DATA).generate_code()
    # both typed sets get their position dicts; the list data is a table
    lines = code.splitlines()
    assert "Days_index = {v:i for i,v in enumerate(Days)}" in lines
    assert "wage = _DataTable('wage', {'Ann': 90, 'Bob': 70, 'Cem': 80, 'Dia': 60})" in lines
    out = run_program(code)
    assert out["status"] == "OPTIMAL"
    assert out["objective_value"] == pytest.approx(OPTIMUM)
    chosen = {tuple(k[len("work["):-1].split(",")) for k, v in out["solution"].items()
              if k.startswith("work[") and round(v) == 1}
    assert chosen == best[1]


@pytest.mark.parametrize("args, last", [
    ([], "objective 153675.0 (worked out by hand: 153675)"),
    (["--model", "production"], " 'status': 'OPTIMAL'}"),
    (["--model", "knapsack"], "objective 33.0 (worked out by hand: 33)"),
    (["--model", "scheduling"], "objective 50.0 (worked out by hand: 50)"),
    (["--model", "rostering"], "objective 340.0 (worked out by hand: 340)"),
])
def test_run_example_prints_the_results(args, last):
    done = subprocess.run([sys.executable, str(EXAMPLES / "run_example.py"), *args],
                          capture_output=True, text=True, check=True,
                          env={**os.environ, "PYTHONPATH": str(Path(zemlo.__file__).parents[1])})
    assert done.stdout.splitlines()[-1] == last
