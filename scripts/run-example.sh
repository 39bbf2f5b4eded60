#!/usr/bin/env bash
# Sets up the package in .venv and runs the whole job on the bundled example
# (examples/hydro_input.txt) in a scratch folder, then shows what it wrote.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

scripts/setup.sh
scratch="$(mktemp -d "${TMPDIR:-/tmp}/brelvan-example.XXXXXX")"
cp examples/hydro_input.txt "$scratch/"
cd "$scratch"

status=0
"$root/.venv/bin/brelvan" || status=$?
echo "Ran brelvan in $scratch: exit status $status"
echo "--- hydro_output.txt"
cat hydro_output.txt 2>/dev/null && echo || echo "(not written)"
echo "--- hydro_calculator.log"
cat hydro_calculator.log 2>/dev/null || echo "(empty)"
exit "$status"
