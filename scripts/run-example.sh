#!/usr/bin/env bash
# Sets up the package in .venv and runs the whole job on the bundled example
# (examples/hydro_input.txt) in a scratch folder, shows what it wrote, then
# the example's report and plot.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

scripts/setup.sh plot
scratch="$(mktemp -d "${TMPDIR:-/tmp}/brelvan-example.XXXXXX")"
cp examples/hydro_input.txt "$scratch/"
cd "$scratch"
brelvan="$root/.venv/bin/brelvan"

status=0
"$brelvan" || status=$?
echo "Ran brelvan in $scratch: exit status $status"
echo "--- hydro_output.txt"
cat hydro_output.txt 2>/dev/null && echo || echo "(not written)"
echo "--- hydro_calculator.log"
cat hydro_calculator.log 2>/dev/null || echo "(empty)"
echo "--- brelvan report hydro_input.txt --hours-per-record 1"
"$brelvan" report hydro_input.txt --hours-per-record 1
echo "--- brelvan plot hydro_input.txt -o power.png --hours-per-record 1"
"$brelvan" plot hydro_input.txt -o power.png --hours-per-record 1
echo "(the plot is $scratch/power.png)"
exit "$status"
