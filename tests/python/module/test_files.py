"""The log, the result file and the loaders as Python sees them."""

import re
import time

import Brelvan
import pytest
from support import log_messages

CTIME = re.compile(r"(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun) [A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d \d{4}")
CANNOT_OPEN_OUTPUT = "Error: Could not open the output file."
CANNOT_OPEN_INPUT = "Error: Could not open the input file."


def test_log_entry_is_a_ctime_line_then_the_message(workdir):
    before = time.time()
    Brelvan.logMessage("Calculated average power output: 50.000000 watts.")
    after = time.time()

    stamp, message, rest = (workdir / "hydro_calculator.log").read_text().split("\n")
    assert CTIME.fullmatch(stamp)
    logged = time.mktime(time.strptime(stamp, "%a %b %d %H:%M:%S %Y"))
    assert int(before) - 1 <= logged <= after + 1  # local time, as ctime gives it
    assert message == ": Calculated average power output: 50.000000 watts."
    assert rest == ""


def test_entries_append_in_call_order_after_existing_ones(workdir):
    (workdir / "hydro_calculator.log").write_text("earlier entry\n")
    Brelvan.logMessage("first")
    Brelvan.logMessage("")
    Brelvan.logMessage("line one\nline two")
    Brelvan.logMessage(b"raw \xff bytes")

    lines = (workdir / "hydro_calculator.log").read_bytes().split(b"\n")
    assert lines[0] == b"earlier entry"
    assert [lines[i] for i in (2, 4, 6, 7, 9)] == [
        b": first",
        b": ",
        b": line one",
        b"line two",
        b": raw \xff bytes",
    ]
    assert all(CTIME.fullmatch(lines[i].decode()) for i in (1, 3, 5, 8))
    assert lines[10:] == [b""]


def test_unwritable_log_prints_one_line_to_stderr_only(workdir, capfd):
    (workdir / "hydro_calculator.log").mkdir()
    assert Brelvan.logMessage("lost") is None
    assert capfd.readouterr() == ("", "Unable to open log file.\n")


@pytest.mark.parametrize(
    ("value", "text"),
    [
        (50.0, "50.00"),
        (90, "90.00"),
        (5, "5.00"),
        (-3.0, "-3.00"),
        (0.5, "0.50"),
        (2.675, "2.67"),
        (0.125, "0.12"),
        (0.375, "0.38"),
        (-0.004, "-0.00"),
        (1e20, "100000000000000000000.00"),
        (float("nan"), "nan"),
        (float("inf"), "inf"),
        (float("-inf"), "-inf"),
    ],
)
def test_save_writes_two_decimals_and_nothing_else(workdir, capfd, value, text):
    (workdir / "result.txt").write_text("999999.99 and a much longer previous content\n")
    assert Brelvan.savePowerOutput("result.txt", value) is True
    assert (workdir / "result.txt").read_text() == text
    assert capfd.readouterr() == ("", "")
    assert not (workdir / "hydro_calculator.log").exists()


def test_save_rejects_a_string_value(workdir):
    with pytest.raises(TypeError):
        Brelvan.savePowerOutput("result.txt", "5")
    assert not (workdir / "result.txt").exists()


def test_save_into_a_missing_folder_reports_and_logs(workdir, capfd):
    assert Brelvan.savePowerOutput("missing/result.txt", 1.0) is False
    assert capfd.readouterr().err == CANNOT_OPEN_OUTPUT + "\n"
    assert log_messages(workdir) == [CANNOT_OPEN_OUTPUT]


def test_save_failure_with_no_log_prints_both_lines_in_order(workdir, capfd):
    (workdir / "hydro_calculator.log").mkdir()
    assert Brelvan.savePowerOutput("missing/result.txt", 1.0) is False
    assert capfd.readouterr().err == CANNOT_OPEN_OUTPUT + "\nUnable to open log file.\n"


def test_save_reports_a_write_that_fails_after_opening(workdir, capfd, full_device):
    assert Brelvan.savePowerOutput(str(full_device), 50.0) is False
    message = "Error: Could not write the output file."
    assert capfd.readouterr().err == message + "\n"
    assert log_messages(workdir) == [message]


@pytest.mark.parametrize("name", ["result\0.txt", b"result\0.txt"])
def test_save_to_a_name_with_nul_creates_nothing(workdir, capfd, name):
    assert Brelvan.savePowerOutput(name, 1.0) is False
    assert capfd.readouterr().err == CANNOT_OPEN_OUTPUT + "\n"
    assert sorted(p.name for p in workdir.iterdir()) == ["hydro_calculator.log"]


def test_load_multiple_fills_only_a_temporary_vector(workdir, capfd):
    (workdir / "data.txt").write_text("2 3 4 5 6 50 50 50 1\n")
    records = []
    assert Brelvan.loadMultipleHydroData("data.txt", records) is True
    assert records == []
    assert capfd.readouterr() == ("", "")


@pytest.mark.parametrize("name", ["missing.txt", "data\0.txt", ".", bytearray(b"missing.txt")])
def test_load_multiple_reports_a_file_that_does_not_open(workdir, capfd, name):
    (workdir / "data").write_text("2 3 4 5 6 50 50 50 1\n")
    records = []
    assert Brelvan.loadMultipleHydroData(name, records) is False
    assert records == []
    assert capfd.readouterr().err == CANNOT_OPEN_INPUT + "\n"
    assert log_messages(workdir) == [CANNOT_OPEN_INPUT]


def test_load_multiple_warns_about_ignored_content(workdir, capfd):
    (workdir / "data.txt").write_text("2 3 4 5 6 50 50 50 1\n1 2 3 4 5\n")
    assert Brelvan.loadMultipleHydroData("data.txt", ()) is True
    warning = "Warning: Ignored incomplete or malformed data in the input file."
    assert capfd.readouterr().err == warning + "\n"
    assert log_messages(workdir) == [warning]


@pytest.mark.parametrize("record", [None, [], (2, 3, 4, 5, 6, 50, 50, 50, 1)])
def test_load_single_record_is_not_callable_from_python(workdir, record):
    (workdir / "data.txt").write_text("2 3 4 5 6 50 50 50 1\n")
    with pytest.raises(TypeError, match="incompatible function arguments"):
        Brelvan.loadHydroData("data.txt", record)
    assert sorted(p.name for p in workdir.iterdir()) == ["data.txt"]
