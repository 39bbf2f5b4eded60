#!/usr/bin/env bash
# Sets up what the project needs and runs every test: the lint and format
# checks (ruff, clang-format), the check that the core's includes only go
# down its layers (scripts/check-layers.py), the C++ core tests through CTest (plain, then
# under AddressSanitizer and UndefinedBehaviorSanitizer, the worker threads' under
# ThreadSanitizer), the differential
# test over a million inputs on each of the reader's paths, a short libFuzzer
# run of the scanner against stream extraction, the core on the other
# platforms' toolchains (scripts/platforms.sh), the Python tests of the
# module, the package, the command and the README's examples with pytest
# (among them the README's first command on a fresh clone, and the commands
# in a fresh venv with the base install alone), and a manylinux wheel
# installed and run in a fresh venv.
# Exits non-zero on the first failure. FUZZ_SECONDS sets the fuzzing time
# of each of the reader's two paths.
#
# scripts/test.sh --quick runs only the checks of form and layers, the C++
# core tests and the Python tests but the fresh clone's, on this processor's
# path: a couple of minutes once set up, for the loop of a change; CI runs
# everything.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
quick=""
if [ "${1:-}" = "--quick" ]; then
    quick=1
elif [ $# -gt 0 ]; then
    echo "usage: scripts/test.sh [--quick]" >&2
    exit 2
fi

echo "== Setting up .venv with the package and its test tools"
scripts/setup.sh test plot platforms dask
scripts/ensure-debian-packages.sh libgtest-dev clang-14 libfuzzer-14-dev
export PATH="$root/.venv/bin:$PATH"  # the venv's cmake, ninja, ruff and clang-format
jobs="$(nproc)"

run_core_tests() {  # build dir, extra CMake flags for the C++ compiler
    local dir="$1" flags="$2"
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRELVAN_WERROR=ON \
        -DCMAKE_CXX_FLAGS="$flags" >/dev/null
    cmake --build "$dir" --parallel "$jobs"
    ctest --test-dir "$dir" --output-on-failure --parallel "$jobs"
}

echo "== Lint and format checks, and the core's layers"
ruff check .
ruff format --check .
git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format --dry-run --Werror
.venv/bin/python scripts/check-layers.py

echo "== C++ core tests"
run_core_tests build/core-tests ""

if [ -n "$quick" ]; then
    echo "== Python tests (without the newcomer's fresh clone and venvs)"
    BRELVAN_QUICK=1 .venv/bin/python -m pytest -q
    exit 0
fi

echo "== The differential test over a million generated inputs, on each path"
scripts/differential.sh 1000000 1
BRELVAN_DISABLE_SSSE3=1 scripts/differential.sh 1000000 2

echo "== C++ core tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_core_tests build/core-tests-sanitized \
    "-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"

echo "== The worker threads' core tests under ThreadSanitizer"
cmake -S . -B build/core-tests-threads -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRELVAN_WERROR=ON \
    -DCMAKE_CXX_FLAGS="-fsanitize=thread" >/dev/null
cmake --build build/core-tests-threads --parallel "$jobs"
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build/core-tests-threads --output-on-failure --parallel "$jobs" \
    -R "ParallelRecords|ReadingSession|ThreadsRead"

echo "== Fuzzing the scanner against stream extraction for ${FUZZ_SECONDS:=20} s, on each path"
cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBUILD_TESTING=OFF -DBRELVAN_FUZZ=ON -DBRELVAN_WERROR=ON \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all" >/dev/null
cmake --build build/fuzz --parallel "$jobs"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
# The reader's own path on this processor, then the baseline one (which
# other processors run) with SSSE3 turned off.
for disable_ssse3 in "" 1; do
    rm -rf "$scratch/corpus"
    mkdir "$scratch/corpus"
    if ! BRELVAN_DISABLE_SSSE3="$disable_ssse3" build/fuzz/tests/fuzz/scanner_fuzz \
        -max_total_time="$FUZZ_SECONDS" -dict=tests/fuzz/tokens.dict -artifact_prefix="$scratch/" \
        "$scratch/corpus" tests/fuzz/seeds >"$scratch/fuzz.log" 2>&1; then
        tail -n 40 "$scratch/fuzz.log"
        echo "Fuzzing failed (BRELVAN_DISABLE_SSSE3=$disable_ssse3); the input that shows it is in the log above." >&2
        exit 1
    fi
    grep -E "^Done" "$scratch/fuzz.log"
done

echo "== The core on other platforms' toolchains"
scripts/platforms.sh

echo "== Python tests"
.venv/bin/python -m pytest -q

echo "== Wheel in a fresh venv"
scripts/wheel-smoke.sh
