"""When each record was taken, from its tag and a clock: a start, a step and a zone. The rules are
brelvan.periods' (the _periods module's docstring); read_frame and Periods both place records by
this clock."""

import datetime as dt
import os
import zoneinfo
from dataclasses import dataclass
from typing import Final, Literal

import numpy as np
import numpy.typing as npt

from ._calendar import TimeRangeError
from ._errors import DataError, warn
from ._timeline import Timeline
from ._units import LONGEST_HOURS, hours_of

type Tags = Literal["records", "seconds", "unix"]
# What records of equal times come to, when tags are times (tags="seconds" or "unix").
type Duplicates = Literal["error", "first", "keep"]
_DUPLICATES: Final = ("error", "first", "keep")

# The seconds of 0001-01-01 and of 9999-12-31 23:59:59 UTC: the times a calendar can place.
_FIRST_SECOND: Final = -62_135_596_800
_LAST_SECOND: Final = 253_402_300_799
# The times a record may have: a day inside those, so that its time in any zone is a date too.
_FIRST_PLACED: Final = _FIRST_SECOND + 86400
_LAST_PLACED: Final = _LAST_SECOND - 86400
_EPOCH: Final = dt.datetime(1970, 1, 1, tzinfo=dt.UTC)
# Tags read as records that step by a minute's seconds or more, every one of the first ten steps,
# are most likely seconds: no logger misses 59 records of every 60.
_STEPS_TO_TELL: Final = 10
_LEAST_STEP_TOLD: Final = 60
# The package's own files, which a warning's place skips.
_PACKAGE_FOLDER: Final = os.path.dirname(os.path.abspath(__file__)) + os.sep


class TimingWarning(UserWarning):
    """The tags stopped telling time: a tag repeated or went back, and from there on the records are
    timed one after another."""


class TimeOrderError(ValueError):
    """Times that are absolute (tags="seconds" or "unix") went back, or repeated under
    duplicates="error": line is the later record's line, when the records' lines are known (the
    readers then raise a DataError there), and reason names both records."""

    def __init__(self, reason: str, line: int | None) -> None:
        super().__init__(reason)
        self.reason = reason
        self.line = line


def located(error: TimeOrderError, name: str) -> ValueError:
    """A TimeOrderError as a DataError at its line of the source named, when its line is known."""
    return error if error.line is None else DataError(name, error.line, None, error.reason)


@dataclass(frozen=True)
class _Timed:
    """The last record timed by its own tag: its tag, its line (None when not known), its number
    from 1 in its source, and its source's number."""

    tag: int
    line: int | None
    record: int
    source: int


@dataclass(frozen=True)
class Placement:
    """Where the next records go: kept, which of them count (None: all; duplicates="first" drops
    the later records of a time), and the slots of those that count."""

    kept: npt.NDArray[np.bool_] | None
    slots: npt.NDArray[np.int64]


def checked_duplicates(duplicates: object, tags: object) -> Duplicates:
    """duplicates, checked: one of its names, and other than "error" only where tags are times."""
    if not isinstance(duplicates, str) or duplicates not in _DUPLICATES:
        raise ValueError(f"duplicates must be 'error', 'first' or 'keep', not {duplicates!r}")
    if duplicates != "error" and tags not in ("seconds", "unix"):
        raise ValueError(
            "duplicates is for tags that are times: give tags='seconds' or tags='unix' with it "
            "(a repeated record number is timed by tags='records' rules)"
        )
    return duplicates  # type: ignore[return-value]


def _zone(tz: object) -> dt.tzinfo | None:
    if tz is None:
        return None
    if isinstance(tz, dt.tzinfo):
        return tz
    if not isinstance(tz, str):
        raise TypeError(f"tz must be a zone name such as 'Europe/Zurich', not {type(tz).__name__}")
    try:
        return zoneinfo.ZoneInfo(tz)
    except (zoneinfo.ZoneInfoNotFoundError, ValueError, OSError):  # a folder of zones, a name too long
        raise ValueError(f"tz must be a zone name such as 'Europe/Zurich', not {tz!r}") from None


def _utc_seconds_of_start(start: object, zone: dt.tzinfo | None) -> tuple[float, dt.tzinfo | None]:
    """The start as UTC seconds, and the zone its periods are placed in: tz, else the start's own
    offset, else none (a naive clock, counted as UTC)."""
    if isinstance(start, str):
        try:
            start = dt.datetime.fromisoformat(start)
        except ValueError:
            raise ValueError(
                f"start must be a date and time such as '2026-01-01T00:00', not {start!r}"
            ) from None
    if isinstance(start, dt.date) and not isinstance(start, dt.datetime):
        start = dt.datetime.combine(start, dt.time())  # the day's midnight
    if not isinstance(start, dt.datetime):
        raise TypeError(f"start must be a datetime, a date or an ISO 8601 string, not {type(start).__name__}")
    try:
        return _placed_start(start, zone)
    except OverflowError:  # its time in the zone, or in UTC, is past the years a datetime holds
        where = f"start {start.isoformat()}"
        raise TimeRangeError(f"{where} lies outside the years 1 to 9999 in {zone}") from None


def _placed_start(start: dt.datetime, zone: dt.tzinfo | None) -> tuple[float, dt.tzinfo | None]:
    if start.tzinfo is None:
        if zone is None:
            return start.replace(tzinfo=dt.UTC).timestamp(), None
        first, second = (start.replace(tzinfo=zone, fold=fold) for fold in (0, 1))
        if first.astimezone(dt.UTC).astimezone(zone).replace(tzinfo=None) != start:
            raise ValueError(f"start {start.isoformat()} does not exist in {zone}: the clocks skip it")
        if first.utcoffset() != second.utcoffset():
            raise ValueError(f"start {start.isoformat()} is ambiguous in {zone}: give its offset")
        return first.timestamp(), zone
    if zone is not None and start.astimezone(zone).utcoffset() != start.utcoffset():
        raise ValueError(f"start {start.isoformat()} has an offset that {zone} does not have at that time")
    return start.timestamp(), zone if zone is not None else start.tzinfo


class Clock:
    """When each record was taken, from its tag, by the rules of brelvan.periods: the start (UTC
    seconds in origin; once the first record is placed, its time: with tags="seconds" the start
    plus its tag, with tags="unix" its tag), the step in seconds, the zone that places
    periods and writes times (None: a naive clock), and the timeline of slots, gaps and breaks.
    new_source() says the next records are another source's, read after the last."""

    def __init__(
        self,
        *,
        hours_per_record: object,
        start: object = None,
        tz: object = None,
        tags: object = "records",
        duplicates: object = "error",
    ):
        if tags not in ("records", "seconds", "unix"):
            raise ValueError(f"tags must be 'records', 'seconds' or 'unix', not {tags!r}")
        self.tags: Tags = tags  # type: ignore[assignment,unused-ignore]
        self.duplicates = checked_duplicates(duplicates, tags)
        self.hours = hours_of(hours_per_record)
        self.step = self.hours * 3600.0
        zone = _zone(tz)
        if tags == "unix":
            if start is not None:
                raise ValueError("start is the first tag with tags='unix': give no start")
            self.origin: float | None = None
            self.zone: dt.tzinfo | None = zone if zone is not None else dt.UTC
        else:
            if start is None:
                raise ValueError("start is needed to place records in time (or tags='unix')")
            self.origin, self.zone = _utc_seconds_of_start(start, zone)
        self.timeline = Timeline()
        self._first_tag: int | None = None
        self._last_tag: int | None = None  # read as records, before the next chunk's
        self._told_unit = False
        self._previous: _Timed | None = None  # tags as times: the last record timed
        self._source = 0
        self._source_records = 0  # tags as times: the records of this source given so far

    @property
    def absolute(self) -> bool:
        """Whether each tag is a time of its own (seconds from the start, or a Unix time), so that
        no record changes how another is timed."""
        return self.tags != "records"

    def new_source(self) -> None:
        """The next records are another source's, in order after the last."""
        self.timeline.new_file()
        self._source += 1
        self._source_records = 0

    def place(
        self,
        written_tags: npt.NDArray[np.integer],
        lines: npt.NDArray[np.uint64] | None = None,
        *,
        warn: bool = True,
    ) -> Placement:
        """Where the next records go, given their tags and, when known, their lines: which count
        and their slots. With tags as times, a time before the one before it is a TimeOrderError,
        and so is a time repeated under duplicates="error"; a repeat under "first" does not count,
        under "keep" it shares its slot. Each break is a TimingWarning unless warn is False."""
        every = written_tags.astype(np.int64, copy=False)
        kept, gapless = self._in_order(every, lines)
        tags = every if kept is None else every[kept]
        breaks = len(self.timeline.breaks)
        slots = self._slots(tags, gapless=gapless)
        if warn:
            self._warn_breaks(breaks)
        return Placement(kept, slots)

    def _in_order(
        self, written_tags: npt.NDArray[np.integer], lines: npt.NDArray[np.uint64] | None
    ) -> tuple[npt.NDArray[np.bool_] | None, bool]:
        """With tags as times, checks that times never go back (nor repeat, under
        duplicates="error"); which records count (None: all of them), and whether they leave no
        gap: none steps by more than a record's time, so that none skips a slot. The last record is
        kept for the next records' check."""
        if not self.absolute or not len(written_tags):
            return None, False
        tags = written_tags.astype(np.int64, copy=False)
        previous = self._previous
        steps = np.diff(tags, prepend=tags[0] - 1 if previous is None else previous.tag)
        first = self._source_records
        self._source_records += len(tags)
        # Most chunks only go forward: one pass tells.
        ordered = bool(steps.min() > 0)
        back = np.zeros(0, dtype=np.intp) if ordered else np.flatnonzero(steps < 0)
        repeats = np.zeros(0, dtype=np.intp) if ordered else np.flatnonzero(steps == 0)
        if len(back) or (len(repeats) and self.duplicates == "error"):
            at = int(min(back[0] if len(back) else len(tags), repeats[0] if len(repeats) else len(tags)))
            raise self._order_error(at, tags, lines, first, repeated=bool(steps[at] == 0))
        line = None if lines is None else int(lines[-1])
        self._previous = _Timed(int(tags[-1]), line, first + len(tags), self._source)
        # (with whole seconds a step, slots are an exact floor division: a rise of at most a step
        # moves at most one slot)
        gapless = self.step.is_integer() and bool(steps.max() <= self.step)
        if not len(repeats) or self.duplicates == "keep":
            return None, gapless
        kept = np.ones(len(tags), dtype=np.bool_)
        kept[repeats] = False
        return kept, gapless

    def _order_error(
        self,
        at: int,
        tags: npt.NDArray[np.int64],
        lines: npt.NDArray[np.uint64] | None,
        first: int,
        *,
        repeated: bool,
    ) -> TimeOrderError:
        """The error for the record at `at` of the next records, whose time repeats or goes back."""
        line = None if lines is None else int(lines[at])
        if at:
            before = _Timed(
                int(tags[at - 1]), None if lines is None else int(lines[at - 1]), first + at, self._source
            )
        else:
            assert self._previous is not None
            before = self._previous
        this = f"line {line}" if line is not None else f"record {first + at + 1:,}"
        that = f"line {before.line}" if before.line is not None else f"record {before.record:,}"
        if before.source != self._source:
            that += " of the source before"
        if repeated:
            return TimeOrderError(
                f"{this} has the time of {that} (tag {int(tags[at])}): say duplicates='first' to count "
                "the first record of a time, or duplicates='keep' to count them all",
                line,
            )
        return TimeOrderError(
            f"{this} (tag {int(tags[at])}) is timed before {that} (tag {before.tag}): times must not go back",
            line,
        )

    def slots(self, written_tags: npt.NDArray[np.integer], *, warn: bool = True) -> npt.NDArray[np.int64]:
        """The slots of the next records, given their tags (slot k is k steps after the start); the
        gaps and breaks are noted in timeline, and each break is a TimingWarning unless warn is
        False. With tags as times, every record's: a repeat shares its slot under duplicates="first"
        too (place says which records count), and a time that goes back is a TimeOrderError."""
        tags = written_tags.astype(np.int64, copy=False)
        _, gapless = self._in_order(tags, None)
        breaks = len(self.timeline.breaks)
        slots = self._slots(tags, gapless=gapless)
        if warn:
            self._warn_breaks(breaks)
        return slots

    def _warn_breaks(self, since: int) -> None:
        """A TimingWarning for each break from the since-th on, pointing at the line that called
        into the package, however deep in it the clock was asked."""
        for _, where in self.timeline.breaks[since:]:
            warn(
                TimingWarning(
                    f"tag {where.tag} of record {where.record + 1:,} does not follow tag "
                    f"{where.previous}: from there on, records are timed one after another, not by "
                    "their tags"
                ),
                skip_file_prefixes=(_PACKAGE_FOLDER,),
            )

    def _slots(
        self, written_tags: npt.NDArray[np.integer], *, gapless: bool = False
    ) -> npt.NDArray[np.int64]:
        tags = written_tags.astype(np.int64, copy=False)
        if self.tags == "records" or not len(tags):
            if len(tags) and not self._told_unit:
                self._tell_unit(tags)
            return self.timeline.slots(tags)
        if self._first_tag is None:
            self._first_tag = int(tags[0])
            # The first record's time: its Unix time, or with tags="seconds" start plus its tag;
            # the slots count steps from it.
            self.origin = float(self._first_tag) + (0.0 if self.origin is None else self.origin)
        if self.step.is_integer():  # whole seconds: the floor of the division, exactly
            steps = (tags - self._first_tag) // int(self.step)
        else:
            steps = np.floor((tags - self._first_tag) / self.step).astype(np.int64)
        return self.timeline.place(steps, shown=tags, gapless=gapless)

    def _tell_unit(self, tags: npt.NDArray[np.int64]) -> None:
        """A TimingWarning, once, when tags read as record numbers jump by more than a year of
        records between neighbours, or step by 60 or more (every step forward, ten or more of them):
        most likely Unix times or seconds, read in the wrong unit."""
        before = tags if self._last_tag is None else np.concatenate(([self._last_tag], tags))
        self._last_tag = int(tags[-1])
        if len(before) < 2:
            return
        jumps = np.diff(before)
        widest = int(np.argmax(jumps))
        forward = jumps[jumps > 0]
        if jumps[widest] * self.hours > LONGEST_HOURS:
            seen = f"jump from {before[widest]} to {before[widest + 1]}, over a year of records"
        elif len(forward) >= _STEPS_TO_TELL and forward.min() >= _LEAST_STEP_TOLD:
            seen = f"never step by less than {forward.min()}"
        else:
            return
        self._told_unit = True
        warn(
            TimingWarning(
                f"tags read as record numbers {seen}: if they are Unix times or seconds from the start, "
                "say tags='unix' or tags='seconds' (--tags in the command)"
            ),
            skip_file_prefixes=(_PACKAGE_FOLDER,),
        )

    def seconds(self, written_tags: npt.NDArray[np.integer]) -> npt.NDArray[np.float64]:
        """The UTC seconds of the next records, given their tags; gaps and breaks are noted, and a
        TimingWarning says where tags stopped telling time."""
        return self._seconds_of(self.slots(written_tags), increasing=True)

    def seconds_placed(self, slots: npt.NDArray[np.int64]) -> npt.NDArray[np.float64]:
        """The UTC seconds of records placed (place) at these slots, which never decrease."""
        return self._seconds_of(slots, increasing=True)

    def seconds_at(self, slots: npt.NDArray[np.int64]) -> npt.NDArray[np.float64]:
        """The UTC seconds of the records at these slots. ValueError outside the years 1 to 9999."""
        return self._seconds_of(slots, increasing=False)

    def _seconds_of(self, slots: npt.NDArray[np.int64], *, increasing: bool) -> npt.NDArray[np.float64]:
        """seconds_at; the slots of a timeline increase, so that their ends are their extremes."""
        if self.origin is None:
            raise ValueError("no record has been placed yet: the first tag is the start")
        seconds: npt.NDArray[np.float64] = np.multiply(slots, self.step, dtype=np.float64)
        seconds += self.origin
        if not len(seconds):
            return seconds
        low, high = (seconds[0], seconds[-1]) if increasing else (seconds.min(), seconds.max())
        if not (low >= _FIRST_PLACED and high <= _LAST_PLACED):
            raise TimeRangeError(
                "the records' times run outside the years 1 to 9999: are the tags in the unit tags= says, "
                "and hours_per_record the time of one record?"
            )
        return seconds

    def time_at(self, slot: int) -> dt.datetime:
        """The time of the record at this slot: in the zone, or without one (a naive clock)."""
        second = float(self.seconds_at(np.array([slot], dtype=np.int64))[0])
        moment = _EPOCH + dt.timedelta(seconds=second)
        return moment.astimezone(self.zone) if self.zone is not None else moment.replace(tzinfo=None)
