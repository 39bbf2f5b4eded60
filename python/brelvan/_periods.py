"""Energy, coverage and capacity factor per calendar period, from the records' tags and a clock: one
streaming pass in memory that grows with the number of periods, not of records.

The rules:

- A record's time is ``start`` plus its slot times the step (``hours_per_record``). With
  ``tags="records"`` the slot is the tag minus the first tag; with ``tags="seconds"`` (seconds from
  ``start``: the first record's time is ``start`` plus its tag) and ``tags="unix"`` (Unix times; no
  ``start``: the first record's time is its tag) it is floor((tag - first tag) / step). A slot
  skipped is a gap.
- Tags that are times (``"seconds"``, ``"unix"``) time each record by its own tag, whatever came
  before it: a time before the one before it is a ``DataError`` naming both lines, and records of
  one time follow ``duplicates``: ``"error"`` (a ``DataError`` naming both lines), ``"first"`` (the
  later ones count for nothing) or ``"keep"`` (all count, in one slot). With ``tags="records"`` a
  tag that repeats or goes back ends what tags can tell, and from there on the file's records are
  timed one after another (a ``TimingWarning`` says where). Tags are 32-bit, so Unix tags end in
  January 2038.
- Time is counted in UTC seconds; a zone (``tz``, an IANA name) only places the periods' boundaries
  and labels. A ``start`` whose offset disagrees with ``tz``, a naive ``start`` at a local time
  that does not exist or is ambiguous, and a ``start`` with ``tags="unix"`` are ``ValueError``.
- Periods are whole calendar periods of the zone's wall clock (hour, day, week from Monday, month,
  quarter, year); one that begins at a time the clocks skip begins when they skip. An hour begins
  where the clock shows a whole hour or where its offset changes (an hour the clocks go back into is
  a period of its own). A record belongs to the period holding its time. ``expected`` is the slots
  whose time falls in the period (a March day of 23 hours holds 92 quarter-hours), ``coverage``
  records / expected, ``energy`` the in-order sum of the period's powers times the hours per record
  (Wh), ``average_power`` that sum / records, ``capacity_factor`` energy / (rated power x the
  period's hours), ``capacity_factor_recorded`` energy / (rated power x records x hours per record).
  A period without records has records 0, its expected, coverage 0 and NaN for the rest.
"""

import datetime as dt
import itertools
import math
from typing import TYPE_CHECKING, Any, Final, NamedTuple, Self, Unpack

import numpy as np
import numpy.typing as npt

from . import _extras
from ._calendar import MOST_PERIODS, Per, moment_of, period_bounds, too_many_periods
from ._clock import _LAST_SECOND, Clock, Duplicates, Tags
from ._gathering import gather
from ._options import ReadingOptions, options_of, takes_reading_options
from ._power import SupportsFields, as_records, power
from ._sources import POWERS_STEP, Reading
from ._tables import (
    Fields,
    add_table,
    carries_columns,
    checked_fields,
    kind_of,
    table_arguments,
    table_kind,
    table_timing,
)
from ._units import capacity_factor, watts_of

if TYPE_CHECKING:
    import pandas as pd  # type: ignore[import-untyped, unused-ignore]

# Periods placed by the calendar at a time, ahead of the records, and the longest of each kind of
# period in seconds (a leap year, a summer-time day).
_PERIODS_AHEAD: Final = 64
_LONGEST: Final = {
    "hour": 3600.0,
    "day": 90000.0,
    "week": 7 * 86400.0 + 3600.0,
    "month": 31 * 86400.0 + 3600.0,
    "quarter": 92 * 86400.0 + 3600.0,
    "year": 366 * 86400.0 + 3600.0,
}


class PeriodRow(NamedTuple):
    """One calendar period's figures, as Periods.rows gives them: its start (in the zone, or
    without one on a naive clock), records, expected, coverage, energy (Wh), average_power (W),
    capacity_factor and capacity_factor_recorded (NaN without a rated power)."""

    start: dt.datetime
    records: int
    expected: int
    coverage: float
    energy: float
    average_power: float
    capacity_factor: float
    capacity_factor_recorded: float


class Periods:
    """Records gathered per calendar period as they stream by (``update``), for ``result``: the
    frame ``periods`` gives. Sources read one after another are told apart by ``new_source``, as
    ``periods`` does, so that a file whose first tag does not follow the last one's is timed from
    the slot after it."""

    def __init__(
        self,
        per: Per,
        *,
        hours_per_record: float | str,
        start: dt.datetime | str | None = None,
        tz: str | dt.tzinfo | None = None,
        rated_power: float | str | None = None,
        tags: Tags = "records",
        duplicates: Duplicates = "error",
    ) -> None:
        if per not in ("hour", "day", "week", "month", "quarter", "year"):
            raise ValueError(f"per must be 'hour', 'day', 'week', 'month', 'quarter' or 'year', not {per!r}")
        self.per: Per = per
        self.clock = Clock(
            hours_per_record=hours_per_record, start=start, tz=tz, tags=tags, duplicates=duplicates
        )
        self.rated_power = None if rated_power is None else watts_of(rated_power)
        # Per period start (UTC seconds): [records, the in-order sum of their powers].
        self._rows: dict[int, list[Any]] = {}
        self._taken = 0  # rows of closed periods taken out (take_closed), which still count
        # The starts (UTC seconds) of the periods from the last record's on, and of the one after
        # them: placed by the calendar once for many chunks, whose runs are then found by search.
        self._bounds = np.zeros(0, dtype=np.float64)

    def new_source(self) -> None:
        self.clock.new_source()

    def update(
        self, records: SupportsFields, *, time: str | None = None, fields: Fields | None = None
    ) -> Self:
        """Adds records after those already gathered; returns self. With time and fields, records
        is a table whose rows are the records, as Summary.update takes one (the periods made with
        tags="unix")."""
        if time is not None or fields is not None or carries_columns(records):
            return self._update_table(records, *table_arguments(records, time, fields))
        records = as_records(records)
        if len(records):
            self._add(records["tag"], power(records))  # a new array, given up
        return self

    def _update_table(self, table: object, time: str | None, fields: Fields | None) -> Self:
        kind = kind_of(table)
        if time is None or fields is None:
            raise ValueError(
                "a table's periods need time= (its time column) and fields= (each power field's "
                "column or number)"
            )
        chosen = checked_fields(fields)
        if self.clock.tags != "unix":
            raise ValueError("a table's times are read as Unix times: make the Periods with tags='unix'")
        add_table(self.add_rows, table, kind, chosen, time)
        return self

    def add_rows(
        self,
        powers: npt.NDArray[np.float64],
        times: npt.NDArray[np.int64] | None,
        lines: npt.NDArray[np.uint64] | None = None,
    ) -> Self:
        """Adds a table's next rows given the power and the Unix time of each (periods made with
        tags="unix"), and, when known, the line of each; returns self. The arrays are left as they
        were."""
        if times is None or len(times) != len(powers):
            raise ValueError("add_rows needs a time for each row")
        if self.clock.tags != "unix":
            raise ValueError("a table's times are read as Unix times: make the Periods with tags='unix'")
        if len(powers):
            self._add(times, np.array(powers, dtype=np.float64), lines)
        return self

    def _gather(self, reading: Reading) -> None:
        """Adds the next step of a reading's records, as their tags and powers (and, with tags as
        times, their lines, which an error of time order names)."""
        lines = None
        if self.clock.absolute:
            tags, watts, lines = reading.read_powers_with_lines(POWERS_STEP)
        else:
            tags, watts = reading.read_powers(POWERS_STEP)
        if len(tags):
            self._add(tags, watts, lines)

    def add_powers(
        self,
        tags: npt.NDArray[np.int32],
        powers: npt.NDArray[np.float64],
        lines: npt.NDArray[np.uint64] | None = None,
    ) -> Self:
        """Adds records given the tag and the power of each (as Reading.read_powers gives them, or
        a partition of brelvan.dask) and, when known, the line of each, which an error of time
        order names; returns self. The arrays are left as they were."""
        if len(tags):
            self._add(tags, np.array(powers, dtype=np.float64), lines)
        return self

    def _add(
        self,
        tags: npt.NDArray[np.integer],
        watts: npt.NDArray[np.float64],
        lines: npt.NDArray[np.uint64] | None = None,
    ) -> None:
        """Adds the next records, given the tag and the power of each; watts, which the caller gives
        up, is summed in place."""
        placement = self.clock.place(tags, lines)
        if placement.kept is not None:
            watts = watts[placement.kept]
            if not len(watts):
                return
        runs = self._runs(self.clock.seconds_placed(placement.slots))
        for key, begin, end in runs:
            row = self._rows.setdefault(key, [0, 0.0])
            row[0] += end - begin
            # The period's running sum goes on one record after another, as the average is summed:
            # the sum so far is added to the run's first power, then cumsum adds the rest in order
            # (where add.reduceat would pair them).
            run = watts[begin:end]
            run[0] += row[1]
            np.cumsum(run, out=run)
            row[1] = float(run[-1])
            if len(self._rows) + self._taken > MOST_PERIODS:
                too_many_periods(self.per)

    def take_closed(self) -> dict[int, list[Any]]:
        """Takes out the rows of the periods before the last one with records, by period start (UTC
        seconds): no later record falls in them, since times never go back, so that a chain of
        steps (brelvan.dask's) need not carry them on. put_closed gives them back."""
        if len(self._rows) < 2:
            return {}
        last = max(self._rows)
        closed = {key: row for key, row in self._rows.items() if key != last}
        self._rows = {last: self._rows[last]}
        self._taken += len(closed)
        return closed

    def put_closed(self, rows: dict[int, list[Any]]) -> None:
        """Gives back rows that take_closed took out."""
        self._rows.update(rows)
        self._taken -= len(rows)

    def _runs(self, seconds: npt.NDArray[np.float64]) -> list[tuple[int, int, int]]:
        """(period start, first record, record after the last) of each period that holds some of
        the next records' times, which never decrease and follow those before."""
        bounds = self._bounds
        if not (len(bounds) and bounds[0] <= seconds[0] and seconds[-1] < bounds[-1]):
            bounds = self._bounds = self._bounds_from(float(seconds[0]), float(seconds[-1]))
        first, last = (np.searchsorted(bounds, seconds[[0, -1]], side="right") - 1).tolist()
        begins = [0, *np.searchsorted(seconds, bounds[first + 1 : last + 1], side="left").tolist()]
        ends = [*begins[1:], len(seconds)]
        keys = bounds[first : last + 1].astype(np.int64).tolist()
        return [(key, begin, end) for key, begin, end in zip(keys, begins, ends, strict=True) if end > begin]

    def _bounds_from(self, first: float, last: float) -> npt.NDArray[np.float64]:
        """The starts of the periods from the one holding first to the one holding last, and some
        way beyond (_PERIODS_AHEAD of them), then of the period after them."""
        ahead = min(first + _PERIODS_AHEAD * _LONGEST[self.per], float(_LAST_SECOND))
        return period_bounds(first, max(last, ahead), self.per, self.clock.zone).astype(np.float64)

    def rows(self) -> list[PeriodRow]:
        """One row per period from the first record's to the last's, those without records too:
        records, expected, coverage, energy (Wh), average_power (W), capacity_factor and
        capacity_factor_recorded (NaN without a rated power)."""
        bounds = self._all_bounds()
        zone = self.clock.zone
        return [
            PeriodRow(moment_of(begin, zone), *figures)
            for begin, figures in zip(bounds, self._figures(bounds), strict=False)
        ]

    def _figures(self, bounds: list[int]) -> list[tuple[int, int, float, float, float, float, float]]:
        """Each period's figures but its start, given the starts of the periods and of the one after."""
        origin = self.clock.origin or 0.0
        step, hours = self.clock.step, self.clock.hours
        rated = self.rated_power if self.rated_power is not None else math.nan
        figures = []
        for begin, end in itertools.pairwise(bounds):
            count, total = self._rows.get(begin, (0, math.nan))
            expected = math.ceil((end - origin) / step) - math.ceil((begin - origin) / step)
            energy = total * hours
            figures.append(
                (
                    count,
                    expected,
                    count / expected if expected else math.nan,
                    energy,
                    total / count if count else math.nan,
                    capacity_factor(energy, (end - begin) / 3600.0, rated),
                    capacity_factor(energy, count * hours, rated) if count else math.nan,
                )
            )
        return figures

    def result(self) -> "pd.DataFrame":
        """The rows as a pandas DataFrame indexed by the period's start (in the zone): records,
        expected, coverage, energy (Wh), average_power (W), capacity_factor and
        capacity_factor_recorded. Needs pandas."""
        pd = _extras.pandas("Periods.result")
        bounds = self._all_bounds()
        index = pd.to_datetime(np.array(bounds[:-1], dtype=np.int64), unit="s", utc=True)
        index = index.tz_convert(self.clock.zone) if self.clock.zone is not None else index.tz_localize(None)
        frame = pd.DataFrame(
            self._figures(bounds),
            columns=list(PeriodRow._fields[1:]),
            index=pd.DatetimeIndex(index, name=self.per),
        )
        return frame.astype({"records": np.int64, "expected": np.int64})

    def _all_bounds(self) -> list[int]:
        """The starts of every period from the first record's to the last's, those without records
        too, then of the period after them; none without records."""
        if not self._rows:
            return []
        zone = self.clock.zone
        bounds: list[int] = period_bounds(min(self._rows), max(self._rows), self.per, zone).tolist()
        return bounds


@takes_reading_options
def periods(
    sources: object,
    per: Per,
    *,
    hours_per_record: float | str,
    start: dt.datetime | str | None = None,
    tz: str | dt.tzinfo | None = None,
    rated_power: float | str | None = None,
    tags: Tags = "records",
    duplicates: Duplicates = "error",
    time: str | None = None,
    fields: Fields | None = None,
    **options: Unpack[ReadingOptions],
) -> "pd.DataFrame":
    """Energy, coverage and capacity factor per calendar period of a source, or of a list of sources
    read in order as one series, in one streaming pass each: a pandas DataFrame indexed by the
    period's start, with columns records, expected, coverage, energy (Wh), average_power (W),
    capacity_factor and capacity_factor_recorded (NaN without rated_power).

    per: "hour", "day", "week" (from Monday), "month", "quarter" or "year", in the zone tz (an IANA
    name such as "Europe/Zurich"; else the offset of start, if it has one). hours_per_record: the
    time a record stands for (0.25, "15min", "900s"). tags: "records" (tags count records), "seconds"
    (seconds from start) or "unix" (Unix times, no start); with tags as times, records of one time
    follow duplicates: "error" (a DataError naming both lines), "first" or "keep". rated_power:
    watts, or "800kW". A table (a pandas or polars DataFrame, a pyarrow Table) is read by its rows,
    with time (its time column: timestamps with a zone, or Unix seconds) and fields (each power
    field's column or number), as Summary.update takes one. How each
    record is placed and each figure computed: help(brelvan.Periods) and the module's rules in the
    README's Analysis section.
    """
    _extras.pandas("brelvan.periods")
    table = table_kind(sources) is not None or time is not None or fields is not None
    if table:
        table_timing(tags, options)
        time, fields = table_arguments(sources, time, fields)
        tags = "unix"
    gathered = Periods(
        per,
        hours_per_record=hours_per_record,
        start=start,
        tz=tz,
        rated_power=rated_power,
        tags=tags,
        duplicates=duplicates,
    )
    chosen = options_of(options, function="periods", stacklevel=2)
    if table:
        return gathered.update(sources, time=time, fields=fields).result()  # type: ignore[arg-type]
    gather(sources, gathered, chosen, stacklevel=3)
    return gathered.result()
