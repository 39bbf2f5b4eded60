"""The brelvan command, through the installed console script in scratch folders."""

import csv
import gzip
import io
import lzma
import os
import pty
import re
import shutil
import subprocess
import sys

import brelvan
import pytest
from support import (
    EXAMPLE,
    brelvan_cli,
    brelvan_command,
    in_order_average,
    log_messages,
    png_size,
    report_values,
)

WARNED = "2 3 4 5 6 50 50 50 7\n1 1 1 1 10 100 100 100 9\n  1 2 oops\n"


@pytest.mark.parametrize(
    "args", [["--help"], ["-h"], ["--version"], ["run", "--help"], ["report", "-h"], ["plot", "-h"]]
)
def test_help_and_version_print_and_touch_no_file(tmp_path, args):
    run = brelvan_cli(*args, cwd=tmp_path)
    assert (run.returncode, run.stderr) == (0, "")
    assert list(tmp_path.iterdir()) == []
    if args == ["--version"]:
        assert run.stdout == f"brelvan {brelvan.__version__}\n"
    else:
        assert run.stdout.startswith("usage: brelvan")
        if args[0] in ("run", "report", "plot"):
            assert re.search(rf"^examples?:\n  brelvan {args[0]} ", run.stdout, re.M)


@pytest.mark.parametrize(
    "args", [["--bogus"], ["extra"], ["report", "--nope"], ["report", "--hours-per-record", "-1"]]
)
def test_unknown_options_and_arguments_exit_2_with_a_usage_line(tmp_path, args):
    run = brelvan_cli(*args, cwd=tmp_path)
    assert run.returncode == 2 and run.stdout == ""
    assert run.stderr.startswith("usage: brelvan") and "error:" in run.stderr
    assert list(tmp_path.iterdir()) == []


def test_run_in_another_folder_prints_the_result_as_written(tmp_path):
    (tmp_path / "plant").mkdir()
    shutil.copy(EXAMPLE, tmp_path / "plant" / "hydro_input.txt")
    run = brelvan_cli("run", "-C", "plant", cwd=tmp_path)
    written = (tmp_path / "plant" / "hydro_output.txt").read_text()
    assert written == "580306.03"
    assert (run.returncode, run.stderr) == (0, "")
    assert run.stdout == f"average power {written} W ({os.path.join('plant', 'hydro_output.txt')})\n"
    assert log_messages(tmp_path / "plant") == ["Calculated average power output: 580306.034949 watts."]
    assert sorted(p.name for p in tmp_path.iterdir()) == ["plant"]


GOOD_LINES = EXAMPLE.read_text().splitlines(keepends=True)


def with_fields(number, change):
    """The example's lines with line number's fields changed."""
    lines = list(GOOD_LINES)
    lines[number - 1] = " ".join(change(lines[number - 1].split())) + "\n"
    return lines


MIXED = {
    "a value missing": (with_fields(3, lambda f: f[:4] + f[5:]), "hydro_input.txt:3: 8 values, expected 9"),
    # pandas' to_csv(sep=" ") writes a missing value as nothing between two separators
    "an empty field": (
        with_fields(5, lambda f: [*f[:4], "", *f[5:]]),
        "hydro_input.txt:5: 8 values, expected 9",
    ),
    "a real tag": (with_fields(7, lambda f: [*f[:8], f[8] + ".0"]), "hydro_input.txt:7:46: "),
    "two records a line": (
        ["".join(GOOD_LINES[i : i + 2]).replace("\n", " ", 1) for i in range(0, 24, 2)],
        None,
    ),
    "one record a line": (GOOD_LINES, None),
}


@pytest.mark.parametrize("case", MIXED)
def test_run_warns_of_a_line_that_may_mix_fields_and_changes_nothing_of_the_job(tmp_path, case):
    lines, warning = MIXED[case]
    for folder in ("run", "job"):
        (tmp_path / folder).mkdir()
        (tmp_path / folder / "hydro_input.txt").write_text("".join(lines))
    run = brelvan_cli("run", "-C", "run", cwd=tmp_path)
    job = brelvan_cli(cwd=tmp_path / "job")
    assert run.returncode == job.returncode == 0 and job.stderr == ""
    assert (tmp_path / "run" / "hydro_output.txt").read_bytes() == (
        tmp_path / "job" / "hydro_output.txt"
    ).read_bytes()
    assert log_messages(tmp_path / "run") == log_messages(tmp_path / "job")
    if warning is None:
        assert run.stderr == ""
    else:
        assert run.stderr.startswith(f"brelvan run: warning: {warning}") and run.stderr.count("\n") == 1
        assert run.stderr.endswith(
            ": the job reads values across lines, so its result may mix fields; see brelvan check\n"
        )


def test_run_checks_no_input_the_job_could_not_read_again(tmp_path):
    os.mkfifo(tmp_path / "hydro_input.txt")
    writer = subprocess.Popen(["sh", "-c", f"cat '{EXAMPLE}' > hydro_input.txt"], cwd=tmp_path)
    run = brelvan_cli("run", cwd=tmp_path, timeout=60)
    writer.wait(timeout=60)
    assert (run.returncode, run.stderr) == (0, "")  # a pipe is read once, by the job


def test_run_fails_as_main_func_does_and_refuses_a_missing_folder(tmp_path):
    run = brelvan_cli("run", cwd=tmp_path)
    assert (run.returncode, run.stdout, run.stderr) == (1, "", "Error: Could not open the input file.\n")
    (tmp_path / "hydro_calculator.log").unlink()
    (tmp_path / "a-file").write_text("")
    for folder, reason in (("missing", "no such folder"), ("a-file", "not a folder")):
        run = brelvan_cli("run", "-C", folder, cwd=tmp_path)
        assert run.returncode == 2 and f"{reason}: {folder}" in run.stderr
    assert [p.name for p in tmp_path.iterdir()] == ["a-file"]


def test_report_shows_the_figures_of_the_records(tmp_path):
    records = brelvan.read(EXAMPLE)
    watts = brelvan.power(records)
    run = brelvan_cli("report", str(EXAMPLE), "--hours-per-record", "1", cwd=tmp_path)
    assert (run.returncode, run.stderr) == (0, "")
    values = report_values(run.stdout)
    low, high = watts.argmin(), watts.argmax()
    assert values["records"] == "24" and values["tags"] == "0 to 23"
    assert values["average power"] == "580306.034949 W (580.306 kW)"
    assert (
        values["lowest power"] == f"{watts[low]:f} W ({watts[low] / 1e3:.3f} kW) at tag {records['tag'][low]}"
    )
    assert (
        values["highest power"]
        == f"{watts[high]:f} W ({watts[high] / 1e3:.3f} kW) at tag {records['tag'][high]}"
    )
    assert (
        values["energy"]
        == f"{in_order_average(watts.tolist()) * 24 / 1e6:.3f} MWh over 24 h (1 h per record)"
    )
    assert list(tmp_path.iterdir()) == []  # nothing logged


def test_report_warns_in_one_line_and_reports_what_was_read(tmp_path):
    (tmp_path / "data.txt").write_text(WARNED)
    run = brelvan_cli("report", "data.txt", "--hours-per-record", "2000", "--layout", "stream", cwd=tmp_path)
    assert run.returncode == 0
    assert run.stderr.count("\n") == 1 and run.stderr.startswith(
        "brelvan report: warning: data.txt:3:3: read 2 records"
    )
    values = report_values(run.stdout)
    assert (values["records"], values["tags"]) == ("2", "7 to 9")
    assert values["average power"] == "50.000000 W (0.050 kW)"
    assert values["lowest power"] == "10.000000 W (0.010 kW) at tag 9"
    assert values["energy"] == "200.000 kWh over 4,000 h (2,000 h per record)"


@pytest.mark.parametrize(
    ("name", "reason"), [("missing.txt", "No such file or directory"), (".", "Is a directory")]
)
def test_report_of_an_input_that_cannot_be_read_exits_1(tmp_path, name, reason):
    run = brelvan_cli("report", name, cwd=tmp_path)
    assert (run.returncode, run.stdout) == (1, "")
    assert run.stderr == f"brelvan report: cannot read {name}: {reason}\n"


def test_report_csv_round_trips_every_float(tmp_path):
    text = "0.1 1e-300 2.5 3 4 99.999 100.001 12.5e-1 -5\n1.7976931348623157e308 1 1 1 1 1 1 1 6\n"
    (tmp_path / "data.txt").write_text(text)
    run = brelvan_cli("report", "data.txt", "--csv", "-", cwd=tmp_path)
    assert run.returncode == 0 and "records          2" in run.stderr  # the summary keeps off the CSV
    rows = list(csv.reader(io.StringIO(run.stdout)))
    records = brelvan.read(tmp_path / "data.txt")
    fields = [name for name in records.dtype.names if name != "tag"]
    assert rows[0] == ["tag", *fields, "power"]
    for row, record, watts in zip(rows[1:], records, brelvan.power(records), strict=True):
        assert int(row[0]) == record["tag"]
        assert [float(v).hex() for v in row[1:]] == [float(record[f]).hex() for f in fields] + [
            float(watts).hex()
        ]

    assert brelvan_cli("report", "data.txt", "--csv", "out.csv", cwd=tmp_path).returncode == 0
    assert (tmp_path / "out.csv").read_text() == run.stdout


def test_plot_writes_a_png(tmp_path):
    pytest.importorskip("matplotlib", reason="brelvan[plot] is not installed")
    run = brelvan_cli("plot", str(EXAMPLE), "-o", "power.png", "--hours-per-record", "1", cwd=tmp_path)
    assert (run.returncode, run.stderr) == (0, "")
    assert png_size(tmp_path / "power.png") == (1000, 450)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["power.png"]


def test_plot_without_matplotlib_says_what_to_install(tmp_path):
    # A matplotlib that cannot be imported, ahead of any installed one.
    (tmp_path / "matplotlib.py").write_text("raise ImportError('no matplotlib here')\n")
    env = {**os.environ, "PYTHONPATH": str(tmp_path)}
    command = [brelvan_command(), "plot", str(EXAMPLE), "-o", "power.png"]
    run = subprocess.run(command, cwd=tmp_path, env=env, capture_output=True, text=True, timeout=60)
    assert run.returncode == 1 and "pip install 'brelvan[plot]'" in run.stderr
    assert not (tmp_path / "power.png").exists()


@pytest.fixture(scope="module")
def large_input(tmp_path_factory):
    """A file just over the size from which progress is shown."""
    path = tmp_path_factory.mktemp("large") / "large.txt"
    line = b"999.70 9.81 2.450 24.75 1.00 89.3 96.4 98.70 0\n"
    path.write_bytes(line * ((64 * 2**20) // len(line) + 1000))
    return path


def run_under_pty(args, cwd):
    """The command run with standard error on a pseudo-terminal: status, stdout, what the terminal got."""
    leader, follower = pty.openpty()
    process = subprocess.Popen([brelvan_command(), *args], cwd=cwd, stdout=subprocess.PIPE, stderr=follower)
    os.close(follower)
    terminal = b""
    while True:
        try:
            data = os.read(leader, 65536)
        except OSError:  # the command has ended and closed the terminal
            break
        if not data:
            break
        terminal += data
    os.close(leader)
    stdout = process.stdout.read()
    process.stdout.close()
    return process.wait(timeout=120), stdout.decode(), terminal.decode()


@pytest.mark.skipif(sys.platform == "win32", reason="needs a pseudo-terminal")
def test_progress_bar_shows_on_a_terminal_only(tmp_path, large_input):
    status, stdout, terminal = run_under_pty(["report", str(large_input)], tmp_path)
    assert status == 0 and "records          1,428," in stdout
    assert "reading [" in terminal and " MB" in terminal
    assert terminal.endswith("\r\x1b[K")  # the bar is cleared when reading ends

    run = brelvan_cli("report", str(large_input), cwd=tmp_path)
    assert (run.returncode, run.stderr) == (0, "")
    assert report_values(run.stdout) == report_values(stdout)


def test_check_lists_problems_and_warnings_with_their_lines(tmp_path):
    good = "999.70 9.81 2.450 24.75 1.00 89.3 96.4 98.70 {}\n"
    lines = [good.format(0), "1 2 3 4 5 6 7 8\n", good.format(2), "1 2 3 4 5 6 7 8 4.5\n"]
    lines += [good.format(4).replace("89.3", "120.5"), good.format(5).replace("1.00", "0"), good.format(5)]
    lines += [good.format(3), "x\n", good.format(9)]
    (tmp_path / "data.txt").write_text("".join(lines))
    run = brelvan_cli("check", "data.txt", cwd=tmp_path)
    assert (run.returncode, run.stderr) == (1, "")
    assert run.stdout.splitlines() == [
        "data.txt:2: 8 values, expected 9 (a value is missing or empty, as pandas writes a missing value)",
        "data.txt:4:17: '4.5' is a real, not an integer tag (read tags written as reals of whole value with "
        "--tags-as-reals)",
        "data.txt:9:1: 'x' is not a number",
        "data.txt:5: warning: efficiencyPercent1 is 120.5, outside (0, 100]",
        "data.txt:6: warning: factor5 is 0.0, not above zero",
        "data.txt:7: warning: tag 5 repeats",
        "data.txt:8: warning: tag 3 goes backwards",
        "data.txt: 7 records, 3 problems, 4 warnings",
    ]
    run = brelvan_cli("check", "data.txt", "--max-problems", "1", cwd=tmp_path)
    assert run.returncode == 1
    assert run.stdout.splitlines()[-3:] == [
        "data.txt: ... and 2 more problems",
        "data.txt: ... and 3 more kinds of warnings",
        "data.txt: 7 records, 3 problems, 4 warnings",
    ]


def test_check_of_clean_files_from_anywhere_exits_0(tmp_path):
    (tmp_path / "data.txt.gz").write_bytes(gzip.compress(EXAMPLE.read_bytes()))
    command = [brelvan_command(), "check", str(EXAMPLE), "data.txt.gz", "-"]
    run = subprocess.run(command, cwd=tmp_path, input=EXAMPLE.read_bytes(), capture_output=True, timeout=60)
    assert (run.returncode, run.stderr) == (0, b"")
    assert run.stdout.decode().splitlines() == [
        f"{EXAMPLE}: 24 records, 0 problems, 0 warnings",
        "data.txt.gz: 24 records, 0 problems, 0 warnings",
        "<stdin>: 24 records, 0 problems, 0 warnings",
    ]


@pytest.mark.parametrize("args", [["check"], ["check", "a.txt", "--max-problems", "many"]])
def test_check_usage_errors_exit_2(tmp_path, args):
    run = brelvan_cli(*args, cwd=tmp_path)
    assert run.returncode == 2 and "usage: brelvan check" in run.stderr


def test_check_of_a_missing_file_exits_1_and_goes_on(tmp_path):
    run = brelvan_cli("check", "missing.txt", str(EXAMPLE), cwd=tmp_path)
    assert run.returncode == 1
    assert run.stderr == "brelvan check: cannot read missing.txt: No such file or directory\n"
    assert run.stdout == f"{EXAMPLE}: 24 records, 0 problems, 0 warnings\n"


def test_report_reads_standard_input_and_compressed_files_and_by_lines(tmp_path):
    (tmp_path / "data.txt.xz").write_bytes(lzma.compress(EXAMPLE.read_bytes()))
    expected = brelvan_cli("report", str(EXAMPLE), cwd=tmp_path).stdout.replace(str(EXAMPLE), "X")
    from_xz = brelvan_cli("report", "data.txt.xz", cwd=tmp_path)
    assert (from_xz.returncode, from_xz.stdout.replace("data.txt.xz", "X")) == (0, expected)
    command = [brelvan_command(), "report", "-"]
    run = subprocess.run(command, cwd=tmp_path, input=EXAMPLE.read_bytes(), capture_output=True, timeout=60)
    assert (run.returncode, run.stdout.decode().replace("<stdin>", "X", 1)) == (0, expected)
    (tmp_path / "bad.txt").write_text("1 2 3 4 5 6 7 8 9 10\n")
    run = brelvan_cli("report", "bad.txt", cwd=tmp_path)
    assert (run.returncode, run.stdout) == (1, "")
    assert (
        run.stderr == "brelvan report: bad.txt:1: 10 values, expected 9 (more values than a record holds)\n"
    )
    run = brelvan_cli("report", "bad.txt", "--strict", cwd=tmp_path)
    assert run.returncode == 1
    assert run.stderr.startswith("brelvan report: warning: --strict is deprecated")
