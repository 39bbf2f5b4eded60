"""What the command does with its outputs under every fault and signal: an output is replaced only
when the whole command succeeded, special targets are written in place, standard streams that fail
are named once, and options at their limits are refused with one line."""

import contextlib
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
        (["--threads", "99999"], "--threads: must be from 1 to 256, not 99999"),
        (["--threads", "0"], "--threads: must be from 1 to 256, not 0"),
        (["--csv", "a.csv", "--csv", "b.csv"], "--csv: given twice: a.csv and b.csv"),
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


@pytest.mark.parametrize(
    ("rated", "ending"),
    [
        (
            "800",
            "% of 800 W rated over the 24 h recorded) - implausible, above 1: 800 W rated: "
            "did you mean 800kW?",
        ),
        (
            "8e2",
            "% of 800 W rated over the 24 h recorded) - implausible, above 1: 800 W rated: "
            "did you mean 8e2kW?",
        ),
        (
            "500kW",
            "% of 500 kW rated over the 24 h recorded) - implausible, above 1: 500 kW rated",
        ),  # a unit: no guess
        (
            "2",
            "% of 2 W rated over the 24 h recorded) - implausible, above 1: 2 W rated",
        ),  # 2 kW would be no better
        ("800kW", "% of 800 kW rated over the 24 h recorded)"),
    ],
)
def test_a_capacity_factor_above_one_is_flagged_and_kw_suggested_for_a_bare_number(tmp_path, rated, ending):
    run = brelvan_cli("report", str(EXAMPLE), "--hours-per-record", "1", "--rated-power", rated, cwd=tmp_path)
    assert run.returncode == 0
    assert report_values(run.stdout)["capacity factor"].endswith(ending)


def test_an_empty_file_is_a_problem_for_check_as_for_report(tmp_path):
    (tmp_path / "empty.txt").write_text("\n \n")
    check = brelvan_cli("check", "empty.txt", cwd=tmp_path)
    assert check.returncode == 1
    assert (
        check.stdout.splitlines()[0] == "empty.txt: no records (the file is empty, or holds only blank lines)"
    )
    report = brelvan_cli("report", "empty.txt", cwd=tmp_path)
    assert report.returncode == 1 and "no complete record" in report.stdout
    assert report.stderr == "brelvan report: empty.txt holds no complete record\n"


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
    from brelvan.cli import outputs, start

    kept = outputs.Output(str(tmp_path / "kept.csv"))
    kept.write(b"a,b\n")
    kept.done()
    outputs.Output(str(tmp_path / "dropped.csv")).write(b"half")  # as if ended before it was held
    assert len(list(tmp_path.glob(".dropped.csv.*"))) == 1
    start.remove_pending()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["kept.csv"]
    assert (tmp_path / "kept.csv").read_bytes() == b"a,b\n"


def test_thread_counts_are_named_where_they_come_from(tmp_path):
    help_text = brelvan_cli("report", "--help", cwd=tmp_path).stdout
    assert "(1 to 256;" in help_text and "(0 to 1,000,000,000,000)" in help_text
    run = subprocess.run(
        [brelvan_command(), "report", str(EXAMPLE)],
        cwd=tmp_path,
        capture_output=True,
        text=True,
        env={**os.environ, "BRELVAN_THREADS": "\u00b2"},
    )
    assert run.returncode == 1
    assert (
        run.stderr
        == "brelvan report: BRELVAN_THREADS must be a whole number of threads from 1 to 256, not '\u00b2'\n"
    )


@pytest.mark.parametrize(
    "case",
    [
        "by name",
        "through a link",
        "the default input",
        "a compressed input",
        "a figure",
        "standard output",
        "standard input",
    ],
)
def test_an_output_that_is_an_input_is_refused_before_any_work(tmp_path, case):
    data = tmp_path / "hydro_input.txt"
    data.write_bytes(GOOD)
    (tmp_path / "data.txt.gz").write_bytes(gzip.compress(GOOD))
    os.symlink("hydro_input.txt", tmp_path / "link.txt")
    os.symlink("hydro_input.txt", tmp_path / "figure.png")
    args, stdin, stdout, shown, target = {
        "by name": (
            ["report", "hydro_input.txt", "--csv", "hydro_input.txt"],
            None,
            None,
            "hydro_input.txt",
            "hydro_input.txt",
        ),
        "through a link": (
            ["report", "hydro_input.txt", "--csv", "link.txt"],
            None,
            None,
            "hydro_input.txt",
            "link.txt",
        ),
        "the default input": (
            ["report", "--csv", "./hydro_input.txt"],
            None,
            None,
            "hydro_input.txt",
            "./hydro_input.txt",
        ),
        "a compressed input": (
            ["report", "data.txt.gz", "--csv", "data.txt.gz"],
            None,
            None,
            "data.txt.gz",
            "data.txt.gz",
        ),
        "a figure": (
            ["plot", "hydro_input.txt", "-o", "figure.png"],
            None,
            None,
            "hydro_input.txt",
            "figure.png",
        ),
        "standard output": (
            ["report", "link.txt", "--csv", "-"],
            None,
            "hydro_input.txt",
            "link.txt",
            "standard output",
        ),
        "standard input": (
            ["report", "-", "--csv", "hydro_input.txt"],
            "hydro_input.txt",
            None,
            "<stdin>",
            "hydro_input.txt",
        ),
    }[case]
    before = {name: (tmp_path / name).read_bytes() for name in ("hydro_input.txt", "data.txt.gz")}
    with contextlib.ExitStack() as files:
        opened = {
            "stdin": files.enter_context(open(tmp_path / stdin, "rb")) if stdin else subprocess.DEVNULL,
            "stdout": files.enter_context(open(tmp_path / stdout, "ab")) if stdout else subprocess.PIPE,
        }
        run = subprocess.run(
            [brelvan_command(), *args], cwd=tmp_path, stderr=subprocess.PIPE, text=True, **opened
        )
    assert run.returncode == 1
    assert run.stderr == f"brelvan {args[0]}: cannot write {target}: it is the input {shown}\n"
    assert {name: (tmp_path / name).read_bytes() for name in before} == before
    assert leftovers(tmp_path) == []


# The command run with os.replace sending it a signal just before the output is put in place: the
# moment a signal used to end a command whose output was already complete.
SIGNAL_AT_COMMIT = """
import os, signal, sys
from brelvan.cli import main
real_replace = os.replace
def replace(source, target):
    os.kill(os.getpid(), getattr(signal, sys.argv[1]))
    real_replace(source, target)
os.replace = replace
sys.exit(main(sys.argv[2:]))
"""


@pytest.mark.parametrize("name", ["SIGINT", "SIGTERM", "SIGHUP"])
@pytest.mark.parametrize(
    "args", [["report", "--csv", "out.csv"], ["plot", "-o", "out.png"]], ids=["report", "plot"]
)
def test_a_signal_once_the_outputs_are_complete_ends_with_status_0(tmp_path, name, args):
    if args[0] == "plot":
        pytest.importorskip("matplotlib", reason="brelvan[plot] is not installed")
    (tmp_path / args[-1]).write_bytes(OLD)
    command = [sys.executable, "-c", SIGNAL_AT_COMMIT, name, args[0], str(EXAMPLE), *args[1:]]
    run = subprocess.run(command, cwd=tmp_path, capture_output=True, text=True, timeout=120)
    assert (run.returncode, run.stderr) == (0, "")
    written = (tmp_path / args[-1]).read_bytes()
    assert written.count(b"\n") == 25 if args[0] == "report" else written.startswith(b"\x89PNG")
    assert leftovers(tmp_path) == []


TIMED = ["--hours-per-record", "1", "--start", "2026-06-01T00:00"]


@pytest.mark.parametrize("per", [[], ["--per", "day"]], ids=["records", "periods"])
def test_outputs_are_put_in_place_together_or_not_at_all(tmp_path, shim, per):
    (tmp_path / "keep.csv").write_bytes(OLD)
    full = {**os.environ, "LD_PRELOAD": str(shim), "BRELVAN_FAIL_WRITE": "*.json:ENOSPC"}
    command = [
        brelvan_command(),
        "report",
        str(EXAMPLE),
        *TIMED,
        *per,
        "--csv",
        "keep.csv",
        "--json",
        "o.json",
    ]
    run = subprocess.run(command, cwd=tmp_path, capture_output=True, text=True, env=full, timeout=120)
    assert (run.returncode, run.stderr) == (
        1,
        "brelvan report: cannot write o.json: No space left on device\n",
    )
    assert (tmp_path / "keep.csv").read_bytes() == OLD
    assert not (tmp_path / "o.json").exists() and leftovers(tmp_path) == []


@pytest.mark.parametrize("link", [False, True], ids=["by name", "through a link"])
def test_two_outputs_naming_one_file_are_refused_before_any_work(tmp_path, link):
    (tmp_path / "x.out").write_bytes(OLD)
    other = "x.out"
    if link:
        (tmp_path / "y.out").symlink_to("x.out")
        other = "y.out"
    run = brelvan_cli("report", str(EXAMPLE), "--csv", "x.out", "--json", other, cwd=tmp_path)
    assert (run.returncode, run.stdout) == (1, "")
    assert run.stderr == f"brelvan report: cannot write {other}: --csv writes the same file\n"
    assert (tmp_path / "x.out").read_bytes() == OLD and leftovers(tmp_path) == []


def test_an_output_that_cannot_be_opened_leaves_no_temporary_of_another(tmp_path):
    (tmp_path / "out").mkdir()
    args = [str(EXAMPLE), *TIMED, "--per", "day", "--csv", "out/o.csv", "--json", "nosuchdir/o.json"]
    run = brelvan_cli("report", *args, cwd=tmp_path)
    assert run.returncode == 1 and run.stderr.startswith("brelvan report: cannot write nosuchdir/o.json")
    assert list((tmp_path / "out").iterdir()) == []


# The command as its console script runs it, a signal sent once it has returned, as the interpreter
# winds down: held, since its outputs are in place.
SIGNAL_AFTER_COMMAND = """
import os, signal, sys, time
from brelvan.cli import main
status = main(sys.argv[2:], hold_to_exit=True)
os.kill(os.getpid(), getattr(signal, sys.argv[1]))
time.sleep(0.05)
sys.exit(status)
"""


@pytest.mark.parametrize("name", ["SIGINT", "SIGTERM", "SIGHUP"])
def test_a_signal_after_the_outputs_are_in_place_is_held_to_the_end(tmp_path, name):
    command = [sys.executable, "-c", SIGNAL_AFTER_COMMAND, name, "report", str(EXAMPLE), "--csv", "out.csv"]
    run = subprocess.run(command, cwd=tmp_path, capture_output=True, text=True, timeout=120)
    assert (run.returncode, run.stderr) == (0, "")
    assert (tmp_path / "out.csv").read_bytes().count(b"\n") == 25


def plot_example(folder, **how):
    """brelvan plot of the example to p.png in folder, run as how says (its environment, limits)."""
    pytest.importorskip("matplotlib", reason="brelvan[plot] is not installed")
    command = [brelvan_command(), "plot", str(EXAMPLE), "-o", "p.png"]
    return subprocess.run(command, cwd=folder, capture_output=True, text=True, **how)


def test_plot_onto_a_full_file_system_is_one_line(tmp_path, shim):
    full = {**os.environ, "LD_PRELOAD": str(shim), "BRELVAN_FAIL_WRITE": "*.png:ENOSPC"}
    run = plot_example(tmp_path, env=full)
    assert (run.returncode, run.stdout) == (1, "")
    assert run.stderr == "brelvan plot: cannot write p.png: No space left on device\n"
    assert not (tmp_path / "p.png").exists() and leftovers(tmp_path) == []


@pytest.mark.parametrize("limit", [6, 12, 20])
def test_plot_with_few_file_descriptors_is_one_line(tmp_path, limit):
    import resource

    run = plot_example(
        tmp_path, preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))
    )
    assert "Traceback" not in run.stderr
    assert run.returncode == 0 or (run.returncode == 1 and run.stderr.count("\n") == 1), run.stderr


def test_a_long_output_name_gets_a_temporary_name_the_file_system_takes(tmp_path):
    name = "p" * 250 + ".csv"
    run = brelvan_cli("report", str(EXAMPLE), "--csv", name, cwd=tmp_path)
    assert (run.returncode, run.stderr) == (0, "")
    assert (tmp_path / name).read_bytes().count(b"\n") == 25 and leftovers(tmp_path) == []
