"""Generate the example model's gurobipy program, run it and print its results.

    python examples/run_example.py [--show-code]
"""

import contextlib
import io
import pprint
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from production import AST, DATA  # noqa: E402
from zemlo.mipwright import GurobiCodeGenerator  # noqa: E402


def main(argv):
    code = GurobiCodeGenerator(AST, DATA).generate_code()
    if "--show-code" in argv:
        print(code)
        print("#" * 72)
    namespace = {"results_container": {}}
    log = io.StringIO()
    with contextlib.redirect_stdout(log):
        exec(compile(code, "<generated>", "exec"), namespace)
    pprint.pprint(namespace["results_container"]["gurobi_output"])


if __name__ == "__main__":
    main(sys.argv[1:])
