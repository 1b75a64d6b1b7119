"""Generate an example model's gurobipy program, run it and print its results.

    python examples/run_example.py [--model NAME] [--show-code]

The default is the transportation model (examples/transport.py): sets of
cities, supplies, demands and a cost matrix from a data dictionary, sums in
the objective and in two forall blocks. The others: `production`, a small
production-planning model without data; `knapsack`, a 0-1 knapsack over an
inline range; `scheduling`, jobs on one machine with disjunctions and an
implication; `rostering`, a staff roster over typed sets of strings
(examples/NAME.py).
"""

import argparse
import contextlib
import importlib
import io
import pprint
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from zemlo.mipwright import GurobiCodeGenerator  # noqa: E402

MODELS = ("transport", "production", "knapsack", "scheduling", "rostering")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--model", choices=MODELS, default=MODELS[0])
    parser.add_argument("--show-code", action="store_true",
                        help="also print the generated program")
    args = parser.parse_args(argv)
    example = importlib.import_module(args.model)

    code = GurobiCodeGenerator(example.AST, example.DATA).generate_code()
    if args.show_code:
        print(code)
        print("#" * 72)
    namespace = {"results_container": {}}
    log = io.StringIO()
    with contextlib.redirect_stdout(log):
        exec(compile(code, "<generated>", "exec"), namespace)
    results = namespace["results_container"]["gurobi_output"]
    pprint.pprint(results)
    expected = getattr(example, "OPTIMUM", None)
    if expected is not None:
        found = results.get("objective_value")
        print(f"objective {found} (worked out by hand: {expected})")
        if found is None or abs(found - expected) > 1e-6 * max(1.0, abs(expected)):
            sys.exit(1)


if __name__ == "__main__":
    main(sys.argv[1:])
