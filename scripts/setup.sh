#!/usr/bin/env bash
# Prepare .venv on this machine: find Python 3.13 (PATH, pyenv, or apt-get),
# create the virtual environment and install zemlo with its test tools.
# Usage: source or run; prints the interpreter it chose.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
venv="$root/.venv"

is_version() { # is_version PYTHON MAJOR.MINOR
    "$1" -c "import sys; sys.exit(0 if '%d.%d' % sys.version_info[:2] == '$2' else 1)" \
        >/dev/null 2>&1
}

find_python() { # find_python MAJOR.MINOR
    local v=$1 c
    for c in "${PYENV_ROOT:-$HOME/.pyenv}"/versions/"$v"*/bin/python"$v" \
             "$(command -v "python$v" 2>/dev/null || true)" /usr/bin/python"$v" \
             /usr/local/bin/python"$v"; do
        if [ -n "$c" ] && [ -x "$c" ] && is_version "$c" "$v" && "$c" -m venv -h >/dev/null 2>&1; then
            echo "$c"
            return 0
        fi
    done
    return 1
}

python=$(find_python 3.13 || true)
if [ -z "$python" ] && command -v apt-get >/dev/null 2>&1; then
    echo "setup: Python 3.13 not found; trying apt-get" >&2
    (apt-get update -qq && apt-get install -y -qq python3.13-dev python3.13-venv) >&2 || true
    python=$(find_python 3.13 || true)
fi
if [ -z "$python" ]; then
    for v in 3.12 3.11; do
        python=$(find_python "$v" || true)
        if [ -n "$python" ]; then
            echo "##################################################################" >&2
            echo "setup: WARNING: Python 3.13 is not available here." >&2
            echo "setup: WARNING: falling back to Python $v ($python)." >&2
            echo "##################################################################" >&2
            break
        fi
    done
fi
if [ -z "$python" ]; then
    echo "setup: no usable Python (3.13, or 3.11+ as a fallback) found" >&2
    exit 1
fi

if [ ! -x "$venv/bin/python" ] || ! is_version "$venv/bin/python" \
        "$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')"; then
    rm -rf "$venv"
    "$python" -m venv "$venv"
fi
"$venv/bin/python" -m pip install -q --upgrade pip >&2
"$venv/bin/python" -m pip install -q "$root[test]" >&2
echo "setup: using $("$venv/bin/python" -c 'import sys; print(sys.executable, sys.version.split()[0])')" >&2
