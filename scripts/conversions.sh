#!/usr/bin/env bash
# Judges the exact decimal conversions (Clinger's path and Eisel-Lemire)
# against the correctly rounded one on many random decimals of every shape:
# scripts/conversions.sh [CASES] (default 100 million; each case is three
# decimals). The test command runs 300,000.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

scripts/setup.sh test
scripts/ensure-debian-packages.sh libgtest-dev
export PATH="$root/.venv/bin:$PATH"
cmake -S . -B build/core-tests-release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/core-tests-release --target core_tests >/dev/null
BRELVAN_CONVERSION_CASES="${1:-100000000}" \
    build/core-tests-release/tests/core/core_tests --gtest_filter='ExactConversions.RandomDecimalsOfEveryShape'
