"""Calendar arithmetic with the standard library's zones and numpy: a zone's offset from UTC at many
times, wall-clock times placed back in UTC, and the starts of calendar periods. The command and
the package place times and periods by these alone, so that they need nothing beyond numpy.

A zone is asked for its offset once a day across the span of the times, and where two answers
differ the second at which the offset changes is found by bisection; every time is then looked up
among those changes. That finds every change as long as no zone changes its offset and back within
a day: the zone database's changes lie days apart (a test checks every zone it has).
"""

import datetime as dt
import itertools
from dataclasses import dataclass
from typing import Final, Literal, NoReturn

import numpy as np
import numpy.typing as npt

type Per = Literal["hour", "day", "week", "month", "quarter", "year"]

_EPOCH: Final = dt.datetime(1970, 1, 1, tzinfo=dt.UTC)
_DAY: Final = 86400
# Before and after every time a zone can be asked about: the offset of the span's ends holds there.
_BEFORE: Final = -(2**62)
_AFTER: Final = 2**62
# The zone is asked only between these seconds (2 January 0001 and 30 December 9999 UTC), so that
# the local time it gives stays within the years a datetime holds.
_FIRST_ASKED: Final = -62_135_596_800 + _DAY
_LAST_ASKED: Final = 253_402_300_799 - _DAY
# More periods than this are a mistake (a tag in the wrong unit, say), not a plant's history.
MOST_PERIODS: Final = 1_000_000


class TimeRangeError(ValueError):
    """The records' times run past what a calendar places (the years 1 to 9999), or span more
    periods than a plant's history holds: most likely tags in another unit than tags= says, or an
    hours_per_record that is not the time of one record."""


def offset_at(zone: dt.tzinfo | None, second: int) -> int:
    """The zone's offset from UTC, in whole seconds, at this UTC second."""
    if zone is None:
        return 0
    second = min(max(second, _FIRST_ASKED), _LAST_ASKED)
    offset = (_EPOCH + dt.timedelta(seconds=second)).astimezone(zone).utcoffset()
    return 0 if offset is None else offset // dt.timedelta(seconds=1)


@dataclass(frozen=True)
class Offsets:
    """A zone's offsets over a span of time: offsets[i] holds from starts[i] (UTC seconds) to
    starts[i + 1], the first from before the span, the last beyond it."""

    starts: npt.NDArray[np.int64]
    offsets: npt.NDArray[np.int64]

    def at(self, seconds: npt.ArrayLike) -> npt.NDArray[np.int64]:
        """The offset at each of these UTC seconds."""
        where = np.searchsorted(self.starts, np.asarray(seconds, dtype=np.int64), side="right") - 1
        return self.offsets[where]

    def utc_of_wall(self, wall: npt.ArrayLike) -> npt.NDArray[np.int64]:
        """The UTC seconds of wall-clock seconds: the first of a time that repeats, and for a time
        the clocks skip, the moment they skip to."""
        walls = np.asarray(wall, dtype=np.int64)
        # Each offset's wall-clock span: from its start to its end, both as the clock shows them.
        # The ends increase, since changes lie further apart than any two offsets differ.
        begins = self.starts + self.offsets
        ends = np.append(self.starts[1:] + self.offsets[:-1], _AFTER)
        first = np.searchsorted(ends, walls, side="right")  # the first span that ends after it
        inside = walls >= begins[first]
        return np.where(inside, walls - self.offsets[first], self.starts[first]).astype(np.int64)


def offsets_over(zone: dt.tzinfo | None, first: int, last: int) -> Offsets:
    """The zone's offsets from a day before first to a day after last (UTC seconds), so that the
    wall-clock times of that span are placed too."""
    if zone is None or isinstance(zone, dt.timezone):
        return Offsets(np.array([_BEFORE], dtype=np.int64), np.array([offset_at(zone, 0)], dtype=np.int64))
    low = min(max(first - _DAY, _FIRST_ASKED), _LAST_ASKED)
    high = min(max(last + _DAY, low), _LAST_ASKED)
    starts, offsets = [_BEFORE], [offset_at(zone, low)]
    asked = [*range(low, high, _DAY), high]
    for earlier, later in itertools.pairwise(asked):
        if offset_at(zone, later) == offsets[-1]:
            continue
        begin = earlier
        while begin < later:  # each change between the two, in turn
            change = _next_change(zone, begin, later, offsets[-1])
            starts.append(change)
            offsets.append(offset_at(zone, change))
            begin = change if offset_at(zone, later) != offsets[-1] else later
    return Offsets(np.array(starts, dtype=np.int64), np.array(offsets, dtype=np.int64))


def _next_change(zone: dt.tzinfo, begin: int, end: int, offset: int) -> int:
    """The first second after begin at which the offset is no longer offset, given that it is at
    begin and is not at end."""
    while end - begin > 1:
        middle = (begin + end) // 2
        if offset_at(zone, middle) == offset:
            begin = middle
        else:
            end = middle
    return end


def offsets_at(seconds: npt.NDArray[np.int64], zone: dt.tzinfo | None) -> npt.NDArray[np.int64]:
    """The zone's offset from UTC, in seconds, at each of these UTC seconds."""
    if not len(seconds):
        return np.zeros(0, dtype=np.int64)
    return offsets_over(zone, int(seconds.min()), int(seconds.max())).at(seconds)


def period_bounds(first: float, last: float, per: Per, zone: dt.tzinfo | None) -> npt.NDArray[np.int64]:
    """The UTC seconds at which each period from the one holding first to the one holding last
    begins (whole calendar periods of the zone's wall clock; an hour begins where the clock shows
    a whole hour or where its offset changes, so that an hour that repeats when clocks go back is
    two periods), then the start of the period after them."""
    low, high = int(np.floor(first)), int(np.floor(last))
    if per == "hour":
        return _hour_bounds(low, high, zone)
    walls = np.array([low + offset_at(zone, low), high + offset_at(zone, high)], dtype=np.int64)
    begin, end = _wall_period_starts(walls, per)
    starts = _wall_starts_between(begin, end, per)  # at most the days of the years 1 to 9999
    if len(starts) - 1 > MOST_PERIODS:
        too_many_periods(per)
    return offsets_over(zone, int(starts[0]), int(starts[-1])).utc_of_wall(starts)


def _hour_bounds(low: int, high: int, zone: dt.tzinfo | None) -> npt.NDArray[np.int64]:
    # An hour of the wall clock begins where the clock shows a whole hour, or where its offset
    # changes (an hour the clocks go back into is a period of its own; one they skip into, by half
    # an hour at Lord Howe, begins at the change): the whole hours of each offset's span, and the
    # span's start.
    if (high - low) / 3600 > MOST_PERIODS + 1:  # before the zone is asked: no hour is longer
        too_many_periods("hour")
    offsets = offsets_over(zone, low - 3600, high + 2 * 3600)
    spans = np.append(offsets.starts, _AFTER)
    first = max(int(np.searchsorted(spans, low - 3600, side="right")) - 1, 0)
    last = int(np.searchsorted(spans, high + 2 * 3600, side="right"))
    pieces = []
    for begin, end, offset in zip(
        spans[first:last], spans[first + 1 : last + 1], offsets.offsets[first:last], strict=True
    ):
        if begin >= low - 3600:  # a change of offset begins an hour
            pieces.append(np.array([begin], dtype=np.int64))
        begin, end = max(int(begin), low - 3600), min(int(end), high + 2 * 3600)
        whole = begin + (-(begin + int(offset))) % 3600  # the first whole hour of the wall clock
        pieces.append(np.arange(whole, end, 3600, dtype=np.int64))
    starts = np.unique(np.concatenate(pieces))
    holding = int(np.searchsorted(starts, low, side="right")) - 1  # the hour holding low
    after = int(np.searchsorted(starts, high, side="right"))  # the hour after the one holding high
    bounds = starts[holding : after + 1]
    if len(bounds) - 1 > MOST_PERIODS:
        too_many_periods("hour")
    return bounds


def too_many_periods(per: str) -> NoReturn:
    """TimeRangeError: more periods of the kind than a plant's history holds."""
    kind = f"{'an' if per == 'hour' else 'a'} {per}"
    raise TimeRangeError(
        f"more than {MOST_PERIODS:,} periods of {kind} between the first record and the last: "
        "are the tags in the unit tags= says, and hours_per_record the time of one record?"
    )


def _wall_period_starts(walls: npt.NDArray[np.int64], per: Per) -> tuple[int, int]:
    """The wall-clock seconds at which the periods holding these two wall-clock seconds begin."""
    days = walls.astype("datetime64[s]").astype("datetime64[D]")
    if per == "day":
        starts = days
    elif per == "week":  # from Monday; 1 January 1970 was a Thursday
        starts = days - np.mod(days.astype(np.int64) + 3, 7).astype("timedelta64[D]")
    elif per == "month":
        starts = days.astype("datetime64[M]")
    elif per == "quarter":
        months = days.astype("datetime64[M]")
        starts = months - np.mod(months.astype(np.int64), 3).astype("timedelta64[M]")
    else:
        starts = days.astype("datetime64[Y]")
    begin, end = starts.astype("datetime64[s]").astype(np.int64).tolist()
    return begin, end


# Each period as a numpy calendar unit and a number of them.
_UNIT_STEPS: Final = {
    "day": ("D", 1),
    "week": ("D", 7),
    "month": ("M", 1),
    "quarter": ("M", 3),
    "year": ("Y", 1),
}


def _wall_starts_between(begin: int, end: int, per: Per) -> npt.NDArray[np.int64]:
    """The wall-clock seconds at which each period from the one beginning at begin to the one
    beginning at end begins, then the one after."""
    unit, step = _UNIT_STEPS[per]
    first, last = np.array([begin, end], dtype="datetime64[s]").astype(f"datetime64[{unit}]").astype(np.int64)
    starts = np.arange(first, last + step + 1, step).astype(f"datetime64[{unit}]")
    return starts.astype("datetime64[s]").astype(np.int64)


def moment_of(second: float, zone: dt.tzinfo | None) -> dt.datetime:
    """A UTC second as a time in the zone, or without a zone (a naive clock, counted as UTC)."""
    moment = _EPOCH + dt.timedelta(seconds=second)
    return moment.astimezone(zone) if zone is not None else moment.replace(tzinfo=None)
