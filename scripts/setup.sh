#!/usr/bin/env bash
# Prepare .venv on this machine and install zemlo into it:
#   1. find Python 3.13 (pyenv, PATH, or apt-get): the modules use its C API,
#      so an older Python is refused here, as pip would refuse it;
#   2. create .venv (again only when it is missing or of another version);
#   3. install the build and test requirements of pyproject.toml into it
#      (again only when pyproject.toml changed): scikit-build-core, nanobind,
#      pytest, gurobipy, and CMake or Ninja where the machine has none;
#   4. build and install the package without an isolated environment, in
#      build/<wheel tag>, which is kept: a changed source recompiles only what
#      it touches, and with no source changed the step is skipped.
#
#   bash scripts/setup.sh                      # all four steps
#   bash scripts/setup.sh --requirements-only  # steps 1-3 (scripts/build.sh)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
venv="$root/.venv"
only_requirements=0
[ "${1:-}" = "--requirements-only" ] && only_requirements=1

say() { echo "setup: $*" >&2; }

version_of() { # version_of PYTHON: its MAJOR.MINOR
    "$1" -c 'import sys; print("%d.%d" % sys.version_info[:2])' 2>/dev/null || true
}

find_python() { # find_python MAJOR.MINOR: an interpreter that can make a venv and build modules
    local v=$1 c
    for c in "${PYENV_ROOT:-$HOME/.pyenv}"/versions/"$v"*/bin/python"$v" \
             "$(command -v "python$v" 2>/dev/null || true)" /usr/bin/python"$v" \
             /usr/local/bin/python"$v"; do
        if [ -n "$c" ] && [ -x "$c" ] && [ "$(version_of "$c")" = "$v" ] &&
           "$c" -c 'import ensurepip, os, sys, sysconfig, venv
sys.exit(not os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h")))' \
               >/dev/null 2>&1; then
            echo "$c"
            return 0
        fi
    done
    return 1
}

# ---------------------------------------------------------------- Python --
python=$(find_python 3.13 || true)
if [ -z "$python" ] && command -v apt-get >/dev/null 2>&1; then
    say "Python 3.13 not found; installing python3.13-dev and python3.13-venv with apt-get"
    (apt-get update -qq && apt-get install -y -qq python3.13-dev python3.13-venv) >&2 || true
    python=$(find_python 3.13 || true)
fi
if [ -z "$python" ]; then
    # Newer versions satisfy requires-python but are not what zemlo is tested on.
    for v in 3.14 3.15; do
        python=$(find_python "$v" || true)
        if [ -n "$python" ]; then
            say "WARNING: Python 3.13 not found; using Python $v ($python), which zemlo is not tested with"
            break
        fi
    done
fi
if [ -z "$python" ]; then
    older=""
    for v in 3.12 3.11 3.10; do
        c=$(command -v "python$v" 2>/dev/null || true)
        [ -n "$c" ] && [ "$(version_of "$c")" = "$v" ] && older="$older $v"
    done
    say "zemlo needs Python 3.13 or newer with its headers and venv (requires-python >=3.13:"
    say "its modules use the C API of 3.13); none was found${older:+ (only${older}, too old to build it)}."
    say "Install Python 3.13 (pyenv install 3.13, or apt-get install python3.13-dev python3.13-venv) and run this again."
    exit 1
fi

# ------------------------------------------------------------------ .venv --
if [ ! -x "$venv/bin/python" ] || [ "$(version_of "$venv/bin/python")" != "$(version_of "$python")" ]; then
    say "creating .venv with $python"
    rm -rf "$venv"
    "$python" -m venv "$venv"
fi
py="$venv/bin/python"
# CMake or Ninja installed into .venv are found from there.
export PATH="$venv/bin:$PATH"

# ----------------------------------------------------------- requirements --
stamp_of() { # a digest of the named files (relative to the root), in order
    (cd "$root" && sha256sum "$@") | sha256sum | cut -c1-64
}
requirements_stamp=$(stamp_of pyproject.toml)
if [ "$(cat "$venv/.zemlo-requirements" 2>/dev/null || true)" != "$requirements_stamp" ]; then
    mapfile -t requirements < <("$py" - "$root/pyproject.toml" <<'PY'
import sys, tomllib
with open(sys.argv[1], "rb") as f:
    project = tomllib.load(f)
for requirement in project["build-system"]["requires"] + project["project"]["optional-dependencies"]["test"]:
    print(requirement)
PY
)
    say "installing the build and test requirements into .venv: ${requirements[*]}"
    "$py" -m pip install -q "${requirements[@]}" >&2
    # CMake and Ninja, where the machine has none that the build backend accepts.
    mapfile -t tools < <(cd "$root" && "$py" -c \
        'from scikit_build_core.build import get_requires_for_build_wheel as r; print(*r(), sep="\n")')
    if [ "${#tools[@]}" -gt 0 ] && [ -n "${tools[0]}" ]; then
        say "installing build tools into .venv: ${tools[*]}"
        "$py" -m pip install -q "${tools[@]}" >&2
    fi
    echo "$requirements_stamp" > "$venv/.zemlo-requirements"
fi
[ "$only_requirements" = 1 ] && exit 0

# ---------------------------------------------------------------- package --
# Everything the build reads: a change to any of these rebuilds.
mapfile -d '' -t inputs < <(cd "$root" && find CMakeLists.txt pyproject.toml cpp src/zemlo -type f \
    \( -name '*.txt' -o -name '*.toml' -o -name '*.cpp' -o -name '*.hpp' -o -name '*.def' \
       -o -name '*.py' -o -name 'py.typed' \) -print0 | sort -z)
# ZEMLO_WERROR=ON (as CI sets it) builds with warnings as errors.
werror=${ZEMLO_WERROR:-OFF}
build_stamp="$(stamp_of "${inputs[@]}")-werror=$werror"
if [ "$(cat "$venv/.zemlo-build" 2>/dev/null || true)" = "$build_stamp" ] &&
   (cd / && "$py" -c 'import zemlo.mipwright, zemlo.lpwright' 2>/dev/null); then
    say "zemlo is installed and its sources are unchanged; nothing to build"
else
    if compgen -G "$root/build/cp3*/CMakeCache.txt" >/dev/null; then
        say "rebuilding the C++ extension and installing zemlo (only what changed is recompiled)"
    else
        say "building the C++ extension and installing zemlo (first time: about 30 s on 8 cores, more on fewer)"
    fi
    "$py" -m pip install -q --no-build-isolation --no-deps \
        --config-settings=cmake.define.ZEMLO_WERROR="$werror" "$root" >&2
    echo "$build_stamp" > "$venv/.zemlo-build"
fi
say "using $("$py" -c 'import sys; print(sys.executable, sys.version.split()[0])')"
