"""main_func and the brelvan command, end to end in scratch folders."""

import os
import random
import shutil
import subprocess
import sys

import Brelvan
import pytest
from support import EXAMPLE, brelvan_command, in_order_average, log_messages, written_order_power

TWO_RECORDS = "2 3 4 5 6 50 50 50 1\n1 1 1 1 10 100 100 100 2\n"
AVERAGE_50 = "Calculated average power output: 50.000000 watts."
CANNOT_OPEN_INPUT = "Error: Could not open the input file."
CANNOT_OPEN_OUTPUT = "Error: Could not open the output file."
NO_DATA = "Error: No complete data set in the input file."
IGNORED = "Warning: Ignored incomplete or malformed data in the input file."


def test_two_records_average_to_50(workdir, capfd):
    (workdir / "hydro_input.txt").write_text(TWO_RECORDS)
    status = Brelvan.main_func()
    assert type(status) is int and status == 0
    assert log_messages(workdir) == [AVERAGE_50]
    assert (workdir / "hydro_output.txt").read_text() == "50.00"
    assert capfd.readouterr() == ("", "")


def test_second_run_appends_an_entry_and_rewrites_the_result(workdir):
    (workdir / "hydro_input.txt").write_text(TWO_RECORDS)
    assert Brelvan.main_func() == 0
    assert Brelvan.main_func() == 0
    assert log_messages(workdir) == [AVERAGE_50, AVERAGE_50]
    assert len((workdir / "hydro_calculator.log").read_text().splitlines()) == 4
    assert (workdir / "hydro_output.txt").read_text() == "50.00"


def test_missing_input_fails_before_anything_is_computed(workdir, capfd):
    assert Brelvan.main_func() == 1
    assert capfd.readouterr() == ("", CANNOT_OPEN_INPUT + "\n")
    assert log_messages(workdir) == [CANNOT_OPEN_INPUT]
    assert not (workdir / "hydro_output.txt").exists()


def test_unwritable_result_logs_the_average_then_the_error(workdir, capfd):
    (workdir / "hydro_input.txt").write_text(TWO_RECORDS)
    (workdir / "hydro_output.txt").mkdir()
    assert Brelvan.main_func() == 1
    assert capfd.readouterr() == ("", CANNOT_OPEN_OUTPUT + "\n")
    assert log_messages(workdir) == [AVERAGE_50, CANNOT_OPEN_OUTPUT]


@pytest.mark.parametrize(
    ("content", "messages"),
    [
        ("", [NO_DATA]),
        ("  \n\t\n", [NO_DATA]),
        ("garbage\n", [IGNORED, NO_DATA]),
        ("1 2 3 4 5 6 7 8\n", [IGNORED, NO_DATA]),
    ],
)
def test_input_without_a_complete_record_fails_and_keeps_the_old_result(workdir, capfd, content, messages):
    (workdir / "hydro_input.txt").write_text(content)
    (workdir / "hydro_output.txt").write_text("12.34")
    assert Brelvan.main_func() == 1
    assert capfd.readouterr() == ("", "".join(m + "\n" for m in messages))
    assert log_messages(workdir) == messages
    assert (workdir / "hydro_output.txt").read_text() == "12.34"


def test_trailing_malformed_content_warns_then_averages_the_complete_records(workdir, capfd):
    (workdir / "hydro_input.txt").write_text(TWO_RECORDS + "7 7 7 oops 7\n")
    assert Brelvan.main_func() == 0
    assert capfd.readouterr() == ("", IGNORED + "\n")
    assert log_messages(workdir) == [IGNORED, AVERAGE_50]
    assert (workdir / "hydro_output.txt").read_text() == "50.00"


def real_token(rng, value):
    """value written in one of several formats that all read back exactly."""
    form = rng.randrange(6)
    if form == 0:
        return repr(value)
    if form == 1:
        return f"{value:+.17g}"
    if form == 2:
        return f"{value:.25e}".upper()
    if form == 3:
        return f"{value:.40f}".rstrip("0")  # long mantissa, maybe a trailing point
    if form == 4:
        return "000" + f"{value:.6f}"
    return f"{value:.3g}"  # rounded: the file's value, not `value`, is what counts


def test_thousands_of_generated_records_average_exactly(workdir):
    rng = random.Random(20261215)
    separators = [" ", "  ", "\t", "\n", " \r\n", "\v", "\f"]
    tokens, total, count = [], 0.0, 3000
    for _ in range(count):
        texts = [real_token(rng, rng.uniform(0.1, 3000.0)) for _ in range(5)]
        texts += [real_token(rng, rng.uniform(50.0, 100.0)) for _ in range(3)]
        # Python's float() rounds decimal text correctly, as the reader must.
        total += written_order_power([float(t) for t in texts])
        tokens += [*texts, str(rng.randint(-(2**31), 2**31 - 1))]
    text = "".join(token + rng.choice(separators) for token in tokens)
    (workdir / "hydro_input.txt").write_text(text, newline="")

    average = total / count
    assert Brelvan.main_func() == 0
    assert log_messages(workdir) == [f"Calculated average power output: {average:f} watts."]
    assert (workdir / "hydro_output.txt").read_text() == f"{average:.2f}"


def test_processes_logging_at_once_lose_and_mangle_nothing(workdir):
    writers, entries = 4, 150
    script = (
        "import sys, Brelvan\n"
        "for i in range(int(sys.argv[2])):\n"
        "    Brelvan.logMessage(f'writer {sys.argv[1]} entry {i} ' + 'x' * (i * 37 % 5000))\n"
    )
    processes = [
        subprocess.Popen([sys.executable, "-c", script, str(w), str(entries)], cwd=workdir)
        for w in range(writers)
    ]
    assert all(p.wait(timeout=120) == 0 for p in processes)

    lines = (workdir / "hydro_calculator.log").read_text().split("\n")
    assert lines.pop() == ""
    assert len(lines) == 2 * writers * entries
    stamps, messages = lines[0::2], lines[1::2]
    assert all(len(stamp) == 24 and not stamp.startswith(": ") for stamp in stamps)
    expected = {
        f": writer {w} entry {i} " + "x" * (i * 37 % 5000) for w in range(writers) for i in range(entries)
    }
    assert set(messages) == expected


def test_console_command_runs_the_job_in_the_current_folder(tmp_path):
    command = brelvan_command()
    assert command, "the brelvan command is not installed beside this interpreter"
    shutil.copy(EXAMPLE, tmp_path / "hydro_input.txt")
    run = subprocess.run([command], cwd=tmp_path, capture_output=True, text=True, timeout=60)
    assert (run.returncode, run.stdout, run.stderr) == (0, "", "")
    records = [line.split() for line in EXAMPLE.read_text().splitlines()]
    average = in_order_average(written_order_power([float(v) for v in r[:8]]) for r in records)
    assert (tmp_path / "hydro_output.txt").read_text() == f"{average:.2f}"
    assert log_messages(tmp_path) == [f"Calculated average power output: {average:f} watts."]

    os.remove(tmp_path / "hydro_input.txt")
    run = subprocess.run([command], cwd=tmp_path, capture_output=True, text=True, timeout=60)
    assert (run.returncode, run.stderr) == (1, CANNOT_OPEN_INPUT + "\n")
