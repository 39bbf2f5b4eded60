#!/usr/bin/env bash
# Plants faults in the power formula and the sums one at a time, in a
# scratch copy (build/mutants), and reports which the fast tests catch.
# Exits non-zero when one survives. Not part of the test command.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
scripts/setup.sh test
export PATH="$root/.venv/bin:$PATH"  # the venv's cmake and ninja
exec .venv/bin/python scripts/mutants.py "$@"
