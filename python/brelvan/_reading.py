"""Records from a source: all at once, in chunks, as a DataFrame, or summarised as they stream by."""

import copy
import datetime as dt
import math
import sys
import threading
from collections.abc import Iterator, Sequence
from typing import TYPE_CHECKING, Any, Final, NamedTuple, Self

import numpy as np
import numpy.typing as npt

from . import _extras, _native
from ._clock import Clock, Tags
from ._power import RECORD_DTYPE, SupportsFields, as_records, power
from ._sources import (
    POWERS_STEP,
    BadLines,
    Compression,
    Layout,
    Reading,
    ReadOptions,
    Source,
    each_source,
    read_options,
)
from ._units import hours_of, watts_of

if TYPE_CHECKING:
    import pandas as pd  # type: ignore[import-untyped, unused-ignore]

# Records per chunk of iter_read by default: two chunks (the one the loop
# holds and the one being read) take about 36 MiB.
DEFAULT_CHUNK: Final = 250_000

# Records summarised per step of the native reader, between which the
# progress callback runs.
_SUMMARY_STEP: Final = 1 << 20


def read(
    source: Source,
    *,
    layout: Layout = "lines",
    on_bad_lines: BadLines = "error",
    tags_as_reals: bool = False,
    compression: Compression = "infer",
    skip_lines: int = 0,
    threads: int | None = None,
    strict: bool | None = None,
) -> npt.NDArray[np.void]:
    """The records of a data file, in file order, as an array of RECORD_DTYPE.

    source is a file name (str, bytes or path-like) or a binary file object (an ``open(..., "rb")``
    file, ``gzip.open(...)``, ``sys.stdin.buffer``, ``io.BytesIO``). compression: "infer" (from a
    name's suffix: .gz, .bz2, .xz), "gzip", "bz2", "xz" or None. skip_lines: lines to skip first, such
    as a header.

    layout="lines" (the default): every line that is not blank holds exactly nine values, each read
    whole. A line that is not one record raises DataError naming FILE:LINE:COLUMN, the token and the
    likely cause (on_bad_lines="error"), or is skipped, with one IgnoredDataWarning at the end that
    counts them and names the first ("warn"), or silently ("skip"). tags_as_reals=True accepts a tag
    written as a real whose value is a whole number (numpy.savetxt's default format writes tags so).

    layout="stream": read as ``Brelvan.main_func`` reads, nine values per record whatever the line
    breaks, until the first incomplete or malformed record, which gives an IgnoredDataWarning (with
    its line and the likely cause).

    threads: how many threads read a file by name (compressed or not) of 8 MiB or more (by default the
    BRELVAN_THREADS environment variable, else as many as this process may run on). The records,
    their order, every sum, warning and error are the same for any number.

    A file that cannot be opened raises OSError (FileNotFoundError, ...); a read error, or compressed
    data that is damaged or cut short (checked to its end), ReadError. strict= is deprecated:
    strict=True is layout="lines", strict=False is layout="stream".
    """
    return _read_whole(
        source,
        read_options(
            layout=layout,
            on_bad_lines=on_bad_lines,
            tags_as_reals=tags_as_reals,
            compression=compression,
            skip_lines=skip_lines,
            threads=threads,
            strict=strict,
            stacklevel=3,
        ),
    )


def _read_whole(source: Source, options: ReadOptions) -> npt.NDArray[np.void]:
    """Every record of the source, for read and read_frame, whose caller any warning points at."""
    with Reading(source, options) as reading:
        records = reading.read(sys.maxsize)
        reading.finish(stacklevel=4)
    return records


class RecordChunks(Iterator[npt.NDArray[np.void]]):
    """The chunks of iter_read: an iterator that is also a context manager. Closing it (or leaving
    its with block, or dropping it) stops reading at once and frees what it holds, whether or not it
    was started; closed from another thread, the loop that reads it gets
    ValueError("I/O operation on closed reader"), as every next() after close() does."""

    def __init__(self, reading: Reading, records_per_chunk: int) -> None:
        self._reading = reading
        self._records_per_chunk = records_per_chunk
        self._finished = False
        self._closed = False

    def __next__(self) -> npt.NDArray[np.void]:
        if self._closed:
            raise ValueError("I/O operation on closed reader")
        reading = self._reading
        while not self._finished and not reading.end:
            chunk = reading.read(self._records_per_chunk)
            if len(chunk):
                return chunk
        if not self._finished:
            self._finished = True
            try:
                reading.finish(stacklevel=3)
            finally:
                reading.close()
        raise StopIteration

    @property
    def position(self) -> int:
        """Bytes of the source read so far (of the compressed file, for a compressed file by name)."""
        return self._reading.position

    def close(self) -> None:
        self._closed = True
        self._reading.close()

    def __enter__(self) -> Self:
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()


def iter_read(
    source: Source,
    records_per_chunk: int = DEFAULT_CHUNK,
    *,
    layout: Layout = "lines",
    on_bad_lines: BadLines = "error",
    tags_as_reals: bool = False,
    compression: Compression = "infer",
    skip_lines: int = 0,
    threads: int | None = None,
    strict: bool | None = None,
) -> RecordChunks:
    """The records of a data file, as arrays of at most records_per_chunk records.

    The same sources and rules as read. Memory stays bounded however large the file. The source is
    opened at once (so a file that cannot be opened raises here); a read error or a DataError is
    raised from the iteration, after the records read before it. The iterator is a context manager:
    ``with brelvan.iter_read(...) as chunks:`` closes the source however the block ends.
    """
    _check_chunk(records_per_chunk)
    options = read_options(
        layout=layout,
        on_bad_lines=on_bad_lines,
        tags_as_reals=tags_as_reals,
        compression=compression,
        skip_lines=skip_lines,
        threads=threads,
        strict=strict,
        stacklevel=3,
    )
    return RecordChunks(Reading(source, options), records_per_chunk)


def _check_chunk(records_per_chunk: object) -> None:
    if not isinstance(records_per_chunk, int) or isinstance(records_per_chunk, bool):
        raise TypeError(f"records_per_chunk must be an int, not {type(records_per_chunk).__name__}")
    if records_per_chunk < 1:
        raise ValueError(f"records_per_chunk must be at least 1, not {records_per_chunk}")


def read_frame(
    source: Source,
    *,
    hours_per_record: float | str | None = None,
    start: "dt.datetime | str | None" = None,
    tz: "str | dt.tzinfo | None" = None,
    tags: Tags = "records",
    layout: Layout = "lines",
    on_bad_lines: BadLines = "error",
    tags_as_reals: bool = False,
    compression: Compression = "infer",
    skip_lines: int = 0,
    threads: int | None = None,
    strict: bool | None = None,
) -> "pd.DataFrame":
    """The records of a data file as a pandas DataFrame with the nine fields as columns.

    The same sources and rules as read. Needs pandas (``pip install 'brelvan[pandas]'``).

    With hours_per_record and start (or tags="unix"), the frame is indexed by each record's time,
    tz-aware when tz names a zone or start has an offset, and has a ``power`` column: time as
    brelvan.periods places it (the tags and the step; a gap leaves its times out; where tags stop
    telling time, a TimingWarning). hours_per_record: 0.25, "15min", "900s"; tags: "records",
    "seconds" or "unix".
    """
    pd = _extras.pandas("read_frame")
    records = _read_whole(
        source,
        read_options(
            layout=layout,
            on_bad_lines=on_bad_lines,
            tags_as_reals=tags_as_reals,
            compression=compression,
            skip_lines=skip_lines,
            threads=threads,
            strict=strict,
            stacklevel=3,
        ),
    )
    frame = fields_frame(records)
    if hours_per_record is None and start is None and tz is None and tags == "records":
        return frame
    clock = Clock(hours_per_record=hours_per_record, start=start, tz=tz, tags=tags)
    times = pd.to_datetime(clock.seconds(records["tag"]), unit="s", utc=True)
    times = times.tz_convert(clock.zone) if clock.zone is not None else times.tz_localize(None)
    frame.index = pd.DatetimeIndex(times, name="time")
    frame["power"] = power(records)
    return frame


def fields_frame(records: npt.NDArray[np.void]) -> "pd.DataFrame":
    """The records as a pandas DataFrame of the nine fields, each column a view of the records,
    which nothing else holds: no copy."""
    import pandas as pd

    return pd.DataFrame({name: records[name] for name in RECORD_DTYPE.names or ()}, copy=False)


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
    coverage; rated_power (watts, or "800kW") adds the capacity factors. new_source() says that the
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
    ) -> None:
        self.hours_per_record = None if hours_per_record is None else hours_of(hours_per_record)
        self.rated_power = None if rated_power is None else watts_of(rated_power)
        timed = start is not None or tz is not None or tags != "records"
        if self.hours_per_record is None and (timed or rated_power is not None):
            raise ValueError("start, tz, tags and rated_power need hours_per_record: the time of one record")
        self._clock = (
            Clock(hours_per_record=hours_per_record, start=start, tz=tz, tags=tags) if timed else None
        )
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

    def update(self, records: SupportsFields) -> Self:
        """Adds records after those already summarised; returns the summary. Safe to call from
        several threads: each call's records are added together, in the order the calls get in."""
        records = as_records(records)
        with self._lock:
            self._place(records["tag"])
            self._native.update(records)
        return self

    def _add_powers(self, tags: npt.NDArray[np.int32], powers: npt.NDArray[np.float64]) -> None:
        """Adds records given the tag and the power of each, as the reading threads work them out."""
        with self._lock:
            self._place(tags)
            self._native.update_powers(tags, powers)

    def _place(self, tags: npt.NDArray[np.integer]) -> None:
        """Places the next records in time, when the summary has a clock."""
        if self._clock is not None and len(tags):
            slots = self._clock.slots(tags)
            self._clock.seconds_at(slots[[0, -1]])  # within the years a calendar places
            first = self._slots[0] if self._slots is not None else int(slots[0])
            self._slots = (first, int(slots[-1]))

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
        return self.energy / (self.rated_power * (self.expected * self.hours_per_record))

    @property
    def capacity_factor_recorded(self) -> float | None:
        """energy / (rated_power x the hours recorded), given a rated power; NaN for no records."""
        if self.rated_power is None or self.energy is None or self.hours is None:
            return None
        return self.energy / (self.rated_power * self.hours) if self.records else math.nan

    def __repr__(self) -> str:
        return (
            f"Summary(records={self.records}, average={self.average!r}, tags={self.tags}, "
            f"lowest={self.lowest}, highest={self.highest}, energy={self.energy!r})"
        )


def summarize(
    sources: Source | Sequence[Source],
    *,
    hours_per_record: float | str | None = None,
    start: "dt.datetime | str | None" = None,
    tz: "str | dt.tzinfo | None" = None,
    tags: Tags = "records",
    rated_power: float | str | None = None,
    layout: Layout = "lines",
    on_bad_lines: BadLines = "error",
    tags_as_reals: bool = False,
    compression: Compression = "infer",
    skip_lines: int = 0,
    threads: int | None = None,
    progress: Any = None,
    strict: bool | None = None,
) -> Summary:
    """A Summary of a data file's records, or of a list of files read in order as one series, in
    one streaming pass each that keeps no records.

    The same sources and rules as read. progress, if given, is called now and then with the bytes
    of the source read so far (of the compressed file, for a compressed file by name, so that they
    compare with its size). hours_per_record, start, tz, tags and rated_power: as Summary takes
    them; with a start (or tags="unix") the records are placed in time, which reads them in chunks.
    """
    summary = Summary(
        hours_per_record=hours_per_record, start=start, tz=tz, tags=tags, rated_power=rated_power
    )
    options = read_options(
        layout=layout,
        on_bad_lines=on_bad_lines,
        tags_as_reals=tags_as_reals,
        compression=compression,
        skip_lines=skip_lines,
        threads=threads,
        strict=strict,
        stacklevel=3,
    )
    for source in each_source(sources):
        summary.new_source()
        with Reading(source, options) as reading:
            while not reading.end:
                if summary.timed:
                    summary._add_powers(*reading.read_powers(POWERS_STEP))
                else:
                    with summary._lock:
                        reading.summarize(summary._native, _SUMMARY_STEP)
                if progress is not None:
                    progress(reading.position)
            reading.finish(stacklevel=3)
    return summary
