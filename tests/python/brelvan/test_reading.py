"""Reading the data users have: by lines, from file objects and compressed files, with errors and
warnings that say where and why, and summaries in bounded memory."""

import bz2
import datetime as dt
import gzip
import io
import lzma
import math
import multiprocessing
import pickle
import subprocess
import sys
import threading
import types
import warnings

import Brelvan
import brelvan
import numpy as np
import pandas as pd
import pytest
from support import EXAMPLE, full_precision_rows, in_order_average, log_messages, write_rows

EXAMPLE_BYTES = EXAMPLE.read_bytes()
EXAMPLE_LINES = EXAMPLE_BYTES.decode().splitlines(keepends=True)


def same_bits(a, b):
    return a.dtype == b.dtype and all(a[n].tobytes() == b[n].tobytes() for n in brelvan.RECORD_DTYPE.names)


def with_line(number, text):
    """The example with line `number` (1-based) replaced by text."""
    lines = list(EXAMPLE_LINES)
    lines[number - 1] = text
    return "".join(lines)


def dropped_last_value(line):
    return " ".join(line.split()[:8]) + "\n"


MISSING = "(a value is missing or empty, as pandas writes a missing value)"
LINE_PROBLEMS = [
    (with_line(3, dropped_last_value(EXAMPLE_LINES[2])), f"m.txt:3: 8 values, expected 9 {MISSING}", 3, None),
    (
        with_line(5, "999.70 9.81 2.450 24.75 1.00 89.3 96.4 98.70 12.5\n"),
        "m.txt:5:46: '12.5' is a real, not an integer tag (read tags written as reals of whole value with "
        "tags_as_reals=True)",
        5,
        46,
    ),
    (
        "f1 f2 f3 f4 f5 e1 e2 e3 tag\n" + EXAMPLE_BYTES.decode(),
        "m.txt:1:1: 'f1' is not a number (the first line looks like a header: skip it with skip_lines=1)",
        1,
        1,
    ),
    (
        EXAMPLE_BYTES.decode().replace(" ", ","),
        "m.txt:1:1: '999.70,9.81,2.450,24.75,1.00,89.3,96.4,9...' (46 bytes) is not a number (values look "
        "separated by "
        "commas or semicolons; they must be separated by whitespace)",
        1,
        1,
    ),
    (
        with_line(24, EXAMPLE_LINES[23].rstrip("\n") + " 7\n"),
        "m.txt:24: 10 values, expected 9 (more values than a record holds)",
        24,
        None,
    ),
    (
        with_line(5, "999.70 9.81 nan 24.75 1.00 89.3 96.4 98.70 4\n"),
        "m.txt:5:13: 'nan' is not a number: NaN and infinity are not allowed as values",
        5,
        13,
    ),
    (
        with_line(5, "999.70 9.81 2.48O 24.75 1.00 89.3 96.4 98.70 4\n"),
        "m.txt:5:13: '2.48O' is not a number",
        5,
        13,
    ),
]


@pytest.mark.parametrize(("text", "message", "line", "column"), LINE_PROBLEMS)
def test_reading_by_lines_names_the_line_column_and_cause_of_the_first_problem(
    workdir, text, message, line, column
):
    (workdir / "m.txt").write_text(text)
    for call in (brelvan.read, lambda p, **o: list(brelvan.iter_read(p, 5, **o)), brelvan.summarize):
        with pytest.raises(brelvan.DataError) as raised:
            call("m.txt")
        assert str(raised.value) == message
        assert (raised.value.line, raised.value.column, raised.value.filename) == (line, column, "m.txt")
        assert isinstance(raised.value, ValueError)


def test_reading_by_lines_gives_the_stream_records_of_a_valid_file_bit_for_bit(tmp_path):
    # Full-precision values and short ones, blank lines, CR LF ends and no last line feed.
    write_rows(tmp_path / "long.txt", full_precision_rows(2000))
    text = EXAMPLE_BYTES.replace(b"\n", b"\r\n", 3).replace(b"\n0.98", b"\n\n  \n0.98") * 200
    (tmp_path / "short.txt").write_bytes(text.rstrip(b"\n"))
    for path in (tmp_path / "long.txt", tmp_path / "short.txt"):
        assert same_bits(brelvan.read(path), brelvan.read(path, layout="stream"))


@pytest.mark.parametrize(
    ("content", "where", "cause"),
    [
        (
            b"factor1 factor2 factor3 factor4 factor5 e1 e2 e3 tag\n" + EXAMPLE_BYTES,
            "1:1",
            "looks like a header",
        ),
        (EXAMPLE_BYTES.replace(b" ", b","), "1:1", "separated by commas"),
        (b"\xef\xbb\xbf" + EXAMPLE_BYTES, "1:1", "byte-order mark"),
        (gzip.compress(EXAMPLE_BYTES), "1:1", "gzip-compressed"),
        (EXAMPLE_BYTES + b"1 2 3 oops\n", "25:1", None),
    ],
)
def test_warnings_give_the_line_column_and_likely_cause(tmp_path, content, where, cause):
    path = tmp_path / "data.txt"
    path.write_bytes(content)
    for source in (path, io.BytesIO(content)):
        with pytest.warns(brelvan.IgnoredDataWarning) as caught:
            brelvan.read(source, layout="stream")
        message = str(caught[0].message)
        assert f":{where}: read " in message and "stopped at byte offset" in message
        assert (cause in message) if cause else "(" not in message
        assert caught[0].filename == __file__  # pointed at the caller


def test_the_stream_layout_keeps_the_jobs_rules(tmp_path):
    # Line breaks carry no meaning: one record over three lines, two on one line.
    text = "2 3 4\n5 6\n50 50 50 7 1 1 1 1 10 100 100 100 9\n"
    (tmp_path / "data.txt").write_text(text)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        records = brelvan.read(tmp_path / "data.txt", layout="stream")
    assert records["tag"].tolist() == [7, 9] and brelvan.average(records) == 50.0
    with pytest.raises(brelvan.DataError, match=r"data\.txt:1: 3 values, expected 9"):
        brelvan.read(tmp_path / "data.txt")
    with pytest.warns(DeprecationWarning, match="strict= is deprecated"):
        assert same_bits(brelvan.read(tmp_path / "data.txt", strict=False), records)
    with pytest.warns(DeprecationWarning), pytest.raises(brelvan.DataError):
        brelvan.read(tmp_path / "data.txt", strict=True, on_bad_lines="skip")


def compressed(tmp_path):
    """The example written plain and with each compression, by file name."""
    files = {"plain": tmp_path / "data.txt"}
    files["plain"].write_bytes(EXAMPLE_BYTES)
    for suffix, module in ((".gz", gzip), (".bz2", bz2), (".xz", lzma)):
        files[suffix] = tmp_path / f"data.txt{suffix}"
        files[suffix].write_bytes(module.compress(EXAMPLE_BYTES))
    return files


def test_file_objects_and_compressed_files_read_as_the_named_file(tmp_path):
    expected = brelvan.read(EXAMPLE)
    files = compressed(tmp_path)
    for path in files.values():
        assert same_bits(brelvan.read(path), expected)
        assert same_bits(brelvan.read(str(path), layout="stream"), expected)
    with open(files["plain"], "rb") as plain, gzip.open(files[".gz"]) as unzipped:
        for stream in (plain, unzipped, io.BytesIO(EXAMPLE_BYTES)):
            assert same_bits(brelvan.read(stream), expected)
    with open(files[".xz"], "rb") as packed:
        assert same_bits(brelvan.read(packed, compression="xz"), expected)
    assert same_bits(np.concatenate(list(brelvan.iter_read(files[".bz2"], 7))), expected)
    header = b"plant A\nf1 f2 f3 f4 f5 e1 e2 e3 tag\n"
    assert same_bits(brelvan.read(io.BytesIO(header + EXAMPLE_BYTES), skip_lines=2), expected)
    # A name read as it is when told so: gzip data is then not a number.
    with pytest.warns(brelvan.IgnoredDataWarning, match="gzip"):
        assert len(brelvan.read(files[".gz"], compression=None, layout="stream")) == 0
    with pytest.raises(brelvan.DataError, match="gzip-compressed"):
        brelvan.read(files[".gz"], compression=None)


def test_standard_input_is_read_through_its_buffer():
    code = "import sys, brelvan; print(brelvan.summarize(sys.stdin.buffer).average)"
    run = subprocess.run(
        [sys.executable, "-c", code], input=EXAMPLE_BYTES, capture_output=True, timeout=60, check=True
    )
    assert float(run.stdout) == brelvan.average(brelvan.read(EXAMPLE))


class FailingAfter(io.RawIOBase):
    """Gives its bytes, then raises."""

    def __init__(self, given):
        super().__init__()
        self.given = given

    def readable(self):
        return True

    def readinto(self, buffer):
        if not self.given:
            raise ConnectionResetError("the network went away")
        count = min(len(buffer), len(self.given))
        buffer[:count] = self.given[:count]
        self.given = self.given[count:]
        return count


@pytest.mark.parametrize("layout", ["lines", "stream"])
@pytest.mark.parametrize(
    "given",
    [b"", b"1 2 3 4 5 6 7 8 9\n1 2 3", b"1 2 3 4 5 6 7 8 9\nx 1 2\n"],
    ids=["at once", "in a record", "after a bad record"],
)
def test_an_exception_of_the_file_object_is_raised_as_it_is(given, layout):
    """Raised after the records whole before it, even where reading stops short of it."""
    with pytest.raises(ConnectionResetError, match="went away"):
        brelvan.read(FailingAfter(given), layout=layout)
    chunks = brelvan.iter_read(FailingAfter(given), 1, layout=layout)
    if given:
        assert next(chunks)["tag"].tolist() == [9]
    with pytest.raises(ConnectionResetError, match="went away"):
        next(chunks)


@pytest.mark.parametrize(
    ("call", "error", "message"),
    [
        (lambda: brelvan.iter_read(EXAMPLE, 2.5), TypeError, "records_per_chunk must be an int"),
        (lambda: brelvan.iter_read(EXAMPLE, 0), ValueError, "at least 1"),
        (lambda: brelvan.read(EXAMPLE, strict="yes"), TypeError, "strict must be True or False"),
        (lambda: brelvan.read(EXAMPLE, compression="zip"), ValueError, "compression must be"),
        (lambda: brelvan.read(EXAMPLE, skip_lines=-1), ValueError, "skip_lines must be 0 or more"),
        (lambda: brelvan.read(42), TypeError, "a path or a binary file object"),
        (lambda: brelvan.read(io.StringIO("1")), TypeError, "binary file object"),
        (lambda: brelvan.Summary(hours_per_record=0), ValueError, "hours_per_record must be a positive"),
        (lambda: brelvan.Summary(hours_per_record="0s"), ValueError, "hours_per_record must be a positive"),
        (lambda: brelvan.Summary(hours_per_record="15 minutes"), ValueError, "a string such as '15min'"),
        (lambda: brelvan.Summary(hours_per_record=True), TypeError, "hours_per_record must be a number"),
        (lambda: brelvan.summarize(EXAMPLE, hours_per_record=[1]), TypeError, "hours_per_record"),
        (
            lambda: brelvan.read(EXAMPLE, threads=brelvan.MAX_THREADS + 1),
            ValueError,
            "threads must be from 1 to",
        ),
        (lambda: brelvan.summarize(EXAMPLE, threads=0), ValueError, "threads must be from 1 to"),
        (lambda: brelvan.problems(EXAMPLE, threads=10**6), ValueError, "threads must be from 1 to"),
        (lambda: brelvan.Summary(hours_per_record=dt.timedelta(0)), ValueError, "from 1 ms to 8784 h"),
        (lambda: brelvan.Summary(hours_per_record=-pd.Timedelta("1h")), ValueError, "from 1 ms to 8784 h"),
        (
            lambda: brelvan.Summary(hours_per_record=np.timedelta64("NaT", "s")),
            ValueError,
            "hours_per_record",
        ),
        (
            lambda: brelvan.Summary(hours_per_record=1, start=1.5),
            TypeError,
            "start must be a datetime, a date",
        ),
    ],
)
def test_argument_errors_are_plain_messages(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_the_namespace_holds_the_api_and_its_help_the_input_format():
    # Submodules that were imported (the command's, say) are attributes too, but not the API.
    public = sorted(
        name
        for name in dir(brelvan)
        if not name.startswith("_") and not isinstance(getattr(brelvan, name), types.ModuleType)
    )
    assert public == sorted(brelvan.__all__)
    for doc in (brelvan.__doc__, brelvan.read.__doc__):
        assert "nine values" in doc and 'layout="stream"' in doc


def test_summary_is_the_average_main_func_logs_over_files_and_chunks(workdir):
    rows = full_precision_rows(3000, scale=5000.0)
    write_rows(workdir / "hydro_input.txt", rows)
    records = brelvan.read("hydro_input.txt")
    watts = brelvan.power(records)
    expected = in_order_average(watts.tolist())
    assert float(np.mean(watts)).hex() != expected.hex()  # the records tell the orders apart

    whole = brelvan.summarize("hydro_input.txt", hours_per_record=0.25)
    chunked = brelvan.Summary(hours_per_record=0.25)
    for chunk in brelvan.iter_read("hydro_input.txt", 333):
        chunked.update(chunk)
    from_frame = brelvan.Summary().update(brelvan.read_frame("hydro_input.txt"))
    assert Brelvan.main_func() == 0
    for summary in (whole, chunked, from_frame):
        assert summary.average.hex() == expected.hex()
        assert log_messages(workdir) == [f"Calculated average power output: {summary.average:f} watts."]
        assert summary.records == 3000 and summary.tags == (0, 2999) and summary.tags_increase
        low, high = int(np.argmin(watts)), int(np.argmax(watts))
        assert summary.lowest == (watts[low], low, low) and summary.highest == (watts[high], high, high)
    assert whole.energy == chunked.energy == whole.total_power * 0.25 and whole.hours == 750


def test_summary_of_nothing_and_of_repeating_tags():
    empty = brelvan.Summary()
    assert (empty.records, empty.tags, empty.lowest, empty.highest) == (0, None, None, None)
    assert math.isnan(empty.average)
    repeating = brelvan.summarize(io.BytesIO(b"1 1 1 1 1 100 100 100 5\n2 1 1 1 1 100 100 100 5\n"))
    assert not repeating.tags_increase and repeating.highest == (2.0, 1, 5)


@pytest.mark.parametrize(
    ("given", "hours"),
    [
        ("15min", 0.25),
        ("900s", 0.25),
        (" 1h ", 1.0),
        ("2", 2.0),
        (0.5, 0.5),
        (dt.timedelta(minutes=15), 0.25),
        (pd.Timedelta("10min"), 10 / 60),
        (np.timedelta64(10, "m"), 10 / 60),
        (dt.timedelta(days=365), 8760.0),
        (pd.Timedelta(1, "ns") * 3_600_000_001, 3_600_000_001 / 3_600_000_000_000),
    ],
)
def test_hours_per_record_takes_a_duration_as_the_command_spells_it_or_a_timedelta(given, hours):
    summary = brelvan.summarize(EXAMPLE, hours_per_record=given)
    assert summary.hours_per_record == hours and summary.energy == summary.total_power * hours


def test_a_start_may_be_a_date_its_midnight():
    time = {"hours_per_record": 1, "tz": "Europe/Zurich"}
    on_the_day = brelvan.summarize(EXAMPLE, start=dt.date(2026, 3, 29), **time)
    at_midnight = brelvan.summarize(EXAMPLE, start="2026-03-29T00:00", **time)
    assert on_the_day.span == at_midnight.span
    assert on_the_day.span[0].isoformat() == "2026-03-29T00:00:00+01:00"


def summary_fields(summary):
    return (
        summary.hours_per_record,
        summary.records,
        summary.total_power.hex(),
        summary.average.hex(),
        summary.tags,
        summary.tags_increase,
        summary.lowest,
        summary.highest,
    )


def summarize_in_a_worker(path):
    return brelvan.summarize(path, hours_per_record="15min")


def test_summaries_and_errors_pickle_exactly_and_cross_a_process_pool(tmp_path):
    rows = full_precision_rows(500, scale=5000.0)
    write_rows(tmp_path / "data.txt", rows)
    (tmp_path / "bad.txt").write_text("1 2 3 4 5 6 7 8 9\n1 2 3\n")
    summary = brelvan.summarize(tmp_path / "data.txt", hours_per_record="15min")
    part = brelvan.Summary().update(brelvan.read(tmp_path / "data.txt")[:200])
    for original in (
        summary,
        part,
        brelvan.Summary(),
        brelvan.summarize(io.BytesIO(b"-0.0 1 1 1 1 1 1 1 3\n")),
    ):
        copy = pickle.loads(pickle.dumps(original))
        assert summary_fields(copy) == summary_fields(original)
    # A copy goes on from where the original was, as the original does.
    rest = brelvan.read(tmp_path / "data.txt")[200:]
    going_on = pickle.loads(pickle.dumps(part)).update(rest)
    assert summary_fields(going_on) == summary_fields(part.update(rest))

    errors = [
        brelvan.DataError("f.txt", 3, 17, "'x' is not a number"),
        brelvan.DataError("f.txt", 4, None, "why"),
    ]
    errors.append(brelvan.ReadError("f.txt.gz", "compressed data cut short"))
    for error in errors:
        copy = pickle.loads(pickle.dumps(error))
        assert type(copy) is type(error) and str(copy) == str(error)
        assert copy.__dict__ == error.__dict__ and copy.args == error.args

    with multiprocessing.get_context("spawn").Pool(2) as pool:
        from_pool = pool.map(summarize_in_a_worker, [tmp_path / "data.txt"])
        assert summary_fields(from_pool[0]) == summary_fields(summary)
        with pytest.raises(brelvan.DataError) as raised:
            pool.map(summarize_in_a_worker, [tmp_path / "bad.txt"])
    assert (raised.value.filename, raised.value.line, raised.value.column) == (
        str(tmp_path / "bad.txt"),
        2,
        None,
    )


def test_read_frame_holds_the_records_as_columns(tmp_path):
    frame = brelvan.read_frame(EXAMPLE)
    records = brelvan.read(EXAMPLE)
    assert isinstance(frame, pd.DataFrame) and list(frame.columns) == list(brelvan.RECORD_DTYPE.names)
    for name in brelvan.RECORD_DTYPE.names:
        assert frame[name].to_numpy().tobytes() == records[name].tobytes()
    assert brelvan.power(frame).tobytes() == brelvan.power(records).tobytes()


def test_a_compressed_file_left_early_stops_its_read_ahead(tmp_path):
    path = tmp_path / "big.txt.gz"
    path.write_bytes(gzip.compress(EXAMPLE_BYTES * 20000 + b"1 2 3\n" + EXAMPLE_BYTES * 20000))
    with pytest.raises(brelvan.DataError, match=r"big\.txt\.gz:480001: 3 values"):
        brelvan.read(path)
    chunks = brelvan.iter_read(path, 1000)
    next(chunks)
    chunks.close()
    assert not [t for t in threading.enumerate() if t.name == "brelvan read-ahead"]
