"""Periods in time: a year of quarter-hours in a zone with summer time, a gap and a restart of the
logger, against a computation of its own that places every record and slot by the stated rules;
tags as seconds and as Unix times; and every rule's bad value refused by name."""

import csv
import datetime as dt
import math
import pickle
import warnings
import zoneinfo
from pathlib import Path

import brelvan
import numpy as np
import pandas as pd
import pytest
from support import EXAMPLE, brelvan_cli

ZURICH = zoneinfo.ZoneInfo("Europe/Zurich")
START = dt.datetime(2026, 1, 1, tzinfo=ZURICH)
STEP = 900  # seconds: records of a quarter-hour
RATED = 800e3
ROW = "999.7 9.81 {:.4f} 24.75 1 89.3 96.4 98.7 {}\n"


GAP = range(19_900, 20_188)  # three days from 27 July, 08:00: the 28th and 29th missing whole
BEFORE_RESTART = 30_000 - len(GAP)


def logger_year():
    """(tags, flows, slots) of a year of quarter-hours: three days missing in July, then the logger
    restarts at tag 0 in November, its records following on one after another."""
    tags, flows, slots = [], [], []
    slot = 0
    for tag in range(30_000):
        if tag in GAP:
            continue
        slot = tag
        tags.append(tag)
        slots.append(slot)
    for tag in range(4_000):  # the restart
        slot += 1
        tags.append(tag)
        slots.append(slot)
    rng = np.random.default_rng(11)
    flows = (rng.uniform(0.5, 40, len(tags)) * 10.0 ** rng.integers(-3, 4, len(tags))).tolist()
    return tags, flows, slots


@pytest.fixture(scope="module")
def year(tmp_path_factory):
    tags, flows, slots = logger_year()
    folder = tmp_path_factory.mktemp("year")
    (folder / "records.txt").write_text("".join(ROW.format(q, t) for q, t in zip(flows, tags, strict=True)))
    before = flows[:BEFORE_RESTART]
    (folder / "before.txt").write_text("".join(ROW.format(q, t) for q, t in zip(before, tags, strict=False)))
    seconds = [s * STEP for s in slots[:BEFORE_RESTART]]  # tags that count seconds, up to the restart
    (folder / "seconds.txt").write_text(
        "".join(ROW.format(q, t) for q, t in zip(before, seconds, strict=True))
    )
    unix = [int(START.timestamp()) + s for s in seconds]
    (folder / "unix.txt").write_text("".join(ROW.format(q, t) for q, t in zip(before, unix, strict=True)))
    return folder, slots


def local_period(moment, per):
    """The start of the period holding moment (aware, in Zurich), by the calendar alone."""
    if per == "day":
        return dt.datetime(moment.year, moment.month, moment.day)
    if per == "month":
        return dt.datetime(moment.year, moment.month, 1)
    return dt.datetime(moment.year, 1, 1)


def next_local_period(start, per):
    if per == "day":
        return start + dt.timedelta(days=1)
    if per == "month":
        return dt.datetime(start.year + start.month // 12, start.month % 12 + 1, 1)
    return dt.datetime(start.year + 1, 1, 1)


def expected_periods(path, slots, per):
    """Each period's figures computed here, one record and one slot at a time."""
    watts = brelvan.power(brelvan.read(path)).tolist()
    origin = START.timestamp()
    sums, counts = {}, {}
    for slot, power in zip(slots, watts, strict=True):
        key = local_period(dt.datetime.fromtimestamp(origin + slot * STEP, ZURICH), per)
        sums[key] = sums.get(key, 0.0) + power  # in record order
        counts[key] = counts.get(key, 0) + 1
    rows = {}
    key = min(sums)
    while key <= max(sums):
        after = next_local_period(key, per)
        begin, end = (moment.replace(tzinfo=ZURICH).timestamp() for moment in (key, after))
        expected = sum(1 for k in range(math.ceil((begin - origin) / STEP), math.ceil((end - origin) / STEP)))
        count = counts.get(key, 0)
        energy = sums[key] * 0.25 if count else math.nan
        rows[key] = (
            count,
            expected,
            energy,
            energy / (RATED * (end - begin) / 3600),
            energy / (RATED * count * 0.25) if count else math.nan,
        )
        key = after
    return rows


@pytest.mark.parametrize("per", ["day", "month", "year"])
def test_periods_in_a_zone_with_summer_time_a_gap_and_a_restart(year, per):
    folder, slots = year
    with pytest.warns(brelvan.TimingWarning, match="tag 0 of record 29,713 does not follow tag 29999"):
        frame = brelvan.periods(
            folder / "records.txt", per, hours_per_record="15min", start="2026-01-01T00:00",
            tz="Europe/Zurich", rated_power="800kW",
        )  # fmt: skip
    expected = expected_periods(folder / "records.txt", slots, per)
    assert [t.replace(tzinfo=None).to_pydatetime() for t in frame.index] == list(expected)
    assert all(t.tzinfo is not None and t.tz.key == "Europe/Zurich" for t in frame.index)
    for (count, slots_there, energy, factor, recorded), row in zip(
        expected.values(), frame.itertuples(), strict=True
    ):
        assert (row.records, row.expected) == (count, slots_there)
        assert row.coverage == count / slots_there
        for value, got in (
            (energy, row.energy),
            (factor, row.capacity_factor),
            (recorded, row.capacity_factor_recorded),
        ):
            assert (math.isnan(value) and math.isnan(got)) or value.hex() == got.hex()
    if per == "day":
        assert (
            frame.loc["2026-03-29", "expected"].item() == 92
            and frame.loc["2026-03-29", "records"].item() == 92
        )
        assert frame.loc["2026-10-25", "expected"].item() == 100
        missing = frame.loc["2026-07-29"]
        assert (missing.records.item(), missing.coverage.item()) == (0, 0.0) and math.isnan(
            missing.energy.item()
        )
        assert math.isnan(missing.average_power.item()) and math.isnan(missing.capacity_factor.item())


def test_tags_as_seconds_and_as_unix_times_give_the_periods_of_tags_by_record(year):
    folder, _ = year
    common = {"hours_per_record": 0.25, "tz": "Europe/Zurich", "rated_power": RATED}
    by_record = brelvan.periods(folder / "before.txt", "day", start=START.replace(tzinfo=None), **common)
    seconds = brelvan.periods(
        folder / "seconds.txt", "day", start="2026-01-01T00:00+01:00", tags="seconds", **common
    )
    unix = brelvan.periods(folder / "unix.txt", "day", tags="unix", **common)
    pd.testing.assert_frame_equal(seconds, by_record, check_exact=True)
    pd.testing.assert_frame_equal(unix, by_record, check_exact=True)


def test_the_periods_class_over_chunks_and_several_sources_gives_the_same(year):
    folder, _ = year
    options = {"hours_per_record": "900s", "start": "2026-01-01T00:00", "tz": "Europe/Zurich"}
    whole = brelvan.periods([folder / "seconds.txt"], "month", tags="seconds", **options)
    gathered = brelvan.Periods("month", tags="seconds", **options)
    for chunk in brelvan.iter_read(folder / "seconds.txt", 7_777):
        gathered.update(chunk)
    pd.testing.assert_frame_equal(gathered.result(), whole, check_exact=True)
    # Two files, the second going on from the first's tags: one series.
    text = (folder / "records.txt").read_text().splitlines(keepends=True)
    (folder / "first.txt").write_text("".join(text[:10_000]))
    (folder / "second.txt").write_text("".join(text[10_000:BEFORE_RESTART]))
    split = brelvan.periods([folder / "first.txt", folder / "second.txt"], "week", **options)
    pd.testing.assert_frame_equal(
        split, brelvan.periods(folder / "before.txt", "week", **options), check_exact=True
    )


def test_hours_repeat_and_are_skipped_as_the_clocks_change(year):
    folder, _ = year
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", brelvan.TimingWarning)
        hours = brelvan.periods(
            folder / "records.txt",
            "hour",
            hours_per_record=0.25,
            start="2026-01-01T00:00",
            tz="Europe/Zurich",
        )
    autumn = [t.isoformat() for t in hours.index if t.month == 10 and t.day == 25 and 1 <= t.hour <= 3]
    assert autumn == [
        "2026-10-25T01:00:00+02:00",
        "2026-10-25T02:00:00+02:00",
        "2026-10-25T02:00:00+01:00",
        "2026-10-25T03:00:00+01:00",
    ]
    spring = [t.hour for t in hours.index if t.month == 3 and t.day == 29 and t.hour <= 4]
    assert spring == [0, 1, 3, 4] and (hours.expected == 4).all()


@pytest.mark.parametrize(
    ("arguments", "error", "message"),
    [
        (
            {"start": "2026-01-01T00:00+02:00", "tz": "Europe/Zurich"},
            ValueError,
            "offset that Europe/Zurich does not have",
        ),
        ({"start": "2026-03-29T02:30", "tz": "Europe/Zurich"}, ValueError, "does not exist in Europe/Zurich"),
        ({"start": "2026-10-25T02:30", "tz": "Europe/Zurich"}, ValueError, "ambiguous in Europe/Zurich"),
        ({"start": "2026-01-01T00:00", "tags": "unix"}, ValueError, "give no start"),
        ({}, ValueError, "start is needed"),
        ({"start": "yesterday"}, ValueError, "start must be a date and time"),
        ({"start": 20260101}, TypeError, "start must be a datetime"),
        ({"start": "2026-01-01T00:00", "tz": "Mars/Olympus"}, ValueError, "tz must be a zone name"),
        ({"start": "2026-01-01T00:00", "tz": 1}, TypeError, "tz must be a zone name"),
        (
            {"start": "2026-01-01T00:00", "tags": "minutes"},
            ValueError,
            "tags must be 'records', 'seconds' or 'unix'",
        ),
        ({"start": "2026-01-01T00:00", "per": "fortnight"}, ValueError, "per must be 'hour'"),
        ({"start": "2026-01-01T00:00", "rated_power": "800kWh"}, ValueError, "rated_power must be"),
        ({"start": "2026-01-01T00:00", "rated_power": -1}, ValueError, "rated_power must be a positive"),
        ({"start": "2026-01-01T00:00", "hours_per_record": "1 week"}, ValueError, "hours_per_record must be"),
        *(
            ({"start": "2026-01-01T00:00", "hours_per_record": hours}, ValueError, "from 1 ms to 8784 h")
            for hours in (1e-300, "0.0001s", 8785, "600000min", 10**400)
        ),
    ],
)
def test_each_bad_value_is_one_error_naming_it(arguments, error, message):
    for_summary = "per" not in arguments and arguments != {}  # a summary needs no time, nor a period
    arguments = {"per": "day", "hours_per_record": 1.0, **arguments}
    with pytest.raises(error, match=message):
        brelvan.Periods(arguments.pop("per"), **arguments)
    if for_summary:
        with pytest.raises(error, match=message):
            brelvan.Summary(**arguments)


def test_tags_in_the_wrong_unit_are_named_not_held_in_memory(tmp_path):
    # Unix times read as counts of quarter-hours: tens of thousands of years apart.
    (tmp_path / "unix.txt").write_text(ROW.format(1.0, 0) + ROW.format(1.0, 2_000_000_000))
    with pytest.raises(ValueError, match="outside the years 1 to 9999: are the tags in the unit tags= says"):
        brelvan.periods(tmp_path / "unix.txt", "day", hours_per_record=0.25, start="2026-01-01T00:00")
    (tmp_path / "far.txt").write_text(ROW.format(1.0, 0) + ROW.format(1.0, 5_000_000))
    with pytest.raises(ValueError, match="more than 1,000,000 periods of an hour"):
        brelvan.periods(tmp_path / "far.txt", "hour", hours_per_record=0.25, start="2026-01-01T00:00")


@pytest.mark.parametrize(
    ("per", "hours", "last_tag", "periods"),
    [
        ("hour", 1, 999_999, 1_000_000),
        ("hour", 1, 1_000_000, None),
        ("day", 24, 999_999, 1_000_000),
        ("day", 24, 1_000_000, None),
        ("year", 8766, 3_423, 3_424),  # counted as years, not as the days they hold
    ],
)
def test_the_periods_cap_counts_periods_of_the_kind_asked_exactly(tmp_path, per, hours, last_tag, periods):
    (tmp_path / "two.txt").write_text(ROW.format(1.0, 0) + ROW.format(1.0, last_tag))
    gathered = brelvan.Periods(per, hours_per_record=hours, start="2026-01-01T00:00")
    if periods is None:
        with pytest.raises(brelvan.TimeRangeError, match=f"more than 1,000,000 periods of an? {per} "):
            gathered.update(brelvan.read(tmp_path / "two.txt")).rows()
    else:
        assert len(gathered.update(brelvan.read(tmp_path / "two.txt")).rows()) == periods


def test_times_past_the_calendar_in_a_zone_are_one_clear_error(tmp_path):
    (tmp_path / "late.txt").write_text(ROW.format(1.0, 0) + ROW.format(1.0, 1))
    timing = {"hours_per_record": 1, "start": "9999-12-31T22:00+00:00", "tz": "Asia/Tokyo"}
    with pytest.raises(brelvan.TimeRangeError, match="outside the years 1 to 9999"):
        brelvan.summarize(tmp_path / "late.txt", **timing)
    run = brelvan_cli("report", "late.txt", "--hours-per-record", "1", "--start", "2199-01-01T00:00",
                      "--tz", "Asia/Tokyo", "--tags", "seconds", "--per", "year", cwd=tmp_path)  # fmt: skip
    assert run.returncode == 0, run.stderr
    (tmp_path / "far.txt").write_text(ROW.format(1.0, 0) + ROW.format(1.0, 2_000_000_000))
    run = brelvan_cli("report", "far.txt", "--hours-per-record", "1", "--start", "2026-01-01", cwd=tmp_path)
    # the jump of a Unix time is told first, with the option that reads it
    warning, error = run.stderr.splitlines()
    assert run.returncode == 1 and "jump from 0 to 2000000000" in warning and "tags='unix'" in warning
    assert error.startswith("brelvan report: far.txt: the records' times run outside the years 1 to")


@pytest.mark.parametrize("per", ["hour", "day", "week", "month", "quarter", "year"])
def test_the_commands_periods_are_the_packages_to_the_bit(year, tmp_path, per):
    folder, _ = year
    start = "2026-01-01T00:00"
    args = ["--hours-per-record", "15min", "--start", start, "--tz", "Europe/Zurich", "--per", per]
    args += ["--rated-power", "800kW"]
    run = brelvan_cli("report", str(folder / "records.txt"), *args, "--csv", "periods.csv", cwd=tmp_path)
    assert run.returncode == 0 and "timed one after another" in run.stderr
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", brelvan.TimingWarning)
        frame = brelvan.periods(
            folder / "records.txt",
            per,
            hours_per_record=0.25,
            start=start,
            tz="Europe/Zurich",
            rated_power=RATED,
        )
    with open(tmp_path / "periods.csv") as written:
        rows = list(csv.DictReader(written))
    assert len(rows) == len(frame)
    for row, got in zip(rows, frame.itertuples(), strict=True):
        assert (int(row["records"]), int(row["expected"])) == (got.records, got.expected)
        for column, value in (
            ("energy_wh", got.energy),
            ("average_power_w", got.average_power),
            ("coverage", got.coverage),
            ("capacity_factor", got.capacity_factor),
            ("capacity_factor_recorded", got.capacity_factor_recorded),
        ):
            assert float(row[column]).hex() == value.hex() or (math.isnan(value) and row[column] == "nan")


def test_the_commands_tags_as_seconds_and_unix_times_give_the_times_of_tags_by_record(year, tmp_path):
    folder, _ = year
    common = ["--hours-per-record", "15min", "--tz", "Europe/Zurich"]
    start = ["--start", "2026-01-01T00:00"]
    written = {}
    for name, options in (
        ("before", start),
        ("seconds", [*start, "--tags", "seconds"]),
        ("unix", ["--tags", "unix"]),
    ):
        for per in ([], ["--per", "day"]):
            out = f"{name}{len(per)}.csv"
            run = brelvan_cli(
                "report", str(folder / f"{name}.txt"), *common, *options, *per, "--csv", out, cwd=tmp_path
            )
            assert run.returncode == 0, run.stderr
        with open(tmp_path / f"{name}0.csv") as rows:
            times = [row.split(",", 2)[:2] for row in rows]
        written[name] = ([time for time, _ in times], (tmp_path / f"{name}2.csv").read_text())
    assert written["seconds"] == written["unix"] == written["before"]
    times = written["before"][0]
    assert "2026-03-29T01:45:00+01:00" in times and "2026-03-29T03:00:00+02:00" in times
    assert times.index("2026-03-29T03:00:00+02:00") == times.index("2026-03-29T01:45:00+01:00") + 1


def test_read_frame_indexes_records_by_their_time_across_the_clock_changes(year):
    folder, slots = year
    frame = brelvan.read_frame(
        folder / "before.txt", hours_per_record="15min", start="2026-01-01T00:00", tz="Europe/Zurich"
    )
    expected = [
        dt.datetime.fromtimestamp(START.timestamp() + s * STEP, ZURICH) for s in slots[:BEFORE_RESTART]
    ]
    assert frame.index.name == "time" and str(frame.index.tz) == "Europe/Zurich"
    assert [t.to_pydatetime() for t in frame.index] == expected
    assert frame["power"].to_numpy().tobytes() == brelvan.power(brelvan.read(folder / "before.txt")).tobytes()
    autumn = [t for t in frame.index if (t.month, t.day) == (10, 25) and 1 <= t.hour <= 2]  # 02:00 twice
    assert [t.isoformat() for t in autumn][3:9] == [
        "2026-10-25T01:45:00+02:00", "2026-10-25T02:00:00+02:00", "2026-10-25T02:15:00+02:00",
        "2026-10-25T02:30:00+02:00", "2026-10-25T02:45:00+02:00", "2026-10-25T02:00:00+01:00",
    ]  # fmt: skip
    unix = brelvan.read_frame(folder / "unix.txt", hours_per_record=0.25, tags="unix", tz="Europe/Zurich")
    pd.testing.assert_index_equal(unix.index, frame.index)
    plain = brelvan.read_frame(folder / "before.txt")
    assert list(plain.columns) == list(brelvan.RECORD_DTYPE.names) and plain.index.equals(
        pd.RangeIndex(len(plain))
    )
    with pytest.raises(ValueError, match="give no start"):
        brelvan.read_frame(folder / "unix.txt", hours_per_record=0.25, tags="unix", start="2026-01-01T00:00")


def in_order_sum(values):
    total = 0.0
    for value in values.tolist():
        total += value
    return total


def test_a_timed_summary_has_the_span_gaps_coverage_and_capacity_factors_of_its_records(year):
    folder, slots = year
    options = {"hours_per_record": "15min", "start": "2026-01-01T00:00", "tz": "Europe/Zurich"}
    with pytest.warns(brelvan.TimingWarning, match="tag 0 of record 29,713"):
        summary = brelvan.summarize(folder / "records.txt", rated_power="800kW", **options)
    watts = brelvan.power(brelvan.read(folder / "records.txt"))
    energy = in_order_sum(watts) * 0.25
    assert summary.energy.hex() == energy.hex()
    assert summary.span == (
        START,
        dt.datetime.fromtimestamp(START.timestamp() + (slots[-1] + 1) * STEP, ZURICH),
    )
    assert (summary.expected, summary.gap_count, summary.missing_records) == (slots[-1] + 1, 1, len(GAP))
    assert summary.coverage == len(slots) / (slots[-1] + 1)
    [gap] = summary.gaps
    first_missing = dt.datetime.fromtimestamp(START.timestamp() + (GAP[0] - 1 + 1) * STEP, ZURICH)
    assert (gap.after_tag, gap.tag, gap.missing, gap.start) == (
        GAP[0] - 1,
        GAP[-1] + 1,
        len(GAP),
        first_missing,
    )
    assert summary.capacity_factor.hex() == (energy / (RATED * (slots[-1] + 1) * 0.25)).hex()
    assert summary.capacity_factor_recorded.hex() == (energy / (RATED * len(slots) * 0.25)).hex()

    # two files read as one series, and the same from chunks; each survives pickle whole
    halves = [folder / "before.txt", folder / "after.txt"]
    lines = (folder / "records.txt").read_text().splitlines(keepends=True)
    halves[1].write_text("".join(lines[BEFORE_RESTART:]))
    listed = brelvan.summarize(halves, rated_power=RATED, **options)  # a new file: no break
    chunked = brelvan.Summary(rated_power=RATED, **options)
    for half in halves:
        chunked.new_source()
        with brelvan.iter_read(half, 1000) as chunks:
            for chunk in chunks:
                chunked.update(chunk)
    for other in (listed, chunked, pickle.loads(pickle.dumps(listed))):
        assert (other.span, other.expected, other.gaps, other.records) == (
            summary.span, summary.expected, summary.gaps, summary.records,
        )  # fmt: skip
        for name in ("energy", "average", "coverage", "capacity_factor", "capacity_factor_recorded"):
            assert getattr(other, name).hex() == getattr(summary, name).hex()


def test_an_untimed_summary_has_no_span_and_time_needs_hours(tmp_path):
    summary = brelvan.Summary(hours_per_record=1).update(brelvan.read(EXAMPLE))
    assert (summary.span, summary.gaps, summary.coverage, summary.capacity_factor) == (None, None, None, None)
    for arguments in ({"start": "2026-01-01"}, {"tz": "UTC"}, {"tags": "unix"}, {"rated_power": 1}):
        with pytest.raises(ValueError, match="need hours_per_record"):
            brelvan.Summary(**arguments)
    with pytest.raises(ValueError, match="rated_power"):
        brelvan.Summary(hours_per_record=1, rated_power="800 horses")


REPEATED_TAG = "1 2 3 4 5 6 7 8 0\n1 2 3 4 5 6 7 8 1\n1 2 3 4 5 6 7 8 1\n1 2 3 4 5 6 7 8 2\n"


@pytest.mark.parametrize(
    "call",
    [
        lambda path, time: brelvan.summarize(path, **time),
        lambda path, time: brelvan.periods(path, "day", **time),
        lambda path, time: brelvan.read_frame(path, **time),
        lambda path, time: brelvan.Summary(**time).update(brelvan.read(path)),
        lambda path, time: brelvan.Periods("day", **time).update(brelvan.read(path)),
    ],
    ids=["summarize", "periods", "read_frame", "Summary.update", "Periods.update"],
)
def test_a_timing_warning_points_at_the_callers_line(tmp_path, call):
    path = tmp_path / "repeated.txt"
    path.write_text(REPEATED_TAG)
    with pytest.warns(brelvan.TimingWarning, match="tag 1 of record 3") as caught:
        call(path, {"hours_per_record": 1, "start": "2026-01-01"})
    assert [(Path(w.filename).name, w.lineno) for w in caught] == [
        (Path(__file__).name, call.__code__.co_firstlineno)
    ]


def test_tags_as_seconds_are_seconds_from_the_start_the_first_tag_too(tmp_path):
    # Where the first record used to be placed at the start itself, whatever its tag.
    path = tmp_path / "seconds.txt"
    path.write_text("".join(f"1 2 3 4 5 60 70 80 {7200 + 900 * i}\n" for i in range(8)))
    time = {"hours_per_record": "15min", "start": "2026-01-01T00:00+01:00", "tags": "seconds"}
    summary = brelvan.summarize(path, **time)
    assert [moment.isoformat() for moment in summary.span] == [
        "2026-01-01T02:00:00+01:00",
        "2026-01-01T04:00:00+01:00",  # the last record's end
    ]
    hours = brelvan.periods(path, "hour", **time)
    assert [label.isoformat() for label in hours.index] == [
        "2026-01-01T02:00:00+01:00",
        "2026-01-01T03:00:00+01:00",
    ]
    run = brelvan_cli("report", str(path), "--hours-per-record", "15min", "--start", "2026-01-01T00:00+01:00",
                      "--tags", "seconds", "--json", "-", cwd=tmp_path)  # fmt: skip
    assert run.returncode == 0 and '"2026-01-01T02:00:00+01:00"' in run.stdout, run.stderr


@pytest.mark.parametrize(
    ("tags", "told"),
    [
        ([1_767_225_600 + 900 * i for i in range(20)], "never step by less than 900"),  # Unix times
        ([0, 1, 2, 3, 400_000, 400_001], "jump from 3 to 400000"),  # 45 years of hours
        ([3 * i for i in range(20)], None),  # every third hour: gaps, not another unit
        ([0, 1, 2, 5000, 5001], None),  # a gap of seven months
    ],
)
def test_tags_read_as_records_that_look_like_seconds_are_told_once(tmp_path, tags, told):
    path = tmp_path / "tags.txt"
    path.write_text("".join(ROW.format(1.0, tag) for tag in tags) * 2)  # a repeat: told once
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        brelvan.periods(path, "year", hours_per_record=1, start="2026-01-01")
    unit = [str(w.message) for w in caught if "tags read as record numbers" in str(w.message)]
    assert len(unit) == (0 if told is None else 1)
    if told is not None:
        assert told in unit[0] and "tags='unix' or tags='seconds'" in unit[0]
