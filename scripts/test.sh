#!/usr/bin/env bash
# Set everything up, then run the whole test suite against the installed
# package. Extra arguments go to pytest. (CI also runs scripts/test_nocache.sh
# after it: the fast part of the suite with the caches off.)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/setup.sh"
cd "$root"
exec "$root/.venv/bin/python" -m pytest -q -p no:cacheprovider tests "$@"
