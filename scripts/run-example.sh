#!/usr/bin/env bash
# Sets up the package in .venv and runs the whole job on the bundled example
# (examples/hydro_input.txt) in a scratch folder, shows what it wrote, then
# the example's report and plot.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

# Reinstalling takes a build; skip it when the installed package was built
# from exactly these sources (their hash is kept beside the venv).
sources_hash() {
    git ls-files -z -- CMakeLists.txt pyproject.toml core module python stubs cmake 2>/dev/null \
        | xargs -0 cat 2>/dev/null | sha256sum | cut -d' ' -f1
}
stamp=.venv/.brelvan-sources
if ! [ -x .venv/bin/brelvan ] || [ "$(cat "$stamp" 2>/dev/null)" != "$(sources_hash)" ] \
    || ! .venv/bin/python -c "import matplotlib, brelvan" 2>/dev/null; then
    scripts/setup.sh plot
    sources_hash >"$stamp"
fi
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
report=(report hydro_input.txt --hours-per-record 1 --start 2026-06-01T00:00 --per day --rated-power 800kW)
echo "--- brelvan ${report[*]}"
"$brelvan" "${report[@]}"
echo "--- brelvan check hydro_input.txt"
"$brelvan" check hydro_input.txt
echo "--- brelvan plot hydro_input.txt -o power.png --hours-per-record 1 --start 2026-06-01T00:00"
"$brelvan" plot hydro_input.txt -o power.png --hours-per-record 1 --start 2026-06-01T00:00
echo "--- brelvan plot hydro_input.txt -o duration.png --duration"
"$brelvan" plot hydro_input.txt -o duration.png --duration
echo "(the plots are $scratch/power.png and $scratch/duration.png)"
exit "$status"
