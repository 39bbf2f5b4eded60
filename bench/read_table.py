"""Monthly periods of a logger's CSV against the time pyarrow takes to read the file alone.

    .venv/bin/python bench/read_table.py [FILE] [--millions N]

Writes FILE (default: a temporary one) with N million minute records (13: about 1 GB) when it
does not exist: a header, an agency column, times with their zone, and three measured columns.
Each figure is the shortest of a few runs, each in a fresh process (so that the peak resident
memory is its own): pyarrow's streaming reader over the columns brelvan reads, then
brelvan.periods(brelvan.read_table(...), "month").
"""

import argparse
import subprocess
import sys
import tempfile
from pathlib import Path

FIELDS = {
    "factor1": 999.7,
    "factor2": 9.81,
    "factor3": "flow",
    "factor4": "head",
    "factor5": 1.0,
    "efficiencyPercent1": "turbine_eff",
    "efficiencyPercent2": 96.5,
    "efficiencyPercent3": 98.7,
}

ENGINE = """
import resource, sys, time
import pyarrow as pa, pyarrow.csv as csv
begin = time.perf_counter()
types = {"timestamp": pa.timestamp("us", tz="UTC"), "flow": pa.float64(), "head": pa.float64(),
         "turbine_eff": pa.float64()}
reader = csv.open_csv(sys.argv[1], convert_options=csv.ConvertOptions(column_types=types,
                      include_columns=list(types)), read_options=csv.ReadOptions(block_size=2 << 20))
rows = sum(batch.num_rows for batch in reader)
print(time.perf_counter() - begin, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss, rows)
"""

BRELVAN = f"""
import resource, sys, time
import brelvan, pandas  # the frame's library loaded before the clock starts, as in a session
begin = time.perf_counter()
table = brelvan.read_table(sys.argv[1], time="timestamp", fields={FIELDS!r})
months = brelvan.periods(table, "month", hours_per_record="1min", tz="America/New_York")
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print(time.perf_counter() - begin, peak, int(months.records.sum()))
"""


def write(path: Path, millions: int) -> None:
    import numpy as np
    import pyarrow as pa
    import pyarrow.csv as csv

    rng = np.random.default_rng(2)
    count = 1_000_000
    schema = pa.schema(
        [
            ("agency", pa.string()),
            ("timestamp", pa.timestamp("s", tz="UTC")),
            ("flow", pa.float64()),
            ("head", pa.float64()),
            ("turbine_eff", pa.float64()),
        ]
    )
    start = np.datetime64("2020-01-01T00:00:00", "s")
    with csv.CSVWriter(str(path), schema) as writer:
        for block in range(millions):
            times = start + np.arange(block * count, (block + 1) * count) * np.timedelta64(60, "s")
            writer.write_table(
                pa.table(
                    {
                        "agency": pa.array(["USGS"] * count),
                        "timestamp": pa.array(times).cast(pa.timestamp("s", tz="UTC")),
                        "flow": rng.uniform(0.5, 40, count) * 10.0 ** rng.integers(-3, 4, count),
                        "head": rng.uniform(10, 30, count),
                        "turbine_eff": rng.uniform(80, 95, count),
                    }
                ),
            )


def best(code: str, path: Path, runs: int) -> tuple[float, int, int]:
    results = []
    for _ in range(runs):
        done = subprocess.run(
            [sys.executable, "-c", code, str(path)], capture_output=True, text=True, check=True
        )
        seconds, peak, rows = done.stdout.split()
        results.append((float(seconds), int(peak), int(rows)))
    return min(results)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("file", nargs="?")
    parser.add_argument("--millions", type=int, default=13)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        path = Path(args.file) if args.file else Path(folder) / "logger.csv"
        if not path.exists():
            write(path, args.millions)
        size = path.stat().st_size
        engine = best(ENGINE, path, args.runs)
        ours = best(BRELVAN, path, args.runs)
    assert engine[2] == ours[2], (engine, ours)
    print(f"{size / 1e9:.2f} GB, {engine[2]:,} records")
    print(f"pyarrow reads the columns:  {engine[0]:.2f} s, peak {engine[1] / 1024:.0f} MiB")
    print(f"brelvan monthly periods:    {ours[0]:.2f} s, peak {ours[1] / 1024:.0f} MiB")
    print(f"ratio: {ours[0] / engine[0]:.2f}")


if __name__ == "__main__":
    main()
