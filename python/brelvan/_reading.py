"""Records from a source: all at once, in chunks, as a DataFrame, or summarised as they stream by."""

import datetime as dt
import sys
from collections.abc import Iterator, Sequence
from typing import TYPE_CHECKING, Any, Final, Self, Unpack

import numpy as np
import numpy.typing as npt

from . import _extras
from ._clock import Clock, Duplicates, Tags, TimeOrderError, checked_duplicates, located
from ._gathering import gather
from ._options import ReadingOptions, ReadOptions, options_of, takes_reading_options
from ._power import RECORD_DTYPE, SupportsFields, power
from ._sources import Reading, Source
from ._summary import Summary
from ._table_files import TableChunks, TableFile
from ._tables import Fields, table_arguments, table_kind, table_timing

if TYPE_CHECKING:
    import pandas as pd  # type: ignore[import-untyped, unused-ignore]

# Records per chunk of iter_read by default: two chunks (the one the loop
# holds and the one being read) take about 36 MiB.
DEFAULT_CHUNK: Final = 250_000


@takes_reading_options
def read(source: Source, **options: Unpack[ReadingOptions]) -> npt.NDArray[np.void]:
    """The records of a data file, in file order, as an array of RECORD_DTYPE: nine values a record,
    one record a line by default.

    source is a file name (str, bytes or path-like) or a binary file object (an ``open(..., "rb")``
    file, ``gzip.open(...)``, ``sys.stdin.buffer``, ``io.BytesIO``). A file that cannot be opened
    raises OSError (FileNotFoundError, ...); a read error, or compressed data that is damaged or cut
    short (checked to its end), ReadError.
    """
    return _read_whole(source, options_of(options, function="read", stacklevel=2))


def _read_whole(source: Source, options: ReadOptions) -> npt.NDArray[np.void]:
    """Every record of the source, for read and read_frame, whose caller any warning points at."""
    with Reading(source, options) as reading:
        records = reading.read(sys.maxsize)
        reading.finish(stacklevel=4)
    return records


def _read_whole_with_lines(
    source: Source, options: ReadOptions
) -> tuple[npt.NDArray[np.void], npt.NDArray[np.uint64], str]:
    """Every record of the source, the line of each (none as a stream) and the source's name, for
    read_frame, whose caller any warning points at."""
    with Reading(source, options) as reading:
        records, lines = reading.read_with_lines(sys.maxsize)
        reading.finish(stacklevel=4)
    return records, lines, reading.name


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


@takes_reading_options
def iter_read(
    source: "Source | TableFile",
    records_per_chunk: int = DEFAULT_CHUNK,
    **options: Unpack[ReadingOptions],
) -> RecordChunks | TableChunks:
    """The records of a data file, as arrays of at most records_per_chunk records.

    The same sources and rules as read. Memory stays bounded however large the file. The source is
    opened at once (so a file that cannot be opened raises here); a read error or a DataError is
    raised from the iteration, after the records read before it. The iterator is a context manager:
    ``with brelvan.iter_read(...) as chunks:`` closes the source however the block ends. A
    TableFile (read_table's) gives its rows as records, a block at a time, the tag each row's Unix
    time; it takes no reading option.
    """
    _check_chunk(records_per_chunk)
    if isinstance(source, TableFile):
        table_timing("records", options)
        return TableChunks(source)
    return RecordChunks(
        Reading(source, options_of(options, function="iter_read", stacklevel=2)), records_per_chunk
    )


def _check_chunk(records_per_chunk: object) -> None:
    if not isinstance(records_per_chunk, int) or isinstance(records_per_chunk, bool):
        raise TypeError(f"records_per_chunk must be an int, not {type(records_per_chunk).__name__}")
    if records_per_chunk < 1:
        raise ValueError(f"records_per_chunk must be at least 1, not {records_per_chunk}")


@takes_reading_options
def read_frame(
    source: Source,
    *,
    hours_per_record: float | str | None = None,
    start: "dt.datetime | str | None" = None,
    tz: "str | dt.tzinfo | None" = None,
    tags: Tags = "records",
    duplicates: Duplicates = "error",
    **options: Unpack[ReadingOptions],
) -> "pd.DataFrame":
    """The records of a data file as a pandas DataFrame with the nine fields as columns.

    The same sources and rules as read. Needs pandas (``pip install 'brelvan[pandas]'``).

    With hours_per_record and start (or tags="unix"), the frame is indexed by each record's time,
    tz-aware when tz names a zone or start has an offset, and has a ``power`` column: time as
    brelvan.periods places it (the tags and the step; a gap leaves its times out; where tags stop
    telling time, a TimingWarning). hours_per_record: 0.25, "15min", "900s"; tags: "records",
    "seconds" or "unix"; with tags as times, records of one time follow duplicates: "error" (a
    DataError naming both lines), "first" (the later ones left out of the frame) or "keep".
    """
    pd = _extras.pandas("read_frame")
    timed = hours_per_record is not None or start is not None or tz is not None or tags != "records"
    clock = None
    if timed:
        clock = Clock(hours_per_record=hours_per_record, start=start, tz=tz, tags=tags, duplicates=duplicates)
    else:
        checked_duplicates(duplicates, tags)
    chosen = options_of(options, function="read_frame", stacklevel=2)
    if clock is None or not clock.absolute:
        records = _read_whole(source, chosen)
        placement = None if clock is None else clock.place(records["tag"])
    else:
        records, lines, name = _read_whole_with_lines(source, chosen)
        try:
            placement = clock.place(records["tag"], lines if len(lines) else None)
        except TimeOrderError as error:
            raise located(error, name) from None
    if placement is not None and placement.kept is not None:
        records = records[placement.kept]
    frame = fields_frame(records)
    if clock is None or placement is None:
        return frame
    times = pd.to_datetime(clock.seconds_placed(placement.slots), unit="s", utc=True)
    times = times.tz_convert(clock.zone) if clock.zone is not None else times.tz_localize(None)
    frame.index = pd.DatetimeIndex(times, name="time")
    frame["power"] = power(records)
    return frame


def fields_frame(records: npt.NDArray[np.void]) -> "pd.DataFrame":
    """The records as a pandas DataFrame of the nine fields, each column a view of the records,
    which nothing else holds: no copy."""
    import pandas as pd

    return pd.DataFrame({name: records[name] for name in RECORD_DTYPE.names or ()}, copy=False)


class SummarizeOptions(ReadingOptions, total=False):
    """The keyword arguments of summarize besides its sources and progress: the reading options,
    and how its records are placed in time (as Summary takes them)."""

    hours_per_record: float | str | None
    start: "dt.datetime | str | None"
    tz: "str | dt.tzinfo | None"
    tags: Tags
    rated_power: float | str | None
    duplicates: Duplicates


@takes_reading_options
def summarize(
    sources: "Source | Sequence[Source] | TableFile | SupportsFields",
    *,
    hours_per_record: float | str | None = None,
    start: "dt.datetime | str | None" = None,
    tz: "str | dt.tzinfo | None" = None,
    tags: Tags = "records",
    rated_power: float | str | None = None,
    duplicates: Duplicates = "error",
    progress: Any = None,
    time: str | None = None,
    fields: Fields | None = None,
    **options: Unpack[ReadingOptions],
) -> Summary:
    """A Summary of a data file's records, or of a list of files read in order as one series, in
    one streaming pass each that keeps no records; or of a table's rows (a pandas or polars
    DataFrame, a pyarrow Table), with fields (each power field's column or number) and, to place
    them in time, time (the column of their times: timestamps with a zone, or Unix seconds).

    The same sources and rules as read. progress, if given, is called now and then with the bytes
    of the source read so far (of the compressed file, for a compressed file by name, so that they
    compare with its size). hours_per_record, start, tz, tags, rated_power and duplicates: as
    Summary takes them; with a start (or tags="unix") the records are placed in time, which reads
    them in chunks.
    """
    chosen = options_of(options, function="summarize", stacklevel=2)
    table = table_kind(sources) is not None or time is not None or fields is not None
    if table:
        table_timing(tags, options)
        time, fields = table_arguments(sources, time, fields)
        tags = "unix" if time is not None else "records"
    summary = Summary(
        hours_per_record=hours_per_record,
        start=start,
        tz=tz,
        tags=tags,
        rated_power=rated_power,
        duplicates=duplicates,
    )
    if table:
        return summary.update(sources, time=time, fields=fields)  # type: ignore[arg-type]
    gather(sources, summary, chosen, progress=progress, stacklevel=3)
    return summary
