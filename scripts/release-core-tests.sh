#!/usr/bin/env bash
# Builds the C++ core tests with optimisation (build/core-tests-release) and
# runs them with the given arguments: the long runs of the differential and
# conversion tests use it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

scripts/setup.sh test
scripts/ensure-debian-packages.sh libgtest-dev
export PATH="$root/.venv/bin:$PATH"
cmake -S . -B build/core-tests-release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/core-tests-release --target core_tests >/dev/null
exec build/core-tests-release/tests/core/core_tests "$@"
