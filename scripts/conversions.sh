#!/usr/bin/env bash
# Judges the exact decimal conversions (Clinger's path and Eisel-Lemire)
# against the correctly rounded one on many random decimals of every shape:
# scripts/conversions.sh [CASES] (default 100 million; each case is three
# decimals). The test command runs 300,000.
set -euo pipefail
BRELVAN_CONVERSION_CASES="${1:-100000000}" \
    exec "$(dirname "${BASH_SOURCE[0]}")/release-core-tests.sh" \
    --gtest_filter='ExactConversions.RandomDecimalsOfEveryShape'
