"""Fuzzed input (fuzz_cases.py, run by fuzz_runner.py in a child process that
is restarted after a crash and watched by a per-case timeout) ends in one of
the documented exception types or, for a whole program, in a text that
compile() accepts and that no input text reaches as code.

The count is small by default (a few seconds); set ZEMLO_FUZZ_COUNT (cases
per seed) and ZEMLO_FUZZ_SEEDS (comma-separated) for a long run, e.g.
ZEMLO_FUZZ_COUNT=20000 ZEMLO_FUZZ_SEEDS=1,2,3,4,5. ZEMLO_FUZZ_CASE_TIMEOUT sets
the seconds per case and ZEMLO_FUZZ_MEM_GB the worker's memory cap (0 for
none, as a sanitizer build needs)."""

import json
import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
COUNT = int(os.environ.get("ZEMLO_FUZZ_COUNT", "300"))
SEEDS = os.environ.get("ZEMLO_FUZZ_SEEDS", "0").split(",")
CASE_TIMEOUT = float(os.environ.get("ZEMLO_FUZZ_CASE_TIMEOUT", "10"))
# The worker's address-space cap in GiB (0: none, as under AddressSanitizer).
MEM_GB = os.environ.get("ZEMLO_FUZZ_MEM_GB", "4")


@pytest.mark.parametrize("seed", SEEDS)
def test_fuzzed_input_ends_in_a_documented_error_or_a_compiling_program(seed):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    cmd = [sys.executable, os.path.join(HERE, "fuzz_runner.py"), "--seed", seed,
           "--count", str(COUNT), "--timeout", str(CASE_TIMEOUT), "--mem-gb", MEM_GB]
    proc = subprocess.run(cmd, capture_output=True, text=True, env=env,
                          timeout=120 + COUNT * CASE_TIMEOUT / 10)
    lines = proc.stdout.strip().splitlines()
    assert lines, proc.stderr[-3000:]
    summary = json.loads(lines[-1])
    report = proc.stdout[-6000:]
    assert summary["crashes"] == 0, report
    assert summary["hangs"] == 0, report
    assert summary["findings"] == 0, report
    assert proc.returncode == 0, report
    # Nearly every case runs (a few are dropped when a mutation trips over
    # its own odd objects), and both outcomes occur.
    assert summary["cases"] >= 0.9 * COUNT
    assert summary["outcomes"].get("ok", 0) > 0


def test_a_range_bound_divided_by_zero_counts_as_documented():
    # The data section passes a range bound's own errors through, division
    # by zero among them; the runner once reported it as undocumented.
    import fuzz_runner
    from zemlo.mipwright import GurobiCodeGenerator
    from nodes import binop, num, param_over, range_decl, range_dim
    tree = {"declarations": [range_decl("R", num(1), binop("/", num(4), num(0))),
                             param_over("p", range_dim("R"))],
            "objective": {"type": "minimize", "expression": num(0)}, "constraints": []}
    with pytest.raises(ZeroDivisionError) as err:
        GurobiCodeGenerator(tree, {"p": [1, 2]}).generate_code()
    assert fuzz_runner.documented_exception(err.value)
    assert not fuzz_runner.suspicious_exception(err.value)
