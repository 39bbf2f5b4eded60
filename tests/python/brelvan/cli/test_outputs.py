"""What the command does with its outputs under every fault and signal: an output is replaced only
when the whole command succeeded, special targets are written in place, standard streams that fail
are named once, and options at their limits are refused with one line."""

import gzip
import os
import signal
import stat
import subprocess
import sys
import threading
import time

import pytest
from support import EXAMPLE, brelvan_cli, brelvan_command, report_values

pytestmark = pytest.mark.skipif(sys.platform == "win32", reason="POSIX files, signals and devices")

GOOD = EXAMPLE.read_bytes()
OLD = b"old content\n"


def leftovers(folder):
    """Temporary files a command left beside its outputs."""
    return sorted(p.name for p in folder.iterdir() if p.name.startswith("."))


@pytest.fixture
def inputs(tmp_path):
    (tmp_path / "ok.txt").write_bytes(GOOD)
    (tmp_path / "bad.txt").write_bytes(GOOD + b"1 2 3\n")
    (tmp_path / "cut.txt.gz").write_bytes(gzip.compress(GOOD * 2000)[:-5000])
    (tmp_path / "header.txt").write_bytes(b"")
    return tmp_path


@pytest.mark.parametrize(
    "args",
    [
        ["bad.txt"],
        ["cut.txt.gz"],
        ["ok.txt", "missing.txt"],
        ["ok.txt", "cut.txt.gz"],
        ["header.txt"],
        ["ok.txt", "bad.txt", "--hours-per-record", "1", "--start", "2026-01-01T00:00", "--per", "month"],
    ],
    ids=[
        "bad line",
        "truncated gz",
        "a missing file among several",
        "a cut file among several",
        "empty",
        "per",
    ],
)
def test_a_failed_report_leaves_the_old_csv_as_it_was(inputs, args):
    (inputs / "keep.csv").write_bytes(OLD)
    run = brelvan_cli("report", *args, "--csv", "keep.csv", cwd=inputs)
    assert run.returncode == 1 and "Traceback" not in run.stderr
    assert (inputs / "keep.csv").read_bytes() == OLD
    assert leftovers(inputs) == []


def test_totals_count_only_the_files_read_to_their_end(inputs):
    run = brelvan_cli("report", "ok.txt", "cut.txt.gz", "ok.txt", cwd=inputs)
    assert run.returncode == 1
    total = run.stdout.split("file             total of ")[1]
    assert total.startswith("2 files\nrecords          48\n")


def test_special_targets_are_written_in_place(tmp_path):
    # A FIFO: its reader gets the rows.
    fifo = tmp_path / "rows.fifo"
    os.mkfifo(fifo)
    got = []
    reader = threading.Thread(target=lambda: got.append(fifo.read_bytes()))
    reader.start()
    run = brelvan_cli("report", str(EXAMPLE), "--csv", str(fifo), cwd=tmp_path)
    reader.join(timeout=30)
    assert run.returncode == 0 and got[0].count(b"\n") == 25
    assert stat.S_ISFIFO(os.stat(fifo).st_mode)
    # A link to a regular file: the link stays, its target is replaced, with its mode.
    (tmp_path / "target.csv").write_bytes(OLD)
    os.chmod(tmp_path / "target.csv", 0o640)
    os.symlink("target.csv", tmp_path / "link.csv")
    assert brelvan_cli("report", str(EXAMPLE), "--csv", "link.csv", cwd=tmp_path).returncode == 0
    assert os.path.islink(tmp_path / "link.csv")
    assert (tmp_path / "target.csv").read_bytes().count(b"\n") == 25
    assert stat.S_IMODE(os.stat(tmp_path / "target.csv").st_mode) == 0o640
    assert leftovers(tmp_path) == []


def test_a_made_device_is_written_in_place_and_a_full_one_fails_in_one_line(tmp_path, full_device):
    null = tmp_path / "null"
    os.mknod(null, stat.S_IFCHR | 0o666, os.makedev(1, 3))
    assert brelvan_cli("report", str(EXAMPLE), "--csv", str(null), cwd=tmp_path).returncode == 0
    run = brelvan_cli("report", str(EXAMPLE), "--csv", str(full_device), cwd=tmp_path)
    assert run.returncode == 1
    assert run.stderr == f"brelvan report: cannot write {full_device}: No space left on device\n"
    assert stat.S_ISCHR(os.stat(null).st_mode) and stat.S_ISCHR(os.stat(full_device).st_mode)
    assert leftovers(tmp_path) == []


def test_a_read_only_target_is_refused_even_as_root(tmp_path):
    (tmp_path / "locked.csv").write_bytes(OLD)
    os.chmod(tmp_path / "locked.csv", 0o444)
    run = brelvan_cli("report", str(EXAMPLE), "--csv", "locked.csv", cwd=tmp_path)
    assert (run.returncode, run.stdout) == (1, "")
    assert (
        run.stderr
        == "brelvan report: cannot write locked.csv: it is read-only (its owner may not write it)\n"
    )
    assert (tmp_path / "locked.csv").read_bytes() == OLD


@pytest.fixture(scope="module")
def large(tmp_path_factory):
    path = tmp_path_factory.mktemp("large") / "large.txt"
    path.write_bytes(GOOD * 60000)  # about 70 MB
    return path


@pytest.mark.parametrize(("number", "status"), [(signal.SIGTERM, 143), (signal.SIGHUP, 129)])
def test_a_signal_during_report_csv_leaves_no_leftover(tmp_path, large, number, status):
    (tmp_path / "out.csv").write_bytes(OLD)
    process = subprocess.Popen(
        [brelvan_command(), "report", str(large), "--csv", "out.csv"],
        cwd=tmp_path,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    )
    deadline = time.monotonic() + 20
    while not leftovers(tmp_path) and time.monotonic() < deadline:
        time.sleep(0.01)  # until it writes
    process.send_signal(number)
    assert process.wait(timeout=20) == status
    assert process.stderr.read().decode() == f"brelvan: ended by {signal.Signals(number).name}\n"
    process.stdout.close()
    process.stderr.close()
    assert (tmp_path / "out.csv").read_bytes() == OLD
    assert leftovers(tmp_path) == []


def test_ctrl_c_stops_run_at_once_and_leaves_no_result(tmp_path):
    fifo = tmp_path / "hydro_input.txt"
    os.mkfifo(fifo)
    with open(fifo, "r+b", buffering=0) as feed:  # held open: the job waits for the rest
        feed.write(GOOD)
        process = subprocess.Popen([brelvan_command(), "run"], cwd=tmp_path, stderr=subprocess.PIPE)
        time.sleep(0.5)
        sent = time.monotonic()
        process.send_signal(signal.SIGINT)
        assert process.wait(timeout=20) == -signal.SIGINT
        assert time.monotonic() - sent < 2
    process.stderr.close()
    assert not (tmp_path / "hydro_output.txt").exists()
    assert not (tmp_path / "hydro_calculator.log").exists()


def run_with(args, *, stdin=None, stdout=None, cwd):
    return subprocess.run(
        [brelvan_command(), *args], cwd=cwd, stdin=stdin, stdout=stdout, stderr=subprocess.PIPE, timeout=60
    )


@pytest.mark.parametrize(
    "args", [["report", str(EXAMPLE)], ["check", str(EXAMPLE)], ["run"]], ids=["report", "check", "run"]
)
def test_standard_output_that_fails_is_named_once(tmp_path, full_device, args):
    (tmp_path / "hydro_input.txt").write_bytes(GOOD)
    with open(full_device, "wb") as full:
        run = run_with(args, stdout=full, cwd=tmp_path)
    assert run.returncode == 1
    assert run.stderr.decode() == (
        f"brelvan {args[0]}: cannot write standard output: No space left on device\n"
    )
    closed = subprocess.run(
        [brelvan_command(), *args], cwd=tmp_path, stderr=subprocess.PIPE, timeout=60, pass_fds=(),
        preexec_fn=lambda: os.close(1),
    )  # fmt: skip
    assert closed.returncode == 1
    assert closed.stderr.decode() == f"brelvan {args[0]}: cannot write standard output: it is closed\n"


def test_a_closed_standard_input_is_one_line(tmp_path):
    run = subprocess.run(
        [brelvan_command(), "report", "-"], cwd=tmp_path, capture_output=True, timeout=60,
        preexec_fn=lambda: os.close(0),
    )  # fmt: skip
    assert (run.returncode, run.stderr.decode()) == (
        1,
        "brelvan report: cannot read <stdin>: standard input is closed\n",
    )


@pytest.mark.parametrize(
    "args",
    [["check", "data.txt"], ["report", "data.txt", "--hours-per-record", "1", "--start", "2026-01-01T00:00",
     "--per", "day", "--csv", "-"]],
    ids=["check", "report --per --csv -"],
)  # fmt: skip
def test_a_closed_pipe_is_quiet_with_141(tmp_path, args):
    (tmp_path / "data.txt").write_bytes(GOOD * 40)
    read_end, write_end = os.pipe()
    os.close(read_end)  # the reader has gone before anything is written
    run = run_with(args, stdout=write_end, cwd=tmp_path)
    os.close(write_end)
    assert run.returncode == 141
    assert b"Traceback" not in run.stderr and b"Broken pipe" not in run.stderr and b"cannot" not in run.stderr


@pytest.mark.parametrize(
    ("args", "message"),
    [
        (["--hours-per-record", "1e308"], "--hours-per-record: must be a duration from 1 s to 8784 h"),
        (["--hours-per-record", "0.1s"], "--hours-per-record: must be a duration from 1 s to 8784 h"),
        (
            ["--hours-per-record", "1", "--start", "9999-12-31T23:00"],
            "--start: must be a date and time from 1900",
        ),
        (["--skip-lines", "99999999999999999999999"], "--skip-lines: must be from 0 to 1,000,000,000,000"),
        (
            ["--hours-per-record", "1", "--rated-power", "2TW"],
            "--rated-power: must be a power from 1 W to 1 TW",
        ),
    ],
)
def test_options_at_their_limits_are_refused_in_one_usage_line(tmp_path, args, message):
    run = brelvan_cli("report", str(EXAMPLE), *args, cwd=tmp_path)
    assert run.returncode == 2 and run.stdout == "" and "Traceback" not in run.stderr
    assert run.stderr.splitlines()[-1].startswith(f"brelvan report: error: argument {message}")


@pytest.mark.parametrize("size", ["99x400", "8x400in", "100x50", "30000x400"])
def test_figure_sizes_outside_100_to_20000_pixels_are_refused(tmp_path, size):
    run = brelvan_cli("plot", str(EXAMPLE), "-o", "p.png", "--size", size, cwd=tmp_path)
    assert run.returncode == 2 and "pixels a side" in run.stderr
    assert not (tmp_path / "p.png").exists()


def test_a_start_with_an_offset_is_kept_in_every_time(tmp_path):
    args = [
        "report",
        str(EXAMPLE),
        "--hours-per-record",
        "1",
        "--start",
        "2026-03-29T00:00+01:00",
        "--csv",
        "-",
    ]
    run = brelvan_cli(*args, cwd=tmp_path)
    assert run.returncode == 0
    assert run.stdout.splitlines()[1].startswith("2026-03-29T00:00:00+01:00,0,")
    assert report_values(run.stderr)["time"] == "2026-03-29 00:00+01:00 to 2026-03-30 00:00+01:00"
    utc = brelvan_cli(
        "report", str(EXAMPLE), "--hours-per-record", "1", "--start", "2026-03-29T00:00Z", cwd=tmp_path
    )
    assert report_values(utc.stdout)["time"] == "2026-03-29 00:00+00:00 to 2026-03-30 00:00+00:00"


def test_a_capacity_factor_above_one_is_flagged_with_a_hint(tmp_path):
    run = brelvan_cli("report", str(EXAMPLE), "--hours-per-record", "1", "--rated-power", "800", cwd=tmp_path)
    assert run.returncode == 0
    assert report_values(run.stdout)["capacity factor"].endswith(
        "% of 800 W rated) - implausible, above 1: 800 W rated: did you mean 800kW?"
    )


def test_an_empty_file_is_a_problem_for_check_as_for_report(tmp_path):
    (tmp_path / "empty.txt").write_text("\n \n")
    check = brelvan_cli("check", "empty.txt", cwd=tmp_path)
    assert check.returncode == 1
    assert (
        check.stdout.splitlines()[0] == "empty.txt: no records (the file is empty, or holds only blank lines)"
    )
    assert brelvan_cli("report", "empty.txt", cwd=tmp_path).returncode == 1


def test_a_thread_that_cannot_start_means_one_thread(tmp_path, monkeypatch, capsys):
    import threading

    import brelvan
    from brelvan import cli

    (tmp_path / "data.txt.gz").write_bytes(gzip.compress(GOOD))
    assert cli.main(["report", str(tmp_path / "data.txt.gz"), "--csv", str(tmp_path / "threaded.csv")]) == 0

    def refuse(self):
        raise RuntimeError("can't start new thread")

    monkeypatch.setattr(threading.Thread, "start", refuse)
    # Decompressing needs no thread of its own: it runs on the caller's.
    assert len(brelvan.read(tmp_path / "data.txt.gz")) == 24
    # Nor do the CSV's rows: they are made on the command's own thread, the same rows.
    status = cli.main(["report", str(tmp_path / "data.txt.gz"), "--csv", str(tmp_path / "out.csv")])
    assert status == 0, capsys.readouterr().err
    assert (tmp_path / "out.csv").read_bytes() == (tmp_path / "threaded.csv").read_bytes()
    assert leftovers(tmp_path) == []


def test_the_command_run_in_process_with_standard_output_redirected(tmp_path):
    import contextlib
    import io

    from brelvan import cli

    pytest.importorskip("matplotlib", reason="brelvan[plot] is not installed")
    text = io.StringIO()
    with contextlib.redirect_stdout(text):
        assert cli.main(["plot", str(EXAMPLE), "-o", str(tmp_path / "p.png")]) == 0
        assert cli.main(["report", str(EXAMPLE), "--csv", str(tmp_path / "p.csv")]) == 0
    assert text.getvalue().startswith("plotted the power of 24 records")
    assert (tmp_path / "p.png").stat().st_size > 0 and leftovers(tmp_path) == []


def test_every_temporary_file_is_known_from_before_it_exists(tmp_path):
    """A signal's handler may run between any two steps, even before the command holds the output it
    was making: the temporary files are noted before they are made, and the command ended by a signal
    removes those not put in place."""
    from brelvan.cli import outputs

    kept = outputs.Output(str(tmp_path / "kept.csv"))
    kept.write(b"a,b\n")
    kept.done()
    outputs.Output(str(tmp_path / "dropped.csv")).write(b"half")  # as if ended before it was held
    assert len(list(tmp_path.glob(".dropped.csv.*"))) == 1
    outputs.remove_pending()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["kept.csv"]
    assert (tmp_path / "kept.csv").read_bytes() == b"a,b\n"
