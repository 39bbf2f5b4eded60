"""What records come to, gathered as they stream by: the in-order sum and average, the extremes,
and, placed in time, the span, the gaps, the energy and the capacity factors."""

import copy
import datetime as dt
import math
import threading
from typing import Final, NamedTuple, Self

import numpy as np
import numpy.typing as npt

from . import _native
from ._clock import Clock, Duplicates, Tags, checked_duplicates
from ._power import SupportsFields, as_records
from ._sources import POWERS_STEP, Reading
from ._tables import (
    Fields,
    add_table,
    carries_columns,
    checked_fields,
    kind_of,
    table_arguments,
)
from ._units import capacity_factor, hours_of, watts_of

# Records summarised per step of the native reader, between which the progress callback runs.
_SUMMARY_STEP: Final = 1 << 20


class Extreme(NamedTuple):
    """A lowest or highest power: its value in watts, the record's place (from 0) and its tag."""

    power: float
    record: int
    tag: int


class TimedGap(NamedTuple):
    """Records missing between two tags (as written): how many, and the time they would have
    covered (None without a start)."""

    after_tag: int
    tag: int
    missing: int
    start: dt.datetime | None
    end: dt.datetime | None


class Summary:
    """What records come to, gathered as they stream by, in memory that does not grow.

    ``Summary()`` is empty; ``update(records)`` adds records in order (an array, frame or dict of
    columns, as power takes), so that the chunks of iter_read give the same summary, to the bit, as
    summarize does over the whole file. ``average`` is the in-order average that
    ``Brelvan.main_func`` logs.

    With hours_per_record and start (or tags="unix"), each record is placed in time by the rules of
    brelvan.periods (tz and tags as there): the summary then has its time span, its gaps and its
    coverage; rated_power (watts, or "800kW") adds the capacity factors. With tags as times
    ("seconds", "unix"), records of one time follow duplicates: "error" (a DataError naming both
    lines, or a ValueError naming both records), "first" (the later ones not counted) or "keep"
    (all counted, in one slot); a time that goes back is an error alike. new_source() says that the
    next records are another source's, read after the last.
    """

    def __init__(
        self,
        *,
        hours_per_record: float | str | None = None,
        start: "dt.datetime | str | None" = None,
        tz: "str | dt.tzinfo | None" = None,
        tags: Tags = "records",
        rated_power: float | str | None = None,
        duplicates: Duplicates = "error",
    ) -> None:
        self.hours_per_record = None if hours_per_record is None else hours_of(hours_per_record)
        self.rated_power = None if rated_power is None else watts_of(rated_power)
        timed = start is not None or tz is not None or tags != "records"
        if self.hours_per_record is None and (timed or rated_power is not None):
            raise ValueError("start, tz, tags and rated_power need hours_per_record: the time of one record")
        self._clock = (
            Clock(hours_per_record=hours_per_record, start=start, tz=tz, tags=tags, duplicates=duplicates)
            if timed
            else None
        )
        checked_duplicates(duplicates, tags)
        self._native = _native.Summary()
        # The first and last record's slot, once a record is placed.
        self._slots: tuple[int, int] | None = None
        # The native update runs without the GIL: the lock keeps updates from several threads
        # whole, one after another.
        self._lock = threading.Lock()

    def __getstate__(self) -> dict[str, object]:
        """Every field, the native ones bit for bit, for pickle (to another process, say); the lock
        is made anew."""
        with self._lock:
            state = dict(self.__dict__)
            del state["_lock"]
            return state

    def __setstate__(self, state: dict[str, object]) -> None:
        self.__dict__.update(state)
        self._lock = threading.Lock()

    def __copy__(self) -> "Summary":
        """A summary of the same records, updated apart from this one from here on: copy.copy
        gives one (a summary's state is its figures, so a copy shares nothing that changes)."""
        other = Summary.__new__(Summary)
        with self._lock:
            state = {**self.__dict__, "_native": self._native.copy(), "_clock": copy.deepcopy(self._clock)}
        del state["_lock"]
        other.__setstate__(state)
        return other

    @property
    def timed(self) -> bool:
        """Whether the records are placed in time (hours_per_record and start, or Unix tags)."""
        return self._clock is not None

    def new_source(self) -> None:
        """The next records are another source's, read after the last (its tags placed by the rule
        of brelvan.periods for a list of sources)."""
        if self._clock is not None:
            self._clock.new_source()

    def update(
        self, records: SupportsFields, *, time: str | None = None, fields: Fields | None = None
    ) -> Self:
        """Adds records after those already summarised; returns the summary. Safe to call from
        several threads: each call's records are added together, in the order the calls get in.

        With fields, records is a table (a pandas or polars DataFrame, a pyarrow Table) whose rows
        are the records: fields maps each of the eight power fields to a column or a number, and
        time names the column of their times (timestamps with a zone, or Unix seconds; the summary
        made with tags="unix"). A table's record is named by its row, counted from 0 over every
        update, where a file's has its tag."""
        if time is not None or fields is not None or carries_columns(records):
            return self._update_table(records, *table_arguments(records, time, fields))
        records = as_records(records)
        with self._lock:
            kept = self._place(records["tag"])
            self._native.update(records if kept is None else records[kept])
        return self

    def _update_table(self, table: object, time: str | None, fields: Fields | None) -> Self:
        kind = kind_of(table)
        if fields is None:
            raise ValueError("a table's records need fields=: each power field's column or number")
        chosen = checked_fields(fields)
        if time is not None and (self._clock is None or self._clock.tags != "unix"):
            raise ValueError("a table's times are read as Unix times: make the Summary with tags='unix'")
        if time is None and self._clock is not None:
            raise ValueError("this Summary places records in time: give the table's time column, time=")
        add_table(self.add_rows, table, kind, chosen, time)
        return self

    def add_rows(
        self,
        powers: npt.NDArray[np.float64],
        times: npt.NDArray[np.int64] | None = None,
        lines: npt.NDArray[np.uint64] | None = None,
    ) -> Self:
        """Adds a table's next rows given the power and, for a summary made with tags="unix", the
        Unix time of each (and, when known, the line of each, which an error of time order names),
        each row numbered after the rows before, as update(table) numbers them; returns the
        summary. The arrays are left as they were."""
        if (times is None) != (self._clock is None) or (times is not None and len(times) != len(powers)):
            raise ValueError(
                "add_rows needs a time for each row exactly when the summary places records in time"
            )
        if times is not None and self._clock is not None and self._clock.tags != "unix":
            raise ValueError("a table's times are read as Unix times: make the Summary with tags='unix'")
        with self._lock:
            numbers = np.arange(self.records, self.records + len(powers), dtype=np.int64)
            if times is not None:
                kept = self._place(times, lines)
                if kept is not None:
                    numbers, powers = numbers[kept], powers[kept]
            self._native.update_powers(numbers.astype(np.int32), powers)
        return self

    def _gather(self, reading: Reading) -> None:
        """Adds the next step of a reading's records: placed in time, as their tags and powers;
        else summed by the native reader as it reads them, the powers kept nowhere."""
        if self._clock is not None and self._clock.absolute:
            tags, powers, lines = reading.read_powers_with_lines(POWERS_STEP)
            self.add_powers(tags, powers, lines)
        elif self.timed:
            self.add_powers(*reading.read_powers(POWERS_STEP))
        else:
            with self._lock:
                reading.summarize(self._native, _SUMMARY_STEP)

    def add_powers(
        self,
        tags: npt.NDArray[np.int32],
        powers: npt.NDArray[np.float64],
        lines: npt.NDArray[np.uint64] | None = None,
    ) -> Self:
        """Adds records given the tag and the power of each (as Reading.read_powers gives them, or
        a partition of brelvan.dask) and, when known, the line of each, which an error of time
        order names; returns the summary. The arrays are left as they were."""
        with self._lock:
            kept = self._place(tags, lines)
            if kept is not None:
                tags, powers = tags[kept], powers[kept]
            self._native.update_powers(tags, powers)
        return self

    def _place(
        self, tags: npt.NDArray[np.integer], lines: npt.NDArray[np.uint64] | None = None
    ) -> npt.NDArray[np.bool_] | None:
        """Places the next records in time, when the summary has a clock; which of them count
        (None: all)."""
        if self._clock is None or not len(tags):
            return None
        placement = self._clock.place(tags, lines)
        slots = placement.slots
        if len(slots):
            self._clock.seconds_at(slots[[0, -1]])  # within the years a calendar places
            first = self._slots[0] if self._slots is not None else int(slots[0])
            self._slots = (first, int(slots[-1]))
        return placement.kept

    @property
    def records(self) -> int:
        """How many records."""
        return self._native.count

    @property
    def average(self) -> float:
        """The average power in watts, summed in order from +0.0; NaN for none."""
        return self._native.average

    @property
    def total_power(self) -> float:
        """The sum of the powers in watts, in order from +0.0."""
        return self._native.sum

    @property
    def tags(self) -> tuple[int, int] | None:
        """The lowest and highest tag, or None for no records."""
        return (self._native.tag_min, self._native.tag_max) if self.records else None

    @property
    def tags_increase(self) -> bool:
        """Whether each tag is greater than the one before."""
        return self._native.tags_increase

    @property
    def lowest(self) -> Extreme | None:
        """The lowest power and where it is (the first, if several); None when there is none."""
        found = self._native.lowest
        return Extreme(*found) if found else None

    @property
    def highest(self) -> Extreme | None:
        """The highest power and where it is (the first, if several); None when there is none."""
        found = self._native.highest
        return Extreme(*found) if found else None

    @property
    def hours(self) -> float | None:
        """The time the records stand for, given hours_per_record."""
        return None if self.hours_per_record is None else self.records * self.hours_per_record

    @property
    def energy(self) -> float | None:
        """The energy in watt-hours (the sum of the powers times hours_per_record), given that."""
        return None if self.hours_per_record is None else self.total_power * self.hours_per_record

    @property
    def span(self) -> tuple[dt.datetime, dt.datetime] | None:
        """When the first record begins and the last one ends (in the zone, or naive), when the
        records are placed in time."""
        if self._clock is None or self._slots is None:
            return None
        return self._clock.time_at(self._slots[0]), self._clock.time_at(self._slots[1] + 1)

    @property
    def expected(self) -> int | None:
        """The records the span holds (slots from the first record's to the last's), when the records
        are placed in time."""
        return None if self._slots is None else self._slots[1] - self._slots[0] + 1

    @property
    def coverage(self) -> float | None:
        """records / expected: the share of the span that has a record."""
        expected = self.expected
        return None if expected is None else self.records / expected

    @property
    def gap_count(self) -> int | None:
        """How many gaps (runs of missing records) the tags leave, when placed in time."""
        return None if self._clock is None else self._clock.timeline.gap_count

    @property
    def missing_records(self) -> int | None:
        """The records missing in the gaps, when placed in time."""
        return None if self._clock is None else self._clock.timeline.missing_total

    @property
    def gaps(self) -> list[TimedGap] | None:
        """The first 4,096 gaps, each with its tags and time (all are counted in gap_count)."""
        if self._clock is None:
            return None
        clock = self._clock
        return [
            TimedGap(
                gap.after_tag,
                gap.tag,
                gap.missing,
                clock.time_at(gap.first_slot),
                clock.time_at(gap.first_slot + gap.missing),
            )
            for gap in clock.timeline.gaps
        ]

    @property
    def capacity_factor(self) -> float | None:
        """energy / (rated_power x the span's hours), given a rated power and a time."""
        if self.rated_power is None or self.expected is None or self.energy is None:
            return None
        assert self.hours_per_record is not None
        return capacity_factor(self.energy, self.expected * self.hours_per_record, self.rated_power)

    @property
    def capacity_factor_recorded(self) -> float | None:
        """energy / (rated_power x the hours recorded), given a rated power; NaN for no records."""
        if self.rated_power is None or self.energy is None or self.hours is None:
            return None
        return capacity_factor(self.energy, self.hours, self.rated_power) if self.records else math.nan

    def __repr__(self) -> str:
        return (
            f"Summary(records={self.records}, average={self.average!r}, tags={self.tags}, "
            f"lowest={self.lowest}, highest={self.highest}, energy={self.energy!r})"
        )
