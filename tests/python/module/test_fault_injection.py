"""main_func against real I/O errors, injected under the installed module.

A shim preloaded into a child interpreter (tests/fault/fault_injection.cpp)
makes the C library's read, write and close calls fail on chosen files, so
the module's own file code meets the errors a disk or network file system
gives.
"""

import errno
import os
import subprocess
import sys

import pytest
from support import log_messages

pytestmark = pytest.mark.skipif(not sys.platform.startswith("linux"), reason="the shim is preloaded on Linux")

CANNOT_READ = "Error: Could not read the input file."
CANNOT_WRITE = "Error: Could not write the output file."
BLOCK = 1 << 20  # what main_func reads at a time
RECORDS = 200_000


def line(tag):
    """A record of exactly 64 bytes, so that a block holds 16,384 whole records."""
    text = f"999.70 9.81 2.450 24.75 1.00 89.3 96.4 98.70 {tag}"
    return text.ljust(63) + "\n"


# Every record has the same power.
POWER = 999.70 * 9.81 * 2.450 * 24.75 * 1.00 * (89.3 * 96.4 * 98.70 / 1000000)
AVERAGE = f"Calculated average power output: {POWER:f} watts."
RESULT = f"{POWER:.2f}"


@pytest.fixture(scope="module")
def records_64():
    return "".join(line(tag) for tag in range(RECORDS))


def run_main_func(folder, shim, **faults):
    env = {**os.environ, "LD_PRELOAD": str(shim), **faults}
    code = "import sys, Brelvan; sys.exit(Brelvan.main_func())"
    return subprocess.run([sys.executable, "-c", code], cwd=folder, env=env, capture_output=True, text=True)


# (what, input, reads that succeed before the failing one)
READ_CASES = [
    ("first read", lambda records: records, 0),
    ("later block at a record boundary", lambda records: records, 1),
    ("later block inside a record", lambda records: " " * 40 + records, 1),
    ("inside a token longer than a block", lambda records: "1" + "0" * (3 * BLOCK) + records[1:], 2),
]


@pytest.mark.parametrize(("what", "make_input", "good_reads"), READ_CASES, ids=[c[0] for c in READ_CASES])
def test_read_error_fails_the_job_and_keeps_the_previous_result(
    tmp_path, shim, records_64, what, make_input, good_reads
):
    (tmp_path / "hydro_input.txt").write_text(make_input(records_64))
    (tmp_path / "hydro_output.txt").write_text("12.34")
    run = run_main_func(tmp_path, shim, BRELVAN_FAIL_READ=f"hydro_input.txt:{good_reads}")
    assert (run.returncode, run.stdout, run.stderr) == (1, "", CANNOT_READ + "\n"), what
    assert log_messages(tmp_path) == [CANNOT_READ]
    assert (tmp_path / "hydro_output.txt").read_text() == "12.34"


def test_the_same_input_without_a_fault_is_averaged(tmp_path, shim, records_64):
    (tmp_path / "hydro_input.txt").write_text(records_64)
    run = run_main_func(tmp_path, shim)
    assert (run.returncode, run.stderr) == (0, "")
    total = 0.0
    for _ in range(RECORDS):
        total += POWER
    assert log_messages(tmp_path) == [f"Calculated average power output: {total / RECORDS:f} watts."]


@pytest.mark.parametrize(
    "fault",
    [
        {"BRELVAN_FAIL_WRITE": "hydro_output.txt:ENOSPC"},
        {"BRELVAN_FAIL_WRITE": "hydro_output.txt:EIO"},
        {"BRELVAN_FAIL_CLOSE": "hydro_output.txt:EIO"},
    ],
    ids=["write ENOSPC", "write EIO", "close EIO"],
)
def test_result_file_that_cannot_be_written_fails_the_job(tmp_path, shim, fault):
    (tmp_path / "hydro_input.txt").write_text(line(0))
    (tmp_path / "hydro_output.txt").write_text("12.34")
    run = run_main_func(tmp_path, shim, **fault)
    assert (run.returncode, run.stdout, run.stderr) == (1, "", CANNOT_WRITE + "\n")
    assert log_messages(tmp_path) == [AVERAGE, CANNOT_WRITE]
    # The result file is replaced in place: a failed write leaves no stale
    # result that could pass for this run's (the close case wrote it whole).
    assert (tmp_path / "hydro_output.txt").read_text() in ("", RESULT)


@pytest.mark.parametrize(
    "fault",
    [
        {"BRELVAN_FAIL_WRITE": "hydro_calculator.log:ENOSPC"},
        {"BRELVAN_FAIL_CLOSE": "hydro_calculator.log:EIO"},
    ],
    ids=["write ENOSPC", "close EIO"],
)
def test_log_that_cannot_be_written_says_so_and_loses_nothing_else(tmp_path, shim, fault):
    (tmp_path / "hydro_input.txt").write_text(line(0))
    (tmp_path / "hydro_output.txt").write_text("12.34")
    run = run_main_func(tmp_path, shim, **fault)
    assert (run.returncode, run.stdout, run.stderr) == (0, "", "Unable to open log file.\n")
    assert (tmp_path / "hydro_output.txt").read_text() == RESULT
    if "BRELVAN_FAIL_WRITE" in fault:
        assert (tmp_path / "hydro_calculator.log").read_text() == ""
    else:
        assert log_messages(tmp_path) == [AVERAGE]


@pytest.mark.parametrize("threads", ["1", "2"])
def test_brelvan_read_raises_on_a_read_error_after_the_records_before_it(tmp_path, shim, records_64, threads):
    """A bad spot at 1 MiB: the records whole before it come, then the error, on any number of
    threads (the workers read at their offsets)."""
    (tmp_path / "data.txt").write_text(records_64)
    code = (
        "import sys, brelvan\n"
        "got = 0\n"
        "try:\n"
        "    for chunk in brelvan.iter_read('data.txt', records_per_chunk=10_000):\n"
        "        got += len(chunk)\n"
        "except OSError as error:\n"
        "    print(got, error.errno, error.filename)\n"
        "try:\n"
        "    brelvan.read('data.txt')\n"
        "except OSError as error:\n"
        "    print(error.errno, error.filename)\n"
    )
    env = {
        **os.environ,
        "LD_PRELOAD": str(shim),
        "BRELVAN_FAIL_READ_AT": f"data.txt:{BLOCK}",
        "BRELVAN_THREADS": threads,
    }
    run = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=env, capture_output=True, text=True)
    assert run.stdout == f"{BLOCK // 64} {errno.EIO} data.txt\n{errno.EIO} data.txt\n", run.stderr
    assert not (tmp_path / "hydro_calculator.log").exists()
