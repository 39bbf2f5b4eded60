#!/usr/bin/env bash
# Builds the package (with numpy and pandas to compare against) and the
# benchmark helpers, then runs bench/benchmark.py; arguments go to it
# (for instance --records 200000). Inputs are cached in build/bench-data.
# --killed instead runs brelvan.dask's worker-kill loop 100 times a function.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

scripts/setup.sh test bench dask
export PATH="$root/.venv/bin:$PATH"
if [[ "${1:-}" == "--killed" ]]; then
    BRELVAN_KILLED_RUNS=100 exec .venv/bin/python -m pytest -q -p no:cacheprovider \
        tests/python/brelvan/test_dask.py -k worker_killed
fi
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DBRELVAN_BENCH=ON >/dev/null
cmake --build build/bench --target brelvan_bench brelvan_threads >/dev/null
exec .venv/bin/python bench/benchmark.py "$@"
