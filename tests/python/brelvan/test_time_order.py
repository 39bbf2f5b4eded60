"""Tags that are times (Unix times, seconds from a start): a repeated time is an error naming both
lines unless duplicates= says what it comes to, a time that goes back is an error, and neither
changes how any later record is timed."""

import json

import brelvan
import numpy as np
import pytest
from support import brelvan_cli

ROW = "999.7 9.81 {:.4f} 24.75 1 89.3 96.4 98.7 {}\n"
FIRST = 1_767_225_600  # 2026-01-01T00:00Z
STEP = 600  # ten-minute records
UNIX = {"hours_per_record": "10min", "tags": "unix", "tz": "UTC"}


def logger_tags():
    """Sixteen ten-minute records with the seventh written twice (a logger's retry), then three
    days missing: (tags, flows), the flows all different."""
    tags = [FIRST + STEP * i for i in range(8)]
    tags.insert(7, tags[6])
    tags += [FIRST + STEP * 7 + 3 * 86400 + STEP * i for i in range(1, 9)]
    flows = [1.0 + 0.37 * i for i in range(len(tags))]
    return tags, flows


@pytest.fixture
def repeated(tmp_path):
    tags, flows = logger_tags()
    path = tmp_path / "repeat.txt"
    path.write_text("".join(ROW.format(q, t) for q, t in zip(flows, tags, strict=True)))
    return path


@pytest.mark.parametrize(
    "call",
    [
        lambda path: brelvan.summarize(path, **UNIX),
        lambda path: brelvan.periods(path, "day", **UNIX),
        lambda path: brelvan.read_frame(path, **UNIX),
    ],
    ids=["summarize", "periods", "read_frame"],
)
def test_a_repeated_time_is_an_error_naming_both_lines_and_the_option(repeated, call):
    with pytest.raises(brelvan.DataError) as raised:
        call(repeated)
    assert raised.value.line == 8
    assert f"line 8 has the time of line 7 (tag {FIRST + 6 * STEP})" in raised.value.reason
    assert "duplicates='first'" in raised.value.reason and "duplicates='keep'" in raised.value.reason


def test_records_given_as_arrays_name_the_records_instead(repeated):
    records = brelvan.read(repeated)
    with pytest.raises(ValueError, match=r"record 8 has the time of record 7 \(tag"):
        brelvan.Summary(**UNIX).update(records[:7]).update(records[7:])  # across two updates


@pytest.mark.parametrize(
    ("duplicates", "records"),
    [("first", 16), ("keep", 17)],
)
def test_a_repeat_kept_or_not_leaves_every_later_record_timed_by_its_own_tag(repeated, duplicates, records):
    tags, _ = logger_tags()
    whole = brelvan.summarize(repeated, **UNIX, duplicates=duplicates)
    by_records = brelvan.read(repeated)
    if duplicates == "first":
        by_records = np.delete(by_records, 7)
    assert whole.records == records and whole.average.hex() == brelvan.average(by_records).hex()
    # The gap is the three days, wherever the repeat fell; the span ends with the last record.
    assert (whole.gap_count, whole.missing_records) == (1, 3 * 86400 // STEP)
    assert whole.span[1].timestamp() == tags[-1] + STEP
    assert whole.expected == (tags[-1] - FIRST) // STEP + 1
    # Chunks of any size give the same, to the bit.
    for size in (1, 7, 8):
        gathered = brelvan.Summary(**UNIX, duplicates=duplicates)
        for chunk in brelvan.iter_read(repeated, size):
            gathered.update(chunk)
        figures = [
            (s.records, s.average.hex(), s.span, s.gap_count, s.missing_records) for s in (gathered, whole)
        ]
        assert figures[0] == figures[1], size
    frame = brelvan.read_frame(repeated, **UNIX, duplicates=duplicates)
    assert len(frame) == records and frame.index[-1].timestamp() == tags[-1]
    days = brelvan.periods(repeated, "day", **UNIX, duplicates=duplicates)
    assert int(days["records"].sum()) == records and days.index[-1].day == 4


@pytest.mark.parametrize("duplicates", ["error", "first", "keep"])
def test_a_time_that_goes_back_is_an_error_naming_both_lines(tmp_path, duplicates):
    path = tmp_path / "back.txt"
    tags = [FIRST, FIRST + STEP, FIRST + 2 * STEP, FIRST + STEP, FIRST + 3 * STEP]
    path.write_text("".join(ROW.format(1.0, t) for t in tags))
    with pytest.raises(brelvan.DataError) as raised:
        brelvan.summarize(path, **UNIX, duplicates=duplicates)
    assert raised.value.line == 4
    assert raised.value.reason == (
        f"line 4 (tag {FIRST + STEP}) is timed before line 3 (tag {FIRST + 2 * STEP}): times must not go back"
    )


def test_a_source_timed_before_the_one_before_is_out_of_order(tmp_path):
    late, early = tmp_path / "late.txt", tmp_path / "early.txt"
    late.write_text("".join(ROW.format(1.0, FIRST + 86400 + STEP * i) for i in range(3)))
    early.write_text("".join(ROW.format(1.0, FIRST + STEP * i) for i in range(3)))
    with pytest.raises(brelvan.DataError, match=r"early.txt:1: line 1 .* before line 3 of the source before"):
        brelvan.summarize([late, early], **UNIX)
    both = brelvan.summarize([early, late], **UNIX)
    assert (both.records, both.gap_count) == (6, 1)


def test_seconds_from_a_start_follow_the_same_rules(tmp_path):
    path = tmp_path / "seconds.txt"
    path.write_text("".join(ROW.format(1.0 + i, t) for i, t in enumerate([0, 900, 900, 1800])))
    time = {"hours_per_record": "15min", "start": "2026-01-01T00:00", "tags": "seconds"}
    with pytest.raises(brelvan.DataError, match=r"seconds\.txt:3: line 3 has the time of line 2"):
        brelvan.periods(path, "hour", **time)
    hour = brelvan.periods(path, "hour", **time, duplicates="first")
    assert hour["records"].tolist() == [3] and hour["expected"].tolist() == [4]


@pytest.mark.parametrize(
    ("arguments", "error", "message"),
    [
        (
            {**UNIX, "duplicates": "last"},
            ValueError,
            "duplicates must be 'error', 'first' or 'keep', not 'last'",
        ),
        ({**UNIX, "duplicates": None}, ValueError, "duplicates must be 'error', 'first' or 'keep', not None"),
        (
            {"hours_per_record": 1, "start": "2026-01-01", "duplicates": "first"},
            ValueError,
            "duplicates is for tags that are times",
        ),
    ],
)
def test_a_bad_duplicates_is_refused_by_name(repeated, arguments, error, message):
    for call in (brelvan.Summary, lambda **given: brelvan.Periods("day", **given)):
        with pytest.raises(error, match=message):
            call(**arguments)
    with pytest.raises(error, match=message):
        brelvan.read_frame(repeated, **arguments)


def test_the_command_names_the_repeat_in_its_own_spelling_and_takes_duplicates(repeated, tmp_path):
    common = ["report", str(repeated), "--hours-per-record", "10min", "--tags", "unix"]
    refused = brelvan_cli(*common, cwd=tmp_path)
    assert refused.returncode == 1
    told = refused.stderr.strip().splitlines()
    assert len(told) == 1 and "has the time of" in told[0] and "--duplicates first" in told[0], told
    run = brelvan_cli(*common, "--duplicates", "first", "--json", "-", cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    document = json.loads(run.stdout)["files"][0]
    expected = brelvan.summarize(repeated, **UNIX, duplicates="first")
    assert document["records"] == expected.records == 16
    assert document["average_power_w"].hex() == expected.average.hex()
    assert document["end"] == expected.span[1].isoformat()
    usage = brelvan_cli(
        "report", str(repeated), "--hours-per-record", "1", "--duplicates", "keep", cwd=tmp_path
    )
    assert usage.returncode == 2 and "--duplicates keep needs --tags seconds or --tags unix" in usage.stderr
