#!/usr/bin/env bash
# The fast part of the suite (every test up to where it would build a model
# under gurobipy) against a build with the generator's caches off
# (build/nocache, kept between runs): no cache may change an answer. Run by
# .ci/run after scripts/test.sh, whose set-up it relies on (.venv);
# ZEMLO_SKIP_NOCACHE=1 leaves it out. Extra arguments go to pytest.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
if [ "${ZEMLO_SKIP_NOCACHE:-0}" = 1 ]; then
    echo "test_nocache: left out (ZEMLO_SKIP_NOCACHE=1)" >&2
    exit 0
fi
[ -x "$root/.venv/bin/python" ] || bash "$root/scripts/setup.sh"
nocache="$root/build/nocache"
export PATH="$root/.venv/bin:$PATH"
echo "test_nocache: building the modules with the caches off (build/nocache)" >&2
cmake -S "$root" -B "$nocache" -G Ninja -DPython_EXECUTABLE="$root/.venv/bin/python" \
    -DZEMLO_CACHES=OFF -DZEMLO_WERROR="${ZEMLO_WERROR:-OFF}" -DZEMLO_MODULE_DIR="$nocache/package/zemlo" >/dev/null
# The package's own files first: the stub generator imports the modules there.
mkdir -p "$nocache/package/zemlo"
cp "$root"/src/zemlo/*.py "$root/src/zemlo/py.typed" "$nocache/package/zemlo/"
cmake --build "$nocache" >&2
echo "test_nocache: the suite without solver runs, caches off" >&2
exec env PYTHONPATH="$nocache/package" "$root/.venv/bin/python" -m pytest -q -p no:cacheprovider \
    --no-solver tests "$@"
