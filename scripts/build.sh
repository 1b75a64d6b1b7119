#!/usr/bin/env bash
# The developer loop's build: compile the modules in place, into src/zemlo
# (with their type stubs), where PYTHONPATH=src picks them up. Sets up .venv's
# requirements first when needed and configures build/dev the first time;
# after that only what changed is recompiled.
#
#   bash scripts/build.sh && PYTHONPATH=src .venv/bin/python -m pytest -q tests
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$root/scripts/setup.sh" --requirements-only
export PATH="$root/.venv/bin:$PATH"
if [ ! -f "$root/build/dev/CMakeCache.txt" ]; then
    echo "build: configuring build/dev with .venv's Python" >&2
    cmake -S "$root" -B "$root/build/dev" -G Ninja -DPython_EXECUTABLE="$root/.venv/bin/python" >/dev/null
    echo "build: compiling the modules (first time: about 30 s on 8 cores)" >&2
fi
exec cmake --build "$root/build/dev" "$@"
