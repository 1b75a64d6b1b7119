"""Generation with many generator instances alive (figures only, no checks).

    python bench/bench_instances.py [--alive N ...] [--rows R] [--repeat K]

Each count of instances runs in a fresh process: it makes that many
generators (each of a small model, kept alive), times their making, then
times the generation of an expression-heavy model (rows of about 20 nodes,
bench_generate.py's nested rows) on a new generator, the minimum of K runs,
and prints it with its ratio to the run with no other instance alive. Then
the instances are dropped and collected, and that is timed.
"""

import argparse
import gc
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from bench_generate import expression_model, nested_row  # noqa: E402

from zemlo.mipwright import GurobiCodeGenerator  # noqa: E402


def small_tree():
    dim = {"type": "range_index", "start": {"type": "number", "value": 1},
           "end": {"type": "number", "value": 3}}
    return {"declarations": [{"type": "dvar_indexed", "name": "x", "var_type": "float+",
                              "dimensions": [dim]}],
            "constraints": [], "objective": None}


def child(alive, rows, repeat):
    tree, data = expression_model(nested_row)(rows)
    small = small_tree()
    start = time.perf_counter()
    kept = [GurobiCodeGenerator(small, {}) for _ in range(alive)]
    made = time.perf_counter() - start
    best = float("inf")
    for _ in range(repeat):
        g = GurobiCodeGenerator(tree, data)
        start = time.perf_counter()
        g.generate_code()
        best = min(best, time.perf_counter() - start)
    start = time.perf_counter()
    del kept
    gc.collect()  # (each instance's bound emitter refers back to it)
    dropped = time.perf_counter() - start
    print(json.dumps({"made": made, "gen": best, "dropped": dropped}))


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "--child":
        child(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]))
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--alive", type=int, nargs="+", default=[0, 20_000, 100_000])
    parser.add_argument("--rows", type=int, default=10_000)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    print(f"generation of {args.rows} nested rows with other instances alive, "
          "each count in a fresh process")
    print(f"{'alive':>8} {'make s':>8} {'us/made':>8} {'gen s':>8} {'ratio':>6} {'drop s':>8}")
    base = None
    for alive in args.alive:
        proc = subprocess.run([sys.executable, __file__, "--child", str(alive), str(args.rows),
                               str(args.repeat)], capture_output=True, text=True)
        if proc.returncode != 0:
            print(f"{alive:>8} failed: {(proc.stderr.strip().splitlines() or ['?'])[-1]}")
            continue
        r = json.loads(proc.stdout.strip().splitlines()[-1])
        base = base or (r["gen"] if alive == 0 else None)
        ratio = f"{r['gen'] / base:.2f}" if base else ""
        per = f"{1e6 * r['made'] / alive:.1f}" if alive else ""
        print(f"{alive:>8} {r['made']:>8.3f} {per:>8} {r['gen']:>8.4f} {ratio:>6} "
              f"{r['dropped']:>8.3f}", flush=True)


if __name__ == "__main__":
    main()
