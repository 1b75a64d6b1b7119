#!/usr/bin/env bash
# Build the modules with AddressSanitizer + UndefinedBehaviorSanitizer and run
# the test suite and a bounded fuzz run under them; then a leak probe.
#
#   bash scripts/sanitize.sh                 # build, tests, 2000 fuzz cases, leak probe
#   FUZZ_COUNT=20000 FUZZ_SEEDS="1 2 3" bash scripts/sanitize.sh
#   PYTHON=/path/to/python bash scripts/sanitize.sh   # an interpreter other than .venv's
#
# The instrumented modules go to build/asan/pkg/zemlo (with copies of the
# package's Python files), never into src/, so the normal build is untouched.
# Runtime settings (the interpreter itself is not instrumented):
#   LD_PRELOAD   libasan first (it must come before every other library),
#                and libstdc++ beside it: the interpreter does not link
#                libstdc++, so without the preload ASan's interceptors
#                resolve the C++ runtime too late and C++ exceptions thrown
#                across the modules abort.
#   ASAN_OPTIONS detect_leaks=0 for the tests and the fuzz run (the
#                interpreter keeps its own objects to the end); the leak
#                probe runs LeakSanitizer separately.
#   PYTHONMALLOC=malloc so that ASan sees every Python allocation.
#   The fuzz runner's address-space cap is lifted (--mem-gb 0): ASan reserves
#   terabytes of shadow memory and fails at once under a cap.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
if [ -z "${PYTHON:-}" ]; then
    bash "$root/scripts/setup.sh"
    PYTHON="$root/.venv/bin/python"
fi
"$PYTHON" -c "import nanobind" 2>/dev/null || "$PYTHON" -m pip install -q "nanobind>=3.1,<4"
out="$root/build/asan"
pkg="$out/pkg/zemlo"
mkdir -p "$pkg"
cmake -S "$root" -B "$out/build" -DPython_EXECUTABLE="$PYTHON" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEMLO_SANITIZE=ON -DZEMLO_MODULE_DIR="$pkg" >/dev/null
cmake --build "$out/build" -j "$(nproc 2>/dev/null || echo 2)"
cp "$root"/src/zemlo/*.py "$pkg/"

cxx=$(grep -m1 '^CMAKE_CXX_COMPILER:' "$out/build/CMakeCache.txt" | cut -d= -f2)
export LD_PRELOAD="$("$cxx" -print-file-name=libasan.so) $("$cxx" -print-file-name=libstdc++.so)"
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:strict_init_order=1:detect_stack_use_after_return=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export PYTHONMALLOC=malloc
export PYTHONPATH="$out/pkg"
export ZEMLO_FUZZ_MEM_GB=0 ZEMLO_FUZZ_CASE_TIMEOUT=120

echo "== test suite under the sanitizers"
# The process-size test is left out: ASan's own bookkeeping grows the
# process; it runs in the normal build.
"$PYTHON" -m pytest -q -p no:cacheprovider tests --deselect \
    tests/test_memory.py::test_ten_thousand_generations_keep_the_process_size_flat

echo "== fuzz run under the sanitizers"
for seed in ${FUZZ_SEEDS:-1}; do
    "$PYTHON" tests/fuzz_runner.py --seed "$seed" --count "${FUZZ_COUNT:-2000}" --mem-gb 0 \
        --timeout 120 | tail -n 40
done

echo "== leak probe: LeakSanitizer after 10 and after 2000 generations"
# What the import and the first generation create is kept to the end of the
# process; a leak per generation shows as a report that grows with the count.
for n in 10 2000; do
    report=$(ASAN_OPTIONS="detect_leaks=1:exitcode=0" "$PYTHON" tests/leak_probe.py "$n" 2>&1 |
             grep -E '^SUMMARY: AddressSanitizer' || true)
    echo "$n generations: ${report:-no leaks reported}"
done
