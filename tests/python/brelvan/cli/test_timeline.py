"""Time from the tags: a step of more than one is a gap, said in the report, counted per period and
drawn as a break; a step back ends what tags can tell; each period's energy is its in-order sum."""

import csv
import datetime as dt

import brelvan
import numpy as np
import pytest
from brelvan._timeline import Break, Gap, Timeline
from brelvan.cli import plot as _plot
from brelvan.cli.times import Timing
from support import brelvan_cli, report_values, request_for


@pytest.mark.parametrize(
    ("files", "slots", "gaps", "breaks"),
    [
        ([[5, 6, 7, 10, 11]], [[0, 1, 2, 5, 6]], [Gap(7, 10, 2, 3)], []),
        # A step back: later records follow one another.
        ([[0, 1, 2, 1, 2, 9]], [[0, 1, 2, 3, 4, 5]], [], [(1, Break(3, 1, 2))]),
        # A second file goes on from the first's tags, gap included, or starts after its last slot.
        ([[0, 1], [4, 5], [0, 1]], [[0, 1], [4, 5], [6, 7]], [Gap(1, 4, 2, 2)], []),
    ],
)
def test_slots_follow_the_tags_across_chunks_and_files(files, slots, gaps, breaks):
    for chunk in (1, 2, 100):
        timeline = Timeline()
        got = []
        for tags in files:
            timeline.new_file()
            parts = [timeline.slots(np.array(tags[i : i + chunk])) for i in range(0, len(tags), chunk)]
            got.append(np.concatenate(parts).tolist())
        assert (got, timeline.gaps, timeline.breaks) == (slots, gaps, breaks)


ROW = "{:.3f} 9.81 {:.4f} 24.75 1.00 89.3 96.4 98.70 {}\n"


@pytest.fixture
def gapped(tmp_path):
    """Six days of 15-minute records with 48 hours missing from day 2 at 06:00 (tags 216 to 407), and
    powers of very different sizes, so that sums in different orders round differently."""
    rng = np.random.default_rng(5)
    tags = [t for t in range(6 * 96) if not 216 <= t < 408]
    flows = rng.uniform(0.5, 40, len(tags)) * 10.0 ** rng.integers(-6, 7, len(tags))
    path = tmp_path / "gapped.txt"
    path.write_text("".join(ROW.format(999.7, q, t) for q, t in zip(flows, tags, strict=True)))
    return path


def in_order_sum(values):
    total = 0.0
    for value in values:
        total += value
    return total


def test_a_gap_is_said_counted_per_period_and_never_shifts_later_periods(tmp_path, gapped):
    args = ["report", gapped.name, "--hours-per-record", "15min", "--start", "2026-02-01T00:00"]
    run = brelvan_cli(*args, "--per", "day", cwd=tmp_path)
    assert (run.returncode, run.stderr) == (0, "")
    assert report_values(run.stdout)["gap"] == (
        "48 h missing between tag 215 and 408, 2026-02-03 06:00 to 2026-02-05 06:00"
    )
    assert report_values(run.stdout)["time"] == "2026-02-01 00:00 to 2026-02-07 00:00"
    table = [row.split()[:3] for row in run.stdout.split("\n\n")[1].splitlines()]
    assert table == [
        ["day", "records", "expected"],
        ["2026-02-01", "96", "96"],
        ["2026-02-02", "96", "96"],
        ["2026-02-03", "24", "96"],
        ["2026-02-04", "0", "96"],
        ["2026-02-05", "72", "96"],
        ["2026-02-06", "96", "96"],
    ]

    run = brelvan_cli(*args, "--per", "day", "--csv", "days.csv", cwd=tmp_path)
    with open(tmp_path / "days.csv") as days:
        rows = list(csv.DictReader(days))
    records = brelvan.read(gapped)
    watts = brelvan.power(records)
    day = (records["tag"] // 96).astype(int)
    present = sorted(set(day.tolist()))
    assert [int(r["records"]) for r in rows if int(r["records"])] == [int((day == d).sum()) for d in present]
    for row, d in zip([r for r in rows if int(r["records"])], present, strict=True):
        in_order = in_order_sum(watts[day == d].tolist())
        assert float(row["energy_wh"]).hex() == (in_order * 0.25).hex()
    pairwise = [float(np.add.reduce(watts[day == d])) for d in present]
    assert pairwise != [
        in_order_sum(watts[day == d].tolist()) for d in present
    ]  # the fixture tells them apart


def test_tags_that_go_back_are_timed_one_after_another_with_a_warning(tmp_path):
    (tmp_path / "wrap.txt").write_text("".join(ROW.format(999.7, 2.5, t) for t in [8758, 8759, 0, 1]))
    args = ["report", "wrap.txt", "--hours-per-record", "1", "--start", "2026-12-31T22:00", "--per", "day"]
    run = brelvan_cli(*args, cwd=tmp_path)
    assert run.returncode == 0
    assert run.stderr == (
        "brelvan report: warning: wrap.txt: tag 0 of record 3 does not follow tag 8759: from there on, "
        "records are timed one after another, not by their tags\n"
    )
    assert report_values(run.stdout)["time"] == "2026-12-31 22:00 to 2027-01-01 02:00"


@pytest.mark.parametrize("count", [200, 6000])
def test_the_plot_draws_nothing_across_a_gap(tmp_path, count):
    pytest.importorskip("matplotlib", reason="brelvan[plot] is not installed")
    tags = [t for t in range(count + 100) if not 50 <= t < 150]
    path = tmp_path / "p.txt"
    path.write_text("".join(ROW.format(999.7, 1 + t % 7, t) for t in tags))
    timing = Timing(hours_per_record=1.0, start=dt.datetime(2026, 1, 1))
    request = request_for(path, timing=timing)
    summary, chunks = _plot.records_of(request)
    series = _plot.power_series(request, summary, chunks)
    breaks = np.flatnonzero(np.isnan(series.low))
    assert len(breaks) == 1 and np.isnan(series.high[breaks[0]])
    assert series.x[breaks[0]] == np.datetime64("2026-01-03T02:00")  # where tag 50 would be
    assert series.x[breaks[0] + 1] >= np.datetime64("2026-01-07T06:00")  # tag 150, or a column of it
    assert (np.diff(series.x.astype(np.int64)) >= 0).all()


@pytest.mark.parametrize(
    ("timing", "gap"),
    [
        (Timing(hours_per_record=0.25, start=dt.datetime(2026, 1, 1)), (20_000, 20_192)),  # two days
        (Timing(hours_per_record=0.25), (20_000, 20_192)),
        (Timing(), (20_000, 20_003)),  # tags on x, a gap narrower than a pixel column
    ],
    ids=["time", "hours", "tags"],
)
def test_no_pixel_column_mixes_records_from_both_sides_of_a_gap(tmp_path, timing, gap):
    pytest.importorskip("matplotlib", reason="brelvan[plot] is not installed")
    # A year of quarter-hours at one power before the gap and another after it.
    tags = [t for t in range(35_040) if not gap[0] <= t < gap[1]]
    path = tmp_path / "year.txt"
    path.write_text("".join(ROW.format(999.7, 4.264 if t < gap[0] else 1.0663, t) for t in tags))
    request = request_for(path, timing=timing)
    summary, chunks = _plot.records_of(request)
    series = _plot.power_series(request, summary, chunks)
    before, after = (brelvan.power(brelvan.read(path))[i] for i in (0, -1))
    drawn = ~np.isnan(series.mean)
    assert series.envelope and np.isnan(series.mean).sum() == 1  # the break where the gap begins
    for values in (series.mean[drawn], series.low[drawn], series.high[drawn]):
        assert np.all(np.isclose(values, before, rtol=1e-12) | np.isclose(values, after, rtol=1e-12))
    assert (
        np.count_nonzero(np.diff(np.isclose(series.mean[drawn], before, rtol=1e-12))) == 1
    )  # once, at the gap


def test_tags_that_step_by_more_than_one_each_record_are_counted_not_kept(tmp_path):
    # Tags in hours for records said to be an hour apart, but written every third hour: each record
    # follows a gap of two. The gaps are counted per day and in all, and only the first few kept.
    from brelvan._timeline import KEPT_GAPS

    count = KEPT_GAPS + 1000
    (tmp_path / "thirds.txt").write_text("".join(ROW.format(999.7, 2.5, 3 * i) for i in range(count)))
    args = ["report", "thirds.txt", "--hours-per-record", "1", "--start", "2026-01-01T00:00", "--per", "day"]
    run = brelvan_cli(*args, cwd=tmp_path)
    assert (run.returncode, run.stderr) == (0, "")
    more = [line for line in run.stdout.splitlines() if "more gaps" in line]
    assert more == [f"{'':<17}... and {count - 1 - 10:,} more gaps, {2 * (count - 1 - 10):,} records missing"]
    table = [row.split() for row in run.stdout.split("\n\n")[1].splitlines()[1:]]
    assert sum(int(row[1]) for row in table) == count
    # Every hour of every day from the first record's to the last's is expected, the last day's too.
    assert sum(int(row[2]) for row in table) == 24 * len(table) and len(table) == -(
        -(3 * (count - 1) + 1) // 24
    )
    assert all(row[1:3] == ["8", "24"] for row in table[:-1])
