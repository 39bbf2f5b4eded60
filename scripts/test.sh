#!/usr/bin/env bash
# Sets up what the project needs and runs every test: the C++ core tests
# through CTest (plain, then under AddressSanitizer and
# UndefinedBehaviorSanitizer) and the Python tests of the module with pytest.
# Exits non-zero on the first failure.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

echo "== Setting up .venv with the package and its test tools"
scripts/setup.sh test
scripts/ensure-gtest.sh
export PATH="$root/.venv/bin:$PATH"  # the venv's cmake and ninja
jobs="$(nproc)"

run_core_tests() {  # build dir, extra CMake flags for the C++ compiler
    local dir="$1" flags="$2"
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRELVAN_WERROR=ON \
        -DCMAKE_CXX_FLAGS="$flags" >/dev/null
    cmake --build "$dir" --parallel "$jobs"
    ctest --test-dir "$dir" --output-on-failure --parallel "$jobs"
}

echo "== C++ core tests"
run_core_tests build/core-tests ""

echo "== C++ core tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_core_tests build/core-tests-sanitized \
    "-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"

echo "== Python tests"
.venv/bin/python -m pytest -q
