"""The calendar the package places times and periods by, with the standard library's zones and
numpy, against pandas' own placing of the same times, in zones with summer time, with half-hour
changes, with offsets of seconds, and with clocks that skip midnight."""

import datetime as dt
import itertools
import zoneinfo
from zoneinfo import _zoneinfo  # the pure-Python zones, whose changes can be listed

import numpy as np
import pandas as pd
import pytest
from brelvan._calendar import offsets_at, period_bounds

ZONES = [
    "Europe/Zurich",
    "America/New_York",
    "Australia/Lord_Howe",  # a 30-minute change
    "Asia/Kathmandu",
    "Europe/Amsterdam",  # +00:19:32 until 1937
    "America/Sao_Paulo",  # summer time began at midnight: days that begin at 01:00
    "Asia/Beirut",
    "Pacific/Apia",  # skipped 30 December 2011
]
PANDAS_PERIOD = {"day": "D", "week": "W-SUN", "month": "M", "quarter": "Q-DEC", "year": "Y-DEC"}


def test_no_zone_changes_its_offset_twice_within_two_days():
    # The offsets are found by asking each zone once a day: two changes within a day could hide
    # each other.
    closest = min(
        (later - earlier, name)
        for name in zoneinfo.available_timezones()
        for earlier, later in itertools.pairwise(_zoneinfo.ZoneInfo.no_cache(name)._trans_utc)
    )
    assert closest[0] > 2 * 86400, closest


def random_seconds(seed: int, count: int) -> np.ndarray:
    rng = np.random.default_rng(seed)
    # 1900 to 2100, and a dense run across one year's changes
    spread = rng.integers(-2_208_988_800, 4_102_444_800, count)
    dense = rng.integers(1_767_225_600, 1_798_761_600, count)
    return np.sort(np.concatenate([spread, dense]))


@pytest.mark.parametrize("name", ZONES)
def test_offsets_are_pandas_offsets(name):
    seconds = random_seconds(1, 20_000)
    zone = zoneinfo.ZoneInfo(name)
    wall = pd.to_datetime(seconds, unit="s", utc=True).tz_convert(zone).tz_localize(None).as_unit("s").asi8
    np.testing.assert_array_equal(offsets_at(seconds, zone), wall - seconds)


def pandas_bounds(first: int, last: int, per: str, zone: dt.tzinfo) -> tuple[list[int | None], list[int]]:
    """The starts of the periods from first's to last's and of the one after, placed by pandas
    (None for a start the clocks skip, which pandas does not always shift to the skip's moment:
    Kathmandu's 1986 to 00:15), and their wall-clock times."""
    moments = pd.to_datetime([first, last], unit="s", utc=True).tz_convert(zone).tz_localize(None)
    ends = moments.to_period(PANDAS_PERIOD[per])
    every = pd.period_range(ends[0], ends[1] + 1, freq=ends.freq)
    wall = pd.DatetimeIndex(every.start_time)
    placed = wall.tz_localize(zone, ambiguous=np.ones(len(wall), dtype=bool), nonexistent="NaT")
    utc = [None if moment is pd.NaT else int(moment.timestamp()) for moment in placed]
    return utc, wall.as_unit("s").asi8.tolist()


def wall_of(second: int, zone: dt.tzinfo) -> int:
    local = dt.datetime.fromtimestamp(second, zone)
    return second + int(local.utcoffset().total_seconds())


@pytest.mark.parametrize(("name", "per"), list(itertools.product(ZONES, PANDAS_PERIOD)))
def test_period_starts_are_pandas_period_starts(name, per):
    zone = zoneinfo.ZoneInfo(name)
    rng = np.random.default_rng(2)
    for first in random_seconds(3, 40)[::2]:
        last = int(first) + int(rng.integers(0, 3 * 366 * 86400))
        bounds = period_bounds(float(first), float(last), per, zone).tolist()
        expected, walls = pandas_bounds(int(first), last, per, zone)
        assert len(bounds) == len(expected), (first, last)
        for placed, wanted, wall in zip(bounds, expected, walls, strict=True):
            if wanted is None:  # skipped: the first moment whose wall clock is past it
                assert wall_of(placed - 1, zone) < wall <= wall_of(placed, zone), (first, last)
            else:
                assert placed == wanted, (first, last)


def wall_clock_hours(first: int, last: int, zone: dt.tzinfo, name: str) -> list[int]:
    """Where an hour of the wall clock begins between first and last: each second at which pandas'
    wall clock shows a whole hour, and each change of offset the zone lists."""
    seconds = np.arange(first, last, dtype=np.int64)
    wall = pd.to_datetime(seconds, unit="s", utc=True).tz_convert(zone).tz_localize(None).as_unit("s").asi8
    changes = [t for t in _zoneinfo.ZoneInfo.no_cache(name)._trans_utc if first <= t < last]
    return sorted(set(seconds[wall % 3600 == 0].tolist()) | set(changes))


@pytest.mark.parametrize("name", ZONES)
def test_hours_are_the_wall_clocks_hours(name):
    zone = zoneinfo.ZoneInfo(name)
    # across the changes of 2026 in either hemisphere (Lord Howe's by half an hour), and of 1937
    for first in (1_774_742_400, 1_792_281_600, 1_775_260_800, 1_790_985_600, -1_000_000_000, -1_025_800_000):
        first += 1234
        bounds = period_bounds(float(first), float(first + 3 * 86400), "hour", zone).tolist()
        expected = wall_clock_hours(bounds[0], bounds[-1] + 1, zone, name)
        assert bounds == expected
        assert bounds[0] <= first < bounds[1]


def test_lord_howes_half_hour_changes_cut_the_hour_they_fall_in():
    zone = zoneinfo.ZoneInfo("Australia/Lord_Howe")
    for start, shown in (
        ("2026-10-04T00:00+10:30", ["00:00+10:30", "01:00+10:30", "02:30+11:00", "03:00+11:00"]),
        ("2026-04-05T00:00+11:00", ["00:00+11:00", "01:00+11:00", "01:30+10:30", "02:00+10:30"]),
    ):
        first = dt.datetime.fromisoformat(start).timestamp()
        bounds = period_bounds(first, first + 3 * 3600, "hour", zone)
        times = [
            dt.datetime.fromtimestamp(int(second), zone).isoformat(timespec="minutes") for second in bounds
        ]
        assert [time[11:] for time in times[:4]] == shown
