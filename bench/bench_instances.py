"""Generation with many generator instances alive (figures only, no checks).

    python bench/bench_instances.py [--alive N ...] [--rows R] [--repeat K] [--rounds M]

Each count of instances runs in a fresh process, M rounds of the counts in
turn (the figures shown are each count's fastest process: a process that
lands on a busy core runs slower throughout). A process makes that many
generators (each of a small model, kept alive), times their making, then
times the generation of a model on a new generator (R rows of about 20
expression nodes, bench_generate.py's nested rows, and R forall blocks,
whose writes to the generator the dict watcher hears), the minimum of K runs,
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

from bench_generate import expression_model, forall_model, nested_row  # noqa: E402

from zemlo.mipwright import GurobiCodeGenerator  # noqa: E402


def small_tree():
    dim = {"type": "range_index", "start": {"type": "number", "value": 1},
           "end": {"type": "number", "value": 3}}
    return {"declarations": [{"type": "dvar_indexed", "name": "x", "var_type": "float+",
                              "dimensions": [dim]}],
            "constraints": [], "objective": None}


WORKLOADS = {
    # rows of about 20 expression nodes: few writes to the generator
    "nested rows": expression_model(nested_row),
    # forall blocks: the indentation, the loop state and the counters are
    # written at every block
    "foralls": forall_model,
}


def child(workload, alive, rows, repeat):
    tree, data = WORKLOADS[workload](rows)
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
    if len(sys.argv) == 6 and sys.argv[1] == "--child":
        child(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]))
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--alive", type=int, nargs="+", default=[0, 20_000, 100_000])
    parser.add_argument("--rows", type=int, default=10_000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    for workload in WORKLOADS:
        print(f"{workload}, {args.rows} of them, with other instances alive: each count in a "
              f"fresh process, the fastest of {args.rounds}")
        best = {}
        for _ in range(args.rounds):
            for alive in args.alive:
                proc = subprocess.run([sys.executable, __file__, "--child", workload, str(alive),
                                       str(args.rows), str(args.repeat)],
                                      capture_output=True, text=True)
                if proc.returncode != 0:
                    last = (proc.stderr.strip().splitlines() or ["?"])[-1]
                    print(f"{alive:>8} failed: {last}")
                    continue
                r = json.loads(proc.stdout.strip().splitlines()[-1])
                if alive not in best or r["gen"] < best[alive]["gen"]:
                    best[alive] = r
        print(f"{'alive':>8} {'make s':>8} {'us/made':>8} {'gen s':>8} {'ratio':>6} "
              f"{'drop s':>8}")
        base = best.get(0, {}).get("gen")
        for alive, r in sorted(best.items()):
            ratio = f"{r['gen'] / base:.2f}" if base else ""
            per = f"{1e6 * r['made'] / alive:.1f}" if alive else ""
            print(f"{alive:>8} {r['made']:>8.3f} {per:>8} {r['gen']:>8.4f} {ratio:>6} "
                  f"{r['dropped']:>8.3f}", flush=True)


if __name__ == "__main__":
    main()
