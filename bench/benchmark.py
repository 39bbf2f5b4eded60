"""Times Brelvan.main_func and brelvan.read against other ways of doing the same job.

Run it through bench/run.sh, which builds what it needs. It generates a
deterministic input of N records, then prints, with medians of several runs:
main_func against the stream-extraction reader doing the same job (the
oracle), a bare std::from_chars pass over the file (the floor),
brelvan.read with brelvan.power and brelvan.average, and the readers a
Python user has (numpy.loadtxt, pandas.read_csv with its C and pyarrow
engines, pyarrow.csv, polars), each computing the same average; throughput
in MB/s, the ratios and the goals; whether the averages agree and
main_func's files match the oracle's byte for byte; and the peak resident
memory of main_func, brelvan.read, brelvan.iter_read and brelvan.summarize
on a small and on a 1 GB input; the package's other ways in: strict
reading, summarize, read_frame, brelvan check and a gzip-compressed input;
and the command's report, report --csv and plot on both inputs, with their
time and peak memory. With --every-shape it only compares main_func,
brelvan.read and the fastest peer on each shape of input (SHAPES).
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import textwrap
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
DATA = ROOT / "build" / "bench-data"
HELPER = ROOT / "build" / "bench" / "bench" / "brelvan_bench"


# How the generated input's reals are written: the benchmark's own short
# decimals, and the ways people's tools write numbers.
SHAPES = {
    "short": None,  # 3 to 7 digits, as the default input has always had
    "g": "{:g}",  # C++ streams' and printf's %g
    "f": "{:f}",  # printf's %f
    "e": "{:.6e}",  # printf's %e
    "repr": "{!r}",  # Python's repr, pandas' to_csv: the shortest round trip
    "e18": "{:.18e}",  # numpy.savetxt's default
}


def input_path(records, shape="short"):
    return DATA / (f"input-{records}.txt" if shape == "short" else f"input-{records}-{shape}.txt")


def generate(path, records, seed=2026, shape="short"):
    """N records of plausible plant readings, about 64 bytes each in the short shape."""
    if path.exists():
        return
    rng = random.Random(seed)
    real = SHAPES[shape]
    tmp = path.with_suffix(".partial")
    with open(tmp, "w") as out:
        chunk = []
        for i in range(records):
            if real is None:
                chunk.append(
                    f"{rng.uniform(997.0, 1000.0):.3f} 9.80665 {rng.uniform(0.5, 40.0):.4f} "
                    f"{rng.uniform(5.0, 300.0):.3f} {rng.uniform(0.9, 1.0):.4f} "
                    f"{rng.uniform(80.0, 95.0):.2f} {rng.uniform(94.0, 98.5):.2f} "
                    f"{rng.uniform(98.0, 99.6):.2f} {i % 8760}\n"
                )
            else:
                values = (
                    rng.uniform(997.0, 1000.0), 9.80665, rng.uniform(0.5, 40.0), rng.uniform(5.0, 300.0),
                    rng.uniform(0.9, 1.0), rng.uniform(80.0, 95.0), rng.uniform(94.0, 98.5),
                    rng.uniform(98.0, 99.6),
                )  # fmt: skip
                chunk.append(" ".join(real.format(v) for v in values) + f" {i % 8760}\n")
            if len(chunk) == 10000:
                out.write("".join(chunk))
                chunk.clear()
        out.write("".join(chunk))
    tmp.rename(path)


def scaled_copy(source, path, target_bytes):
    """source repeated until the file is at least target_bytes long."""
    if path.exists():
        return
    tmp = path.with_suffix(".partial")
    with open(tmp, "wb") as out:
        while out.tell() < target_bytes:
            with open(source, "rb") as chunk:
                shutil.copyfileobj(chunk, out, 1 << 24)
    tmp.rename(path)


def folder_with(data, name):
    """A clean folder whose hydro_input.txt is data."""
    folder = DATA / "runs" / name
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    (folder / "hydro_input.txt").symlink_to(data)
    return folder


def time_helper(mode, folder):
    run = subprocess.run([str(HELPER), mode], cwd=folder, capture_output=True, text=True, check=True)
    return float(run.stdout)


def time_main_func(folder):
    code = (
        "import time, Brelvan\n"
        "start = time.perf_counter(); status = Brelvan.main_func()\n"
        "print(time.perf_counter() - start); raise SystemExit(status)\n"
    )
    run = subprocess.run([sys.executable, "-c", code], cwd=folder, capture_output=True, text=True, check=True)
    return float(run.stdout)


def power_mean(columns):
    f1, f2, f3, f4, f5, e1, e2, e3 = (columns[:, i] for i in range(8))
    return float((((((f1 * f2) * f3) * f4) * f5) * (((e1 * e2) * e3) / 1000000)).mean())


def time_brelvan(path, threads=None, job="read"):
    """brelvan.read, power and average (or, for job "summarize", brelvan.summarize) in a fresh
    interpreter, as a user runs them, with BRELVAN_THREADS set to threads when given."""
    work = {
        "read": "records = brelvan.read(sys.argv[1])\n"
        "watts = brelvan.power(records)\n"
        "mean = brelvan.average(records)\n",
        "summarize": "mean = brelvan.summarize(sys.argv[1]).average\n",
    }[job]
    code = (
        "import sys, time, brelvan\n"
        "start = time.perf_counter()\n" + work + "print(time.perf_counter() - start, mean.hex())\n"
    )
    env = dict(os.environ, **({"BRELVAN_THREADS": str(threads)} if threads else {}))
    run = subprocess.run(
        [sys.executable, "-c", code, str(path)], capture_output=True, text=True, check=True, env=env
    )
    seconds, mean = run.stdout.split()
    return float(seconds), float.fromhex(mean)


def timed(read):
    """A peer: read gives a 2-D table of the nine columns; the average is computed from it."""

    def measure(path):
        start = time.perf_counter()
        result = power_mean(read(path))
        return time.perf_counter() - start, result

    return measure


def numpy_loadtxt(path):
    import numpy

    return numpy.loadtxt(path)


def pandas_c(sep):
    def read(path):
        import pandas

        return pandas.read_csv(path, sep=sep, header=None, engine="c").to_numpy(dtype="float64")

    return read


def pandas_pyarrow(path):
    import pandas

    return pandas.read_csv(path, sep=" ", header=None, engine="pyarrow").to_numpy(dtype="float64")


def pyarrow_csv(path):
    import numpy
    from pyarrow import csv

    table = csv.read_csv(
        path,
        read_options=csv.ReadOptions(autogenerate_column_names=True),
        parse_options=csv.ParseOptions(delimiter=" "),
    )
    return numpy.column_stack([column.to_numpy().astype("float64") for column in table.columns])


def polars_csv(path):
    import polars

    return polars.read_csv(path, separator=" ", has_header=False).to_numpy().astype("float64")


WHITESPACE_PANDAS = r'pandas.read_csv(sep=r"\s+")'  # the one that reads the same whitespace grammar

# The readers a Python user would otherwise use. All but the first two need
# the single-space layout that the generated input has.
PEERS = {
    "numpy.loadtxt": timed(numpy_loadtxt),
    WHITESPACE_PANDAS: timed(pandas_c(r"\s+")),
    'pandas.read_csv(sep=" ")': timed(pandas_c(" ")),
    'pandas.read_csv(engine="pyarrow")': timed(pandas_pyarrow),
    "pyarrow.csv.read_csv": timed(pyarrow_csv),
    "polars.read_csv": timed(polars_csv),
}


def compressed_copy(source, path):
    """source compressed with gzip at its default level, once."""
    if path.exists():
        return
    import gzip

    tmp = path.with_suffix(".partial")
    with open(source, "rb") as plain, gzip.open(tmp, "wb") as packed:
        shutil.copyfileobj(plain, packed, 1 << 24)
    tmp.rename(path)


# The package's other ways in, each timed in a fresh interpreter around the
# call alone: what the call runs, on the path given as sys.argv[1].
PACKAGE_JOBS = {
    "brelvan.read": "brelvan.read(path)",
    "brelvan.read(layout='stream')": "brelvan.read(path, layout='stream')",
    "brelvan.summarize": "brelvan.summarize(path)",
    "brelvan.read_frame": "import pandas\nbrelvan.read_frame(path)",
    "brelvan.periods per month": (
        "import pandas, warnings\nwarnings.simplefilter('ignore')\n"
        "brelvan.periods(path, 'month', hours_per_record='1s', start='2026-01-01', tz='Europe/Zurich')"
    ),
    "brelvan check": (
        "import contextlib, io, brelvan.cli\n"
        "with contextlib.redirect_stdout(io.StringIO()): brelvan.cli.main(['check', path])"
    ),
    "gzip alone (1 MiB blocks into nothing)": (
        "import gzip\nblock = bytearray(1 << 20)\n"
        "with gzip.open(path) as f:\n    while f.readinto(block): pass"
    ),
    "brelvan.read of the .gz": "brelvan.read(path)",
    "brelvan.summarize of the .gz": "brelvan.summarize(path)",
}


def time_package_job(job, path):
    setup, _, call = PACKAGE_JOBS[job].rpartition("\n")
    code = (
        f"import sys, time, brelvan\npath = sys.argv[1]\n{setup}\n"
        f"start = time.perf_counter()\n{call}\nprint(time.perf_counter() - start)\n"
    )
    if call.startswith(" "):  # a block: time all of it
        code = (
            f"import sys, time, brelvan\npath = sys.argv[1]\nstart = time.perf_counter()\n"
            f"{PACKAGE_JOBS[job]}\nprint(time.perf_counter() - start)\n"
        )
    run = subprocess.run([sys.executable, "-c", code, str(path)], capture_output=True, text=True, check=True)
    return float(run.stdout)


def package_timings(path, runs):
    """Median seconds of each package job, the jobs taking turns run after run."""
    gz = path.with_suffix(".txt.gz")
    compressed_copy(path, gz)
    rounds = [
        {job: time_package_job(job, gz if "gz" in job or "gzip" in job else path) for job in PACKAGE_JOBS}
        for _ in range(runs)
    ]
    return {job: statistics.median(r[job] for r in rounds) for job in PACKAGE_JOBS}, gz


def print_package_timings(timings, size_mb, gz):
    print(f"\n{'the package':<40}{'median s':>10}{'MB/s':>9}")
    for job, seconds in timings.items():
        print(f"{job:<40}{seconds:>10.3f}{size_mb / seconds:>9.0f}")
    read = timings["brelvan.read"]
    print(
        f"reading by lines (the default) runs at {timings["brelvan.read(layout='stream')"] / read:.2f}x the "
        "stream read's speed (goal at least 0.95x; --layouts compares them on every shape)"
    )
    print(f"read_frame takes {timings['brelvan.read_frame'] / read:.2f}x read's time (goal at most 1.3x)")
    print(
        f"periods per month take {timings['brelvan.periods per month'] / timings['brelvan.summarize']:.2f}x "
        "summarize's time (goal at most 1.3x)"
    )
    print(f"brelvan check reads {size_mb / timings['brelvan check']:.0f} MB/s of a valid file (goal 500)")
    alone = timings["gzip alone (1 MiB blocks into nothing)"]
    print(
        f"the .gz ({gz.stat().st_size / 1e6:.1f} MB) reads in "
        f"{timings['brelvan.read of the .gz'] / alone:.2f}x "
        f"the time of decompressing it alone (goal at most 1.3x); summarize takes "
        f"{timings['brelvan.summarize of the .gz'] / alone:.2f}x"
    )


def time_command(args, folder):
    """The brelvan command run in process in a fresh interpreter: its seconds and peak memory (KiB)."""
    code = (
        "import contextlib, io, sys, time\nfrom brelvan import cli\n"
        "start = time.perf_counter()\n"
        "with contextlib.redirect_stdout(io.StringIO()): status = cli.main(sys.argv[1:])\n"
        "seconds = time.perf_counter() - start\n"
        "peak = next(l.split()[1] for l in open('/proc/self/status') if l.startswith('VmHWM'))\n"
        "print(seconds, peak, status, file=sys.stderr)\n"
    )
    run = subprocess.run(
        [sys.executable, "-c", code, *args], cwd=folder, capture_output=True, text=True, check=True
    )
    seconds, peak, status = run.stderr.split()[-3:]
    if status != "0":
        raise RuntimeError(f"brelvan {' '.join(args)} failed: {run.stderr}")
    return float(seconds), int(peak)


def command_timings(inputs, baseline_kib):
    """report, report --csv and plot on each input: time, peak memory above the interpreter, and
    the CSV's rate."""
    print(f"\n{'the command':<44}{'s':>8}{'MiB above':>11}")
    for label, path in inputs:
        folder = folder_with(path, f"command-{label}")
        jobs = {
            "report": ["report", str(path), "--hours-per-record", "1"],
            "report --csv": ["report", str(path), "--csv", "out.csv"],
            "plot": ["plot", str(path), "-o", "power.png"],
            "plot --duration": ["plot", str(path), "-o", "duration.png", "--duration"],
        }
        for name, args in jobs.items():
            seconds, peak = time_command(args, folder)
            extra = ""
            if name == "report --csv":
                size = (folder / "out.csv").stat().st_size
                extra = f"  {size / 1e6:.0f} MB of CSV at {size / 1e6 / seconds:.0f} MB/s (goal 150)"
                (folder / "out.csv").unlink()
            above = (peak - baseline_kib) / 1024
            print(f"{name + ' on the ' + label + ' input':<44}{seconds:>8.2f}{above:>11.1f}{extra}")
    print("(goals: memory under 64 MiB above the interpreter; a plot of 5 million records under 3 s)")


def logged_message(folder):
    return (folder / "hydro_calculator.log").read_text().splitlines()[1]


def same_files(first, second):
    return (first / "hydro_output.txt").read_bytes() == (second / "hydro_output.txt").read_bytes() and (
        logged_message(first) == logged_message(second)
    )


# What each memory measurement runs after importing Brelvan and brelvan.
MEMORY_JOBS = {
    "nothing": "",
    "brelvan.cli": "import brelvan.cli",
    "main_func": "Brelvan.main_func()",
    "brelvan.read": "records = brelvan.read('hydro_input.txt')",
    "brelvan.iter_read": "for chunk in brelvan.iter_read('hydro_input.txt'): pass",
    "brelvan.summarize": "brelvan.summarize('hydro_input.txt')",
    "brelvan.summarize, 2 threads": "brelvan.summarize('hydro_input.txt', threads=2)",
    "brelvan.iter_read, 100,000 per chunk": (
        "for chunk in brelvan.iter_read('hydro_input.txt', records_per_chunk=100_000): pass"
    ),
}


def peak_memory_kib(folder, job):
    # VmHWM, not ru_maxrss: the latter carries the parent's peak over exec.
    code = (
        "import Brelvan, brelvan\n"
        + MEMORY_JOBS[job]
        + "\nprint(next(l.split()[1] for l in open('/proc/self/status') if l.startswith('VmHWM')))\n"
    )
    run = subprocess.run([sys.executable, "-c", code], cwd=folder, capture_output=True, text=True, check=True)
    return int(run.stdout)


def count_records(path):
    import brelvan

    return sum(len(chunk) for chunk in brelvan.iter_read(path))


# The peers that read the generated single-space layout fastest.
FAST_PEERS = (
    'pandas.read_csv(sep=" ")',
    'pandas.read_csv(engine="pyarrow")',
    "pyarrow.csv.read_csv",
    "polars.read_csv",
)


def available_peers(small):
    """The fast peers whose libraries are installed, each called once on a small file: the first
    call of each imports its library, which is no part of a read's time."""
    peers = []
    for name in FAST_PEERS:
        try:
            PEERS[name](small)
        except ImportError:
            continue
        peers.append(name)
    return peers


def shape_row(shape, records, runs, library_runs, baseline_kib, peers):
    """main_func, brelvan.read + power + average and the fastest peer on one shape of input.

    The runs take turns, one of each in a round, so that a busy spell of the machine slows all
    of them rather than one. Prints medians, and ratios of medians and of the fastest runs: the
    machine's load only ever adds time, so the fastest runs show each reader's own cost."""
    path = input_path(records, shape)
    generate(path, records, shape=shape)
    job, oracle = folder_with(path, f"shape-{shape}"), folder_with(path, f"shape-{shape}-oracle")
    time_helper("oracle", oracle)
    times = {name: [] for name in ("main_func", "brelvan", *peers)}
    for round in range(runs):
        times["main_func"].append(time_main_func(job))
        times["brelvan"].append(time_brelvan(path)[0])
        for name in peers if round < library_runs else ():
            times[name].append(PEERS[name](path)[0])
    median = {name: statistics.median(seconds) for name, seconds in times.items()}
    fastest_run = {name: min(seconds) for name, seconds in times.items()}
    fastest = min(peers, key=median.get)
    quickest = min(peers, key=fastest_run.get)
    above = (peak_memory_kib(job, "main_func") - baseline_kib) / 1024
    print(
        f"{shape:<6}{path.stat().st_size / 1e6:>8.1f}{median['main_func']:>11.3f}{median['brelvan']:>10.3f}"
        f"{median[fastest]:>9.3f}{median[fastest] / median['main_func']:>8.2f}x"
        f"{median[fastest] / median['brelvan']:>8.2f}x"
        f"{fastest_run[quickest] / fastest_run['main_func']:>8.2f}x"
        f"{fastest_run[quickest] / fastest_run['brelvan']:>8.2f}x{above:>9.1f}"
        f"  {'yes' if same_files(job, oracle) else 'NO'}  {fastest}"
    )


def time_read(path, layout):
    """brelvan.read alone, in the given layout, in a fresh interpreter."""
    code = (
        "import sys, time, brelvan\n"
        "start = time.perf_counter()\n"
        "brelvan.read(sys.argv[1], layout=sys.argv[2])\n"
        "print(time.perf_counter() - start)\n"
    )
    run = subprocess.run(
        [sys.executable, "-c", code, str(path), layout], capture_output=True, text=True, check=True
    )
    return float(run.stdout)


def flagged_copy(source, path):
    """source with every record's fifth factor 0: each record is flagged by brelvan check."""
    if path.exists():
        return
    tmp = path.with_suffix(".partial")
    with open(source) as plain, open(tmp, "w") as out:
        for line in plain:
            fields = line.split()
            fields[4] = "0"
            out.write(" ".join(fields) + "\n")
    tmp.rename(path)


def time_check(path):
    code = (
        "import contextlib, io, sys, time, brelvan.cli\n"
        "start = time.perf_counter()\n"
        "with contextlib.redirect_stdout(io.StringIO()): brelvan.cli.main(['check', sys.argv[1]])\n"
        "print(time.perf_counter() - start)\n"
    )
    run = subprocess.run([sys.executable, "-c", code, str(path)], capture_output=True, text=True, check=True)
    return float(run.stdout)


def interrupt_delay(path, rounds=5):
    """Seconds from SIGINT to the end of brelvan.read on a file by name, at the fastest and slowest of
    several tries: the reader checks for signals between blocks."""
    import signal

    code = "import sys, brelvan\nprint('go', flush=True)\nbrelvan.read(sys.argv[1], layout='stream')\n"
    delays = []
    for _ in range(rounds):
        process = subprocess.Popen(
            [sys.executable, "-c", code, str(path)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL
        )
        process.stdout.readline()
        time.sleep(0.15)
        sent = time.perf_counter()
        process.send_signal(signal.SIGINT)
        process.wait()
        delays.append(time.perf_counter() - sent)
    return min(delays), max(delays)


BESIDE_BUSY_THREAD = """
import sys, threading, time, brelvan
def timed():
    started = time.perf_counter()
    brelvan.summarize(sys.argv[1], threads=1)
    return time.perf_counter() - started
timed()
alone = min(timed() for _ in range(3))
done = threading.Event()
def spin():
    while not done.is_set():
        pass
spinner = threading.Thread(target=spin)
spinner.start()
beside = min(timed() for _ in range(3))
done.set()
spinner.join()
print(alone, beside)
"""


def beside_busy_thread(path):
    """Seconds of brelvan.summarize on 1 thread alone, and with a Python thread busy beside it,
    which holds the GIL whenever the reader asks for it, until its switch interval runs out."""
    run = subprocess.run(
        [sys.executable, "-c", BESIDE_BUSY_THREAD, str(path)], capture_output=True, text=True, check=True
    )
    alone, beside = map(float, run.stdout.split())
    return alone, beside


def layouts(records, runs):
    """Reading by lines against reading as a stream, on every shape: the best of runs of each, in
    turns; brelvan check on a file whose every record is flagged; how soon Ctrl-C stops a read; and
    summarize beside a busy Python thread."""
    print(f"{records} records of each shape; best of {runs} runs, in turns")
    print(f"{'shape':<6}{'MB':>8}{'lines s':>10}{'stream s':>10}{'lines/stream speed':>20}")
    for shape in SHAPES:
        path = input_path(records, shape)
        generate(path, records, shape=shape)
        times = {"lines": [], "stream": []}
        for _ in range(runs):
            for layout in times:
                times[layout].append(time_read(path, layout))
        best = {layout: min(seconds) for layout, seconds in times.items()}
        print(
            f"{shape:<6}{path.stat().st_size / 1e6:>8.1f}{best['lines']:>10.3f}{best['stream']:>10.3f}"
            f"{best['stream'] / best['lines']:>19.2f}x"
        )
    print("(goal: reading by lines at least 0.95x the stream read's speed on every shape)")
    path = input_path(records)
    flagged = DATA / f"input-{records}-flagged.txt"
    flagged_copy(path, flagged)
    seconds = min(time_check(flagged) for _ in range(runs))
    size_mb = flagged.stat().st_size / 1e6
    print(f"brelvan check, every record flagged: {size_mb / seconds:.0f} MB/s (goal at least 500)")
    five_million = DATA / "input-5M.txt"
    scaled_copy(path, five_million, 5 * path.stat().st_size)
    plotted = min(time_command(["plot", str(five_million), "-o", "plot.png"], DATA)[0] for _ in range(3))
    print(f"brelvan plot of 5,000,000 records: {plotted:.2f} s (goal under 3 s)")
    large = DATA / "input-1GB.txt"
    scaled_copy(path, large, int(1e9))
    fastest, slowest = interrupt_delay(large)
    print(f"Ctrl-C stops brelvan.read by name in {fastest:.3f} to {slowest:.3f} s (goal 0.1 to 0.2 s)")
    alone, beside = beside_busy_thread(path)
    print(
        f"brelvan.summarize on 1 thread: {alone:.3f} s alone, {beside:.3f} s with a busy Python thread "
        f"beside it ({beside / alone:.2f}x)"
    )


def every_shape(records, runs, library_runs):
    small = DATA / "input-small.txt"
    generate(small, 1000)
    baseline = peak_memory_kib(folder_with(small, "baseline"), "nothing")
    peers = available_peers(small)
    print(f"{records} records of each shape; medians of {runs} runs ({library_runs} of each peer), in turns")
    print(
        f"{'':<14}{'median seconds':^30}{'medians':^18}{'fastest runs':^18}"
        f"\n{'shape':<6}{'MB':>8}{'main_func':>11}{'brelvan':>10}{'peer':>9}{'ratio':>9}{'ratio':>9}"
        f"{'ratio':>9}{'ratio':>9}{'MiB':>9}  same  fastest peer"
    )
    for shape in SHAPES:
        shape_row(shape, records, runs, library_runs, baseline, peers)
    print(
        "(brelvan: read + power + average; ratio: the fastest peer's time over main_func's, then over "
        "brelvan's, goals 2x and 1.5x, from the medians and from each one's fastest run; MiB: "
        "main_func's peak above the interpreter, goal 2; same: main_func's files identical to the "
        "oracle's)"
    )


def thread_scaling(records, runs):
    """summarize and read + power + average on 1 and 2 threads, best of runs, beside the fastest
    peer (with all its threads) in the same rounds, on each shape."""
    small = DATA / "input-small.txt"
    generate(small, 1000)
    peers = available_peers(small)
    baseline = peak_memory_kib(folder_with(small, "baseline"), "nothing")
    print(f"{records} records of each shape; fastest of {runs} runs, in turns; peers with all their threads")
    print(
        f"{'shape':<6}{'MB':>7}{'sum 1':>8}{'sum 2':>8}{'2 vs 1':>8}{'read 1':>8}{'read 2':>8}{'2 vs 1':>8}"
        f"{'peer':>8}{'sum2/peer':>11}{'read2/peer':>11}{'MiB 1':>7}{'MiB 2':>7}  same  fastest peer"
    )
    for shape in SHAPES:
        path = input_path(records, shape)
        generate(path, records, shape=shape)
        jobs = {(job, threads): [] for job in ("summarize", "read") for threads in (1, 2)}
        means = set()
        times = {name: [] for name in peers}
        for _ in range(runs):
            for (job, threads), seconds in jobs.items():
                taken, mean = time_brelvan(path, threads, job)
                seconds.append(taken)
                means.add(mean.hex())
            for name in peers:
                times[name].append(PEERS[name](path)[0])
        best = {key: min(seconds) for key, seconds in jobs.items()}
        peer = min(peers, key=lambda name: min(times[name]))
        peer_best = min(times[peer])
        folder = folder_with(path, f"threads-{shape}")
        memory = [
            (peak_memory_kib(folder, job) - baseline) / 1024
            for job in ("brelvan.summarize", "brelvan.summarize, 2 threads")
        ]
        print(
            f"{shape:<6}{path.stat().st_size / 1e6:>7.1f}"
            f"{best['summarize', 1]:>8.3f}{best['summarize', 2]:>8.3f}"
            f"{best['summarize', 1] / best['summarize', 2]:>7.2f}x"
            f"{best['read', 1]:>8.3f}{best['read', 2]:>8.3f}{best['read', 1] / best['read', 2]:>7.2f}x"
            f"{peer_best:>8.3f}{peer_best / best['summarize', 2]:>10.2f}x"
            f"{peer_best / best['read', 2]:>10.2f}x{memory[0]:>7.1f}{memory[1]:>7.1f}"
            f"  {'yes' if len(means) == 1 else 'NO'}   {peer}"
        )
    print(
        "(sum: brelvan.summarize; read: brelvan.read + power + average; 1 and 2: BRELVAN_THREADS; "
        "goals 1.7x and 1.5x for 2 threads against 1, 3x and 2x against the peer; MiB: summarize's peak "
        "above the interpreter on 1 and 2 threads, bound about 2 MiB a worker; same: every average identical "
        "to the bit)"
    )


# What brelvan.dask runs on: a cluster on this machine, as the tests use.
DASK_CLUSTER = (
    "import distributed\n"
    "cluster = distributed.LocalCluster(host='127.0.0.1', n_workers=2, threads_per_worker=1, "
    "dashboard_address=None)\n"
    "client = distributed.Client(cluster)\n"
    "import brelvan.dask\n"
)


def time_dask_job(call, path, fleet, settings=None, cluster=None):
    """Seconds of call in a fresh interpreter (with a 2-worker LocalCluster when it names dask,
    unless cluster says otherwise), its second run: the first has the workers import what it
    needs, as a cluster that has run one job has. settings: Dask settings, as environment
    variables, for the interpreter and its workers."""
    cluster = "dask" in call if cluster is None else cluster
    setup = (DASK_CLUSTER if cluster else "import brelvan.dask\n") + call + "\n"
    code = (
        "import sys, glob, time, brelvan\npath = sys.argv[1]\n"
        "fleet = sorted(glob.glob(sys.argv[2] + '/*.txt'))\nif __name__ == '__main__':\n"
        + textwrap.indent(
            f"{setup}start = time.perf_counter()\n{call}\nprint(time.perf_counter() - start)", "    "
        )
    )
    run = subprocess.run(
        [sys.executable, "-c", code, str(path), str(fleet)],
        capture_output=True,
        text=True,
        check=True,
        env={**os.environ, **(settings or {})},
    )
    return float(run.stdout.split()[-1])


# A distributed worker samples its running tasks' stacks every 10 ms, for its dashboard.
NO_PROFILER = {"DASK_DISTRIBUTED__WORKER__PROFILE__ENABLED": "False"}

# Dask's local scheduler of threads, two of them: one machine without a cluster.
TWO_THREADS = {"DASK_SCHEDULER": "threads", "DASK_NUM_WORKERS": "2"}


# One half of the fleet summarised in a loop, started at a moment given on stdin, so that two such
# processes run at once: what two workers could give at most, with nothing of Dask's.
HALF_LOOP = (
    "import sys, glob, time, brelvan\n"
    "fleet = sorted(glob.glob(sys.argv[1] + '/*.txt'))[int(sys.argv[2])::2]\n"
    "for f in fleet: brelvan.summarize(f, threads=1)\n"
    "print('ready', flush=True)\n"
    "start = float(sys.stdin.readline())\n"
    "time.sleep(max(0.0, start - time.monotonic()))\n"
    "for f in fleet: brelvan.summarize(f, threads=1)\n"
    "print(time.monotonic() - start)\n"
)


def time_halves(fleet):
    """Seconds until the later of two processes, each looping over half the fleet on 1 thread and
    started together, is done."""
    halves = [
        subprocess.Popen(
            [sys.executable, "-c", HALF_LOOP, str(fleet), str(half)],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            text=True,
        )
        for half in (0, 1)
    ]
    for process in halves:
        assert process.stdout.readline().strip() == "ready"
    start = time.monotonic() + 0.05
    for process in halves:
        process.stdin.write(f"{start}\n")
        process.stdin.close()
    seconds = [float(process.stdout.read()) for process in halves]
    for process in halves:
        process.wait()
    if any(process.returncode for process in halves):
        raise SystemExit("a half of the fleet failed")
    return max(seconds)


def dask_scaling(records, runs):
    """brelvan.dask on a 2-worker LocalCluster against the package on one machine: summarize of a
    1 GB file, and 200 files of about 5 MB summarised each. Each ratio is the median of the rounds'
    own ratios, the two jobs of a round run one after the other, since this machine's speed drifts
    from round to round by more than the goals' margins."""
    source = input_path(records)
    generate(source, records)
    large = DATA / "dask-1gb.txt"
    scaled_copy(source, large, 1 << 30)
    fleet = DATA / "dask-fleet"
    if not fleet.exists():
        partial = DATA / "dask-fleet.partial"
        shutil.rmtree(partial, ignore_errors=True)
        partial.mkdir()
        with open(large, "rb") as whole:
            for number in range(200):
                (partial / f"unit-{number:03}.txt").write_bytes(whole.read(5_000_000) + whole.readline())
        partial.rename(fleet)
    jobs = {
        "brelvan.summarize, 1 thread": "brelvan.summarize(path, threads=1)",
        "brelvan.summarize, 2 threads": "brelvan.summarize(path, threads=2)",
        "brelvan.dask.summarize": "brelvan.dask.summarize(path)",
        "brelvan.summarize of each, 1 thread": "[brelvan.summarize(f, threads=1) for f in fleet]",
        "brelvan.dask.summarize_each": "brelvan.dask.summarize_each(fleet)",
    }
    unprofiled = "the same, the workers' profiler off"
    local = "the same on 2 threads, no cluster"
    halves = "2 processes, half the files each"
    rounds = []
    for _ in range(runs):
        timed = {job: time_dask_job(call, large, fleet) for job, call in jobs.items()}
        timed[unprofiled] = time_dask_job(jobs["brelvan.dask.summarize_each"], large, fleet, NO_PROFILER)
        timed[local] = time_dask_job(
            jobs["brelvan.dask.summarize_each"], large, fleet, TWO_THREADS, cluster=False
        )
        timed[halves] = time_halves(fleet)
        rounds.append(timed)

    def median(job):
        return statistics.median(r[job] for r in rounds)

    def ratio(over, under):
        """The median of the rounds' ratios, with their least and greatest."""
        each_round = sorted(r[over] / r[under] for r in rounds)
        return f"{statistics.median(each_round):.2f}x ({each_round[0]:.2f} to {each_round[-1]:.2f})"

    print(f"\n{'brelvan.dask, 2 workers of 1 thread':<40}{'median s':>10}")
    for job in rounds[0]:
        print(f"{job:<40}{median(job):>10.3f}")
    print("ratios: the median of the rounds' own, the least and greatest in brackets")
    one, loop = "brelvan.summarize, 2 threads", "brelvan.summarize of each, 1 thread"
    spread = ratio("brelvan.dask.summarize", one)
    print(f"brelvan.dask.summarize of 1 GB takes {spread} summarize's time on 2 threads (goal 1.5x)")
    each = ratio(loop, "brelvan.dask.summarize_each")
    print(f"summarize_each of 200 files is {each} faster than a loop on 1 thread (goal 1.6x)")
    print(f"  with the workers' profiler off, {ratio(loop, unprofiled)}")
    print(f"  on Dask's threads scheduler of 2 threads, without a cluster, {ratio(loop, local)}")
    print(f"two processes, each looping over half the files, are {ratio(loop, halves)} faster: the most")
    print(
        f"  2 workers can give here; summarize's 2 threads read {ratio('brelvan.summarize, 1 thread', one)}"
    )
    print("  as fast as 1")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--records", type=int, default=2_000_000)
    parser.add_argument(
        "--shape", choices=SHAPES, default="short", help="how the input's reals are written (default: short)"
    )
    parser.add_argument(
        "--every-shape",
        action="store_true",
        help="only compare main_func, brelvan and the peers on each shape",
    )
    parser.add_argument(
        "--layouts",
        action="store_true",
        help="only compare reading by lines with reading as a stream on each shape, check and Ctrl-C",
    )
    parser.add_argument(
        "--threads",
        action="store_true",
        help="only compare the package on 1 and 2 threads with the peers on each shape",
    )
    parser.add_argument(
        "--dask",
        action="store_true",
        help="only compare brelvan.dask on a 2-worker LocalCluster with the package on one machine",
    )
    parser.add_argument("--runs", type=int, default=5, help="runs per C++ reader (median)")
    parser.add_argument("--library-runs", type=int, default=3, help="runs of each peer library (median)")
    parser.add_argument("--large-gb", type=float, default=1.0, help="size of the memory test input")
    args = parser.parse_args()

    # numpy's OpenBLAS starts a thread per core at import, and they spin for
    # about a tenth of a second before they sleep: in a fresh interpreter
    # that reads at once, they take a core from the reading's threads. No
    # job here does linear algebra, and the peers, which run in this
    # process, met the spin long before they are timed: one BLAS thread
    # makes the fresh interpreters' jobs alike.
    os.environ["OPENBLAS_NUM_THREADS"] = "1"
    DATA.mkdir(parents=True, exist_ok=True)
    if args.every_shape:
        every_shape(args.records, args.runs, args.library_runs)
        return
    if args.layouts:
        layouts(args.records, args.runs)
        return
    if args.threads:
        thread_scaling(args.records, args.runs)
        return
    if args.dask:
        dask_scaling(args.records, args.runs)
        return
    path = input_path(args.records, args.shape)
    generate(path, args.records, shape=args.shape)
    size_mb = path.stat().st_size / 1e6
    print(f"input: {args.records} records, {size_mb:.1f} MB ({path})")
    print(f"machine: {os.cpu_count()} cores, {os.uname().machine}, Python {sys.version.split()[0]}")

    job, oracle, floor = (folder_with(path, n) for n in ("main_func", "oracle", "floor"))
    # The C++ readers take turns, run after run, so that a stretch when the
    # machine is busier weighs on all of them alike.
    rounds = [
        (time_main_func(job), time_helper("oracle", oracle), time_helper("floor", floor))
        for _ in range(args.runs)
    ]
    timings = {
        "main_func": statistics.median(r[0] for r in rounds),
        "oracle reader, same job": statistics.median(r[1] for r in rounds),
        "from_chars floor": statistics.median(r[2] for r in rounds),
    }
    # brelvan.read's runs follow one another. Most of its time beyond the
    # reading is the first touch of its 137 MiB result; on a virtual
    # machine that hands memory freed for a few seconds back to its host,
    # that touch costs three times as much after a pause (seen here).
    brelvan_runs = [time_brelvan(path) for _ in range(args.runs)]
    timings["brelvan.read + power + average"] = statistics.median(t for t, _ in brelvan_runs)
    averages = {"brelvan.average": brelvan_runs[0][1]}
    for name, measure in PEERS.items():
        try:
            runs = [measure(path) for _ in range(args.library_runs)]
        except ImportError:
            print(f"{name}: not installed, skipped")
            continue
        timings[name] = statistics.median(t for t, _ in runs)
        averages[name] = runs[0][1]

    base = timings["main_func"]
    print(f"\n{'reader':<36}{'median s':>10}{'MB/s':>9}{'vs main_func':>14}")
    for name, seconds in timings.items():
        print(f"{name:<36}{seconds:>10.3f}{size_mb / seconds:>9.0f}{seconds / base:>13.2f}x")
    print(
        f"\nmain_func is {timings['oracle reader, same job'] / base:.1f}x faster than the oracle reader "
        f"and takes {base / timings['from_chars floor']:.2f}x the from_chars floor"
    )
    # A busy machine only ever slows a run down, so the fastest runs show
    # the cost of the work itself.
    fastest_job, fastest_floor = min(r[0] for r in rounds), min(r[2] for r in rounds)
    print(
        f"(fastest runs: main_func {fastest_job:.3f} s, floor {fastest_floor:.3f} s, "
        f"{fastest_job / fastest_floor:.2f}x)"
    )
    ours = timings["brelvan.read + power + average"]
    peers = {name: timings[name] for name in PEERS if name in timings}
    if peers:
        fastest = min(peers, key=peers.get)
        print(
            f"brelvan.read is {peers[fastest] / ours:.2f}x faster than the fastest peer, {fastest} (goal 2x)"
        )
        if WHITESPACE_PANDAS in peers:
            ratio = peers[WHITESPACE_PANDAS] / ours
            print(f"brelvan.read is {ratio:.2f}x faster than {WHITESPACE_PANDAS} (goal 5x)")
    print(f"brelvan.read takes {ours / base:.2f}x main_func's time (goal at most 1.5x)")
    logged = float(logged_message(job).split()[5])
    print(f"\naverages (main_func logged {logged:.6f}):")
    for name, average in averages.items():
        agrees = abs(average - logged) <= 1e-9 * abs(logged) + 1e-6
        print(f"  {name:<34}{average:.6f}  {'agrees' if agrees else 'DIFFERS'}")
    print(f"files identical to the oracle's: {same_files(job, oracle)}")

    timings, gz = package_timings(path, args.runs)
    print_package_timings(timings, size_mb, gz)

    large = DATA / f"input-{args.large_gb:g}GB.txt"
    scaled_copy(path, large, int(args.large_gb * 1e9))
    small = DATA / "input-small.txt"
    generate(small, 1000)
    baseline = peak_memory_kib(folder_with(small, "baseline"), "nothing")
    print(
        f"\npeak resident memory (interpreter with Brelvan and brelvan imported: {baseline / 1024:.1f} MiB)"
    )
    for name, memory_input in (("small", small), (f"{large.stat().st_size / 1e9:.2f} GB", large)):
        folder = folder_with(memory_input, f"memory-{name}")
        for job_name in (
            "main_func",
            "brelvan.iter_read",
            "brelvan.iter_read, 100,000 per chunk",
            "brelvan.summarize",
        ):
            peak = peak_memory_kib(folder, job_name)
            above = (peak - baseline) / 1024
            goal = " (goal under 64)" if job_name == "brelvan.iter_read" else ""
            print(f"{job_name} on the {name} input: {peak / 1024:.1f} MiB, {above:.1f} MiB above{goal}")
    folder = folder_with(path, "memory-read")
    peak = peak_memory_kib(folder, "brelvan.read")
    result_mib = count_records(path) * 72 / 2**20
    print(
        f"brelvan.read on the default input: {(peak - baseline) / 1024:.1f} MiB above the interpreter, "
        f"{(peak - baseline) / 1024 - result_mib:.1f} MiB above its {result_mib:.1f} MiB result (goal 32)"
    )
    command_timings(
        [("default", path), (f"{large.stat().st_size / 1e9:.2f} GB", large)],
        peak_memory_kib(folder_with(small, "command-baseline"), "brelvan.cli"),
    )
    large_job, large_oracle = folder_with(large, "large-job"), folder_with(large, "large-oracle")
    time_main_func(large_job)
    time_helper("oracle", large_oracle)
    print(f"large input files identical to the oracle's: {same_files(large_job, large_oracle)}")


if __name__ == "__main__":
    main()
