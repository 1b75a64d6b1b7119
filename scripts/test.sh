#!/usr/bin/env bash
# Set everything up, then run the whole test suite against the installed package.
# Before it, the fast part of the suite (every test up to where it would build a
# model under gurobipy) runs against a build with the generator's caches off
# (build/nocache, kept between runs): no cache may change an answer. Extra
# arguments go to the main run; ZEMLO_SKIP_NOCACHE=1 leaves the first run out.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/setup.sh"
cd "$root"
if [ "${ZEMLO_SKIP_NOCACHE:-0}" != 1 ]; then
    nocache="$root/build/nocache"
    export PATH="$root/.venv/bin:$PATH"
    echo "test: building the modules with the caches off (build/nocache)" >&2
    cmake -S "$root" -B "$nocache" -G Ninja -DPython_EXECUTABLE="$root/.venv/bin/python" \
        -DZEMLO_CACHES=OFF -DZEMLO_MODULE_DIR="$nocache/package/zemlo" >/dev/null
    # The package's own files first: the stub generator imports the modules there.
    mkdir -p "$nocache/package/zemlo"
    cp "$root"/src/zemlo/*.py "$root/src/zemlo/py.typed" "$nocache/package/zemlo/"
    cmake --build "$nocache" >&2
    echo "test: the suite without solver runs, caches off" >&2
    PYTHONPATH="$nocache/package" "$root/.venv/bin/python" -m pytest -q -p no:cacheprovider \
        --no-solver tests
    echo "test: the whole suite" >&2
fi
exec "$root/.venv/bin/python" -m pytest -q -p no:cacheprovider tests "$@"
