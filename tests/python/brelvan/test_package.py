"""The brelvan package: records, per-record power and average, from the installed build."""

import errno
import math
import os
import subprocess
import sys
import textwrap
import threading
import warnings
from pathlib import Path

import Brelvan
import brelvan
import numpy as np
import pandas as pd
import pytest
from support import log_messages, written_order_power

FIELDS = [
    "factor1",
    "factor2",
    "factor3",
    "factor4",
    "factor5",
    "efficiencyPercent1",
    "efficiencyPercent2",
    "efficiencyPercent3",
    "tag",
]

# Records in the forms a file may hold them: signs, exponents, long and
# short decimals, a record spread over lines, two on one line, tabs and
# carriage returns, negative zero, extreme values.
VARIED = (
    "999.70 9.81 2.450 24.75 1.00 89.3 96.4 98.70 0\n"
    "+1e3 -9.80665E0 .5 1. 0.1000000000000000055511151231257827021181583404541015625 90 95 98 -7\r\n"
    "2 3 4\n5 6\n50 50 50\n2147483647\t1 1 1 1 10 100 100 100 -2147483648\n"
    "-0 1 1 1 1 100 100 100 3 1.7976931348623157e308 2 1 1 1 100 100 100 4\n"
    "4.9406564584124654e-324 1e-300 1e300 123456789.123456789 0.000001 99.999 100.001 12.5e-1 5\n"
)


def same_records(a, b):
    """Bit for bit, field by field (the padding after the tag is not data)."""
    return a.dtype == b.dtype and all(a[name].tobytes() == b[name].tobytes() for name in FIELDS)


def python_records(text):
    tokens = text.split()
    return [tokens[i : i + 9] for i in range(0, len(tokens) - 8, 9)]


def test_fields_and_power_of_each_record_match_an_independent_computation(tmp_path):
    (tmp_path / "data.txt").write_text(VARIED, newline="")
    records = brelvan.read(tmp_path / "data.txt", layout="stream")
    expected = python_records(VARIED)
    assert records.dtype == brelvan.RECORD_DTYPE and list(records.dtype.names) == FIELDS
    assert len(records) == len(expected) == 7
    watts = brelvan.power(records)
    assert watts.dtype == np.float64 and watts.shape == (7,)
    for record, tokens, value in zip(records, expected, watts, strict=True):
        reals = [float(token) for token in tokens[:8]]
        assert [float(record[name]).hex() for name in FIELDS[:8]] == [r.hex() for r in reals]
        assert int(record["tag"]) == int(tokens[8])
        assert float(value).hex() == written_order_power(reals).hex()


def test_average_is_what_main_func_logs_and_sums_in_file_order(workdir):
    (workdir / "hydro_input.txt").write_text(VARIED.replace("1.7976931348623157e308", "17"), newline="")
    records = brelvan.read("hydro_input.txt", layout="stream")
    mean = brelvan.average(records)
    assert Brelvan.main_func() == 0
    logged = log_messages(workdir)
    assert logged == [f"Calculated average power output: {mean:f} watts."]
    total = 0.0
    for tokens in python_records((workdir / "hydro_input.txt").read_text()):
        total += written_order_power([float(t) for t in tokens[:8]])
    assert mean.hex() == (total / len(records)).hex()


def test_power_and_average_take_any_records_with_the_fields(tmp_path):
    (tmp_path / "data.txt").write_text(VARIED)
    records = brelvan.read(tmp_path / "data.txt", layout="stream")
    watts = brelvan.power(records)
    frame = pd.DataFrame(records)
    assert list(frame.columns) == FIELDS and frame["tag"].dtype == np.int32
    columns = {name: [float(x) for x in records[name]] for name in FIELDS[:8]}
    for same in (records.view(np.recarray), frame, columns, records[list(FIELDS[:8])]):
        assert brelvan.power(same).tobytes() == watts.tobytes()
        assert brelvan.average(same).hex() == brelvan.average(records).hex()
    assert brelvan.power(records[1]).shape == ()
    assert float(brelvan.power(records[1])).hex() == float(watts[1]).hex()
    assert brelvan.power(records.reshape(7, 1)).shape == (7, 1)


def test_average_of_nothing_is_nan_and_a_lone_negative_zero_averages_to_zero():
    none = np.zeros(0, dtype=brelvan.RECORD_DTYPE)
    assert math.isnan(brelvan.average(none)) and brelvan.power(none).shape == (0,)
    negative = np.array([(-1, 1, 1, 1, 1, 0, 1, 1, 0)], dtype=brelvan.RECORD_DTYPE)
    assert math.copysign(1, brelvan.power(negative)[0]) == -1
    assert math.copysign(1, brelvan.average(negative)) == 1


@pytest.mark.parametrize(
    ("records", "error"),
    [
        ({"factor1": [1.0]}, TypeError),
        (np.zeros(2, dtype=[("factor1", "f8")]), TypeError),
        ([1, 2, 3], TypeError),
        ({name: [1.0] * (2 if name == "factor3" else 1) for name in FIELDS}, ValueError),
    ],
    ids=["missing key", "missing field", "a plain list", "ragged columns"],
)
def test_records_without_the_fields_are_refused(records, error):
    with pytest.raises(error):
        brelvan.power(records)


def fields_with_tags(tags: object) -> dict[str, object]:
    columns: dict[str, object] = {name: np.ones(2) for name in FIELDS[:8]}
    if tags is not None:
        columns["tag"] = tags
    return columns


@pytest.mark.parametrize(
    ("columns", "error", "message"),
    [
        (fields_with_tags(None), TypeError, "named 'tag'"),
        (fields_with_tags([0, 2**31]), ValueError, "2147483648 at record 1, outside the tag's range"),
        (fields_with_tags(np.array([1_767_225_600_000] * 2)), ValueError, "outside the tag's range"),
        (fields_with_tags([0.5, 1.7]), ValueError, "0.5 at record 0, not a whole number"),
        (fields_with_tags([0.0, np.nan]), ValueError, "nan at record 1, not a whole number"),
        (fields_with_tags(["a", "b"]), TypeError, "must hold integers"),
        (pd.DataFrame(fields_with_tags([-(2**31) - 1, 0])), ValueError, "outside the tag's range"),
    ],
    ids=["missing", "past int32", "unix milliseconds", "not whole", "nan", "words", "a frame's"],
)
def test_tags_from_a_table_are_checked_as_a_files_are(columns, error, message):
    for gather in (brelvan.Summary(), brelvan.Periods("day", hours_per_record=1, start="2026-01-01")):
        with pytest.raises(error, match=message) as raised:
            gather.update(columns)
        assert "'tag'" in str(raised.value)


def test_tags_of_whole_reals_from_a_table_are_taken():
    summary = brelvan.Summary().update(fields_with_tags(np.array([3.0, 4.0])))
    assert summary.tags == (3, 4) and summary.records == 2


def test_path_may_be_str_bytes_or_path_like(tmp_path):
    path = tmp_path / "data.txt"
    path.write_text(VARIED)
    expected = brelvan.read(path, layout="stream")
    assert same_records(brelvan.read(str(path), layout="stream"), expected)
    assert same_records(brelvan.read(os.fsencode(path), layout="stream"), expected)


def test_ignored_content_warns_once_with_the_count_and_offset(workdir, capfd):
    good = "2 3 4 5 6 50 50 50 1\n1 1 1 1 10 100 100 100 2\n  "
    (workdir / "data.txt").write_text(good + "7 7 7 oops 7\n")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        records = brelvan.read("data.txt", layout="stream")
    assert len(records) == 2
    assert [w.category for w in caught] == [brelvan.IgnoredDataWarning]
    assert issubclass(brelvan.IgnoredDataWarning, UserWarning)
    message = str(caught[0].message)
    assert "read 2 records" in message and f"byte offset {len(good)}," in message
    assert caught[0].filename == __file__  # points at the caller
    assert capfd.readouterr() == ("", "")
    assert not (workdir / "hydro_calculator.log").exists()


def test_a_complete_file_gives_no_warning(tmp_path):
    (tmp_path / "data.txt").write_text(VARIED + "\n \t\n")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert len(brelvan.read(tmp_path / "data.txt", layout="stream")) == 7


@pytest.mark.parametrize(
    ("name", "error", "code"),
    [
        ("missing.txt", FileNotFoundError, errno.ENOENT),
        ("folder", IsADirectoryError, errno.EISDIR),
        ("no-such-folder/data.txt", FileNotFoundError, errno.ENOENT),
    ],
)
def test_a_file_that_cannot_be_opened_raises_the_usual_oserror(workdir, capfd, name, error, code):
    (workdir / "folder").mkdir()
    for call in (brelvan.read, brelvan.iter_read):
        with pytest.raises(error) as raised:
            call(name)
        assert (raised.value.errno, raised.value.filename) == (code, name)
    assert capfd.readouterr() == ("", "")
    assert not (workdir / "hydro_calculator.log").exists()


def test_a_name_holding_nul_raises_value_error(workdir):
    (workdir / "data").write_text(VARIED)
    with pytest.raises(ValueError):
        brelvan.read("data\0.txt")


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="needs /proc/self/mem")
def test_a_read_error_raises_oserror(capfd):
    # Reading /proc/self/mem from its start fails with EIO: page zero is never mapped.
    with pytest.raises(OSError) as raised:
        brelvan.read("/proc/self/mem")
    assert raised.value.errno == errno.EIO
    assert capfd.readouterr() == ("", "")


@pytest.mark.skipif(sys.platform == "win32", reason="POSIX permissions")
def test_an_unreadable_file_raises_permission_error(tmp_path):
    path = tmp_path / "secret.txt"
    path.write_text(VARIED)
    path.chmod(0)
    # Root reads anything: the check then drops to nobody once brelvan is loaded (at its first use).
    drop = "os.setgid(65534); os.setuid(65534)" if os.geteuid() == 0 else "pass"
    code = textwrap.dedent(f"""
        import os, sys, brelvan
        brelvan.read
        {drop}
        try:
            brelvan.read(sys.argv[1])
        except PermissionError as error:
            print(error.errno, error.filename)
    """)
    run = subprocess.run([sys.executable, "-c", code, str(path)], capture_output=True, text=True, timeout=60)
    assert run.stdout == f"{errno.EACCES} {path}\n", run.stderr


def test_iter_read_gives_the_same_records_in_bounded_chunks(tmp_path):
    path = tmp_path / "data.txt"
    path.write_text("".join(f"{i}.5 2 3 4 5 60 70 80 {i}\n" for i in range(1000)) + "1 2 3")
    with pytest.warns(brelvan.IgnoredDataWarning, match="read 1000 records"):
        whole = brelvan.read(path, layout="stream")
    with pytest.warns(brelvan.IgnoredDataWarning, match="read 1000 records"):
        chunks = list(brelvan.iter_read(path, records_per_chunk=64, layout="stream"))
    assert [len(c) for c in chunks] == [64] * 15 + [40]
    assert np.concatenate(chunks).dtype == brelvan.RECORD_DTYPE
    assert same_records(np.concatenate(chunks), whole)
    with pytest.raises(ValueError):
        brelvan.iter_read(path, records_per_chunk=0)


def padding_of(records):
    """The bytes after each record's tag, which hold no field."""
    return records.view(np.uint8).reshape(len(records), records.dtype.itemsize)[:, 68:]


def test_records_are_all_read_however_the_file_size_compares(tmp_path):
    # Room for records is reserved from the file's size when it is opened:
    # a file of the shortest records fills that room exactly.
    shortest = tmp_path / "shortest.txt"
    shortest.write_text("\n".join("1 2 3 4 5 6 7 8 9" for _ in range(5000)))
    records = brelvan.read(shortest)
    assert len(records) == 5000
    assert records["factor5"].tolist() == [5.0] * 5000 and records["tag"].tolist() == [9] * 5000


@pytest.mark.parametrize(
    "at_open",
    # A small file; and one whose room is large enough to have its pages
    # mapped ahead of the records, and which outgrows it, so that the room
    # moves while that goes on.
    [1, 150_000],
)
@pytest.mark.parametrize("half_a_line", [False, True])
def test_a_file_appended_to_while_it_is_read_is_a_read_error(tmp_path, at_open, half_a_line):
    # The records are read as they come, to the file's new end; the end of
    # the reading then says the file changed, where a half-written last line
    # (30689 of 306898) used to pass for a record of the file.
    growing = tmp_path / "growing.txt"
    growing.write_text("1 2 3 4 5 6 7 8 0\n" * at_open)
    appended = "".join(f"{i}.25 2 3 4 5 60 70 80 {i}\n" for i in range(at_open, at_open + 100_000))
    chunks = brelvan.iter_read(growing)

    def append():
        with growing.open("a") as more:
            more.write(appended + ("1 2 3 4 5 60 70 80 30689" if half_a_line else ""))

    writer = threading.Thread(target=append)
    writer.start()
    writer.join()
    got = []
    with pytest.raises(brelvan.ReadError, match="changed while it was read"):
        got.extend(chunks)
    # Read ahead on another thread, the file's first bytes may have been read to their end before
    # it grew: what was read is the file's, as far as it goes.
    records = np.concatenate(got)
    tags = list(range(at_open, at_open + 100_000)) + ([30689] if half_a_line else [])
    flows = [tag + 0.25 for tag in tags[:100_000]] + ([1.0] if half_a_line else [])
    read_after = len(records) - at_open
    assert 0 <= read_after <= len(tags)
    assert records["tag"].tolist() == [0] * at_open + tags[:read_after]
    assert records["factor1"][at_open:].tolist() == flows[:read_after]
    assert (records["factor5"] == 5).all()
    # (each chunk's: numpy's concatenation copies structured records field by field)
    assert not any(padding_of(chunk).any() for chunk in got)


def test_a_file_rewritten_in_place_while_it_is_read_is_a_read_error(tmp_path):
    # Of the same size, a file changed in place is told by its modification time.
    data = tmp_path / "data.txt"
    data.write_text("1 2 3 4 5 6 7 8 0\n" * 1000)
    found = brelvan.problems(data)
    with data.open("r+") as rewritten:
        rewritten.write("2")
    os.utime(data, ns=(0, 0))
    with pytest.raises(brelvan.ReadError, match="changed while it was read"):
        list(found)


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="needs a named pipe")
def test_other_threads_run_while_a_file_is_read(tmp_path):
    # The records come through a named pipe that the main thread writes
    # while another thread reads it. Were the GIL held during the read, the
    # writer could never run and the child would hang until the timeout.
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    code = textwrap.dedent("""
        import sys, threading, brelvan
        got = []
        reader = threading.Thread(target=lambda: got.append(brelvan.read(sys.argv[1])))
        reader.start()
        with open(sys.argv[1], "w") as pipe:
            for i in range(20000):
                pipe.write(f"1 2 3 4 5 60 70 80 {i}\\n")
        reader.join()
        print(len(got[0]))
    """)
    run = subprocess.run([sys.executable, "-c", code, str(fifo)], capture_output=True, text=True, timeout=60)
    assert run.stdout == "20000\n", run.stderr


def test_the_package_leaves_the_module_as_it_was():
    # brelvan registers the record as a numpy dtype only: Brelvan's
    # functions still take no Python object for it.
    code = "import brelvan, Brelvan\nprint(Brelvan.calculatePowerOutput.__doc__.splitlines()[0])"
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert run.stdout == "calculatePowerOutput(arg0: HydroData) -> float\n"
    with pytest.raises(TypeError):
        Brelvan.calculatePowerOutput(np.zeros(1, dtype=brelvan.RECORD_DTYPE)[0])
    assert Path(brelvan.__file__).parent.joinpath("py.typed").is_file()
