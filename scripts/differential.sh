#!/usr/bin/env bash
# Runs the differential test of the scanner against stream extraction over
# many generated inputs: scripts/differential.sh [CASES [SEED]]
# (default a million cases from seed 1).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

scripts/setup.sh test
scripts/ensure-debian-packages.sh libgtest-dev
export PATH="$root/.venv/bin:$PATH"
cmake -S . -B build/core-tests-release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/core-tests-release --target core_tests >/dev/null
BRELVAN_DIFFERENTIAL_CASES="${1:-1000000}" BRELVAN_DIFFERENTIAL_SEED="${2:-1}" \
    build/core-tests-release/tests/core/core_tests --gtest_filter='Differential.*'
