#!/usr/bin/env bash
# Format the C++ sources in place with the clang-format that the test
# requirements of pyproject.toml pin (installed into .venv), so that every
# machine formats alike.
#
#   bash scripts/format.sh          # rewrite the files that drift
#   bash scripts/format.sh --check  # change nothing; fail naming each drift (CI)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tool="$root/.venv/bin/clang-format"
[ -x "$tool" ] || bash "$root/scripts/setup.sh" --requirements-only
cd "$root"
mapfile -d '' -t files < <(find cpp \( -name '*.cpp' -o -name '*.hpp' \) -print0 | sort -z)
if [ "${1:-}" = "--check" ]; then
    echo "format: checking ${#files[@]} files with $("$tool" --version)" >&2
    exec "$tool" --dry-run --Werror "${files[@]}"
fi
exec "$tool" -i "${files[@]}"
