#!/usr/bin/env bash
# Runs the differential test of the scanner against stream extraction over
# many generated inputs: scripts/differential.sh [CASES [SEED]]
# (default a million cases from seed 1).
set -euo pipefail
BRELVAN_DIFFERENTIAL_CASES="${1:-1000000}" BRELVAN_DIFFERENTIAL_SEED="${2:-1}" \
    exec "$(dirname "${BASH_SOURCE[0]}")/release-core-tests.sh" --gtest_filter='Differential.*'
