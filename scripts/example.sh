#!/usr/bin/env bash
# Set everything up, then generate an example model's program (the
# transportation model unless `--model production` is given), run it under
# gurobipy and print its results dictionary.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/setup.sh"
exec "$root/.venv/bin/python" "$root/examples/run_example.py" "$@"
