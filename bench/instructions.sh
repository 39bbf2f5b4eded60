#!/usr/bin/env bash
# Counts the instructions main_func executes per byte of input, and those
# of the package's reading session on one thread, with
# valgrind's cachegrind: a figure that, unlike a time, does not depend on
# how busy the machine is. bench/instructions.sh [RECORDS [SHAPE]] (default
# 200000 records of the benchmark's generated input; SHAPE is how its reals
# are written: short, g, f, e, repr or e18, as benchmark.SHAPES lists).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

records="${1:-200000}"
shape="${2:-short}"
scripts/ensure-debian-packages.sh valgrind
[ -x .venv/bin/cmake ] || scripts/setup.sh test
export PATH="$root/.venv/bin:$PATH"
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DBRELVAN_BENCH=ON >/dev/null
cmake --build build/bench --target brelvan_bench >/dev/null
input="$(.venv/bin/python -c "
import sys; sys.path.insert(0, 'bench')
import benchmark
path = benchmark.input_path($records, '$shape')
benchmark.DATA.mkdir(parents=True, exist_ok=True)
benchmark.generate(path, $records, shape='$shape')
print(path)")"

folder="$(mktemp -d)"
trap 'rm -rf "$folder"' EXIT
ln -s "$input" "$folder/hydro_input.txt"
(cd "$folder" && valgrind --tool=cachegrind --cache-sim=no --cachegrind-out-file="$folder/out" \
    "$root/build/bench/bench/brelvan_bench" scanner >/dev/null 2>"$folder/log")
bytes="$(stat -L -c %s "$input")"
report() {  # what was counted
    local instructions
    instructions="$(grep -E "I\s+refs:" "$folder/log" | tr -d ',' | awk '{print $NF}')"
    awk -v what="$1" -v i="$instructions" -v b="$bytes" -v r="$records" -v s="$shape" \
        'BEGIN { printf "%s on %d records of shape %s (%d bytes): %d instructions, %.0f per record, %.2f per byte\n", what, r, s, b, i, i / r, i / b }'
}
report main_func
# The package's reading session on one thread, as a stream, summing in order.
(cd "$folder" && valgrind --tool=cachegrind --cache-sim=no --cachegrind-out-file="$folder/out" \
    "$root/build/bench/bench/brelvan_bench" session >/dev/null 2>"$folder/log")
report "the reading session (one thread)"
