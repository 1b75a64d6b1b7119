#!/usr/bin/env bash
# clang-tidy over the sources under cpp/ with the checks of .clang-tidy, one
# process per core. Prints each finding once and exits non-zero when there
# is any, except a function over the size limit that
# scripts/tidy_long_functions.txt lists (the list still to be worked down; a
# listed function that has come under the limit is named, to be taken off).
# Uses .venv's clang-tidy, installed here at the version pyproject.toml's dev
# requirements pin, and the compile commands of build/tidy, configured here
# (nothing is built).
#
#   bash scripts/tidy.sh              # every source file under cpp/
#   bash scripts/tidy.sh cpp/x/y.cpp  # only these
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
[ -x "$root/.venv/bin/python" ] || bash "$root/scripts/setup.sh" --requirements-only
export PATH="$root/.venv/bin:$PATH"
pin=$(python - "$root/pyproject.toml" <<'PY'
import importlib.metadata, sys, tomllib
with open(sys.argv[1], "rb") as f:
    dev = tomllib.load(f)["project"]["optional-dependencies"]["dev"]
pin = next(r for r in dev if r.startswith("clang-tidy=="))
try:
    installed = importlib.metadata.version("clang-tidy")
except importlib.metadata.PackageNotFoundError:
    installed = None
# Nothing to install where the pinned version is there already.
print("" if installed == pin.split("==", 1)[1] else pin)
PY
)
if [ -n "$pin" ]; then
    echo "tidy: installing $pin into .venv" >&2
    python -m pip install -q "$pin" >&2
fi
build="$root/build/tidy"
# Configured every time, so that new files are in the compile commands.
# Without precompiled headers, which clang cannot read from GCC.
cmake -S "$root" -B "$build" -G Ninja -DPython_EXECUTABLE="$root/.venv/bin/python" \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON \
    -DZEMLO_STUBS=OFF >/dev/null

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
if [ "$#" -gt 0 ]; then
    printf '%s\n' "$@" | sed "s|^\([^/]\)|$root/\1|" >"$out/files"
else
    "$root/.venv/bin/python" - "$build/compile_commands.json" "$root/cpp/" >"$out/files" <<'PY'
import json, sys
entries = json.load(open(sys.argv[1]))
print("\n".join(sorted({e["file"] for e in entries if e["file"].startswith(sys.argv[2])})))
PY
fi
echo "tidy: clang-tidy over $(wc -l <"$out/files") files on $(nproc) cores" >&2
status=0
# (GCC's own warning options in the compile commands are unknown to clang.)
xargs -P "$(nproc)" -I{} sh -c \
    'clang-tidy -p "$0" --quiet --extra-arg=-Wno-unknown-warning-option "$1" >"$2/$(echo "$1" | tr / _).log" 2>&1' \
    "$build" {} "$out" <"$out/files" || status=$?

"$root/.venv/bin/python" - "$root" "$out" "$status" "$#" <<'PY'
import pathlib, re, sys
root, out, status = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), int(sys.argv[3])
every_file = sys.argv[4] == "0"
finding = re.compile(r"^(/\S+?):(\d+):(\d+): (warning|error): (.*) \[([\w.,-]+)\]$")
long_function = re.compile(r"function '(.+?)' exceeds")
listed = set()
for line in (root / "scripts/tidy_long_functions.txt").read_text().splitlines():
    if line.strip() and not line.startswith("#"):
        listed.add(tuple(line.split(None, 1)))
findings, long_seen = [], set()
for log in sorted(out.glob("*.log")):
    for line in log.read_text(errors="replace").splitlines():
        m = finding.match(line)
        if not m:
            continue
        path = pathlib.Path(m[1]).resolve()
        rel = str(path.relative_to(root)) if path.is_relative_to(root) else str(path)
        text = f"{rel}:{m[2]}:{m[3]}: {m[4]}: {m[5]} [{m[6]}]"
        if m[6] == "readability-function-size":
            name = long_function.search(m[5])
            key = (rel, name[1] if name else "")
            long_seen.add(key)
            if key in listed:
                continue
        findings.append(text)
findings = sorted(set(findings))
for text in findings:
    print(text)
for rel, name in sorted(listed - long_seen) if every_file else []:
    print(f"tidy: {rel} {name} is no longer over the size limit: "
          "take it off scripts/tidy_long_functions.txt", file=sys.stderr)
if findings:
    print(f"tidy: {len(findings)} findings", file=sys.stderr)
    sys.exit(1)
if status != 0:
    for log in sorted(out.glob("*.log")):
        sys.stderr.write(log.read_text(errors="replace"))
    print(f"tidy: clang-tidy failed (status {status}) without a finding", file=sys.stderr)
    sys.exit(1)
print("tidy: no findings", file=sys.stderr)
PY
