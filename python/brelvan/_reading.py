"""Records from a source: all at once, in chunks, as a DataFrame, or summarised as they stream by."""

import math
import sys
from collections.abc import Iterator
from typing import TYPE_CHECKING, Any, Final, NamedTuple, Self

import numpy as np
import numpy.typing as npt

from . import _native
from ._power import RECORD_DTYPE, SupportsFields, as_records
from ._sources import Compression, Reading, Source

if TYPE_CHECKING:
    import pandas as pd  # type: ignore[import-untyped, unused-ignore]

# Records per chunk of iter_read by default: two chunks (the one the loop
# holds and the one being read) take about 36 MiB.
DEFAULT_CHUNK: Final = 250_000

# Records summarised per step of the native reader, between which the
# progress callback runs.
_SUMMARY_STEP: Final = 1 << 20


def read(
    source: Source, *, strict: bool = False, compression: Compression = "infer", skip_lines: int = 0
) -> npt.NDArray[np.void]:
    """The records of a data file, in file order, as an array of RECORD_DTYPE.

    source is a file name (str, bytes or path-like) or a binary file object (an ``open(..., "rb")``
    file, ``gzip.open(...)``, ``sys.stdin.buffer``, ``io.BytesIO``). compression: "infer" (from a
    name's suffix: .gz, .bz2, .xz), "gzip", "bz2", "xz" or None. skip_lines: lines to skip first, such
    as a header.

    By default the file is read as ``Brelvan.main_func`` reads it: nine values per record, whatever
    the line breaks, until the first incomplete or malformed record, which gives an
    IgnoredDataWarning (with its line and the likely cause). With strict=True every line that is not
    blank must hold exactly nine values, each read whole; anything else raises DataError naming the
    line and column.

    A file that cannot be opened raises OSError (FileNotFoundError, ...), a read error OSError (EIO).
    """
    with Reading(source, strict=strict, compression=compression, skip_lines=skip_lines) as reading:
        records = reading.reader.read(sys.maxsize)
        reading.finish(stacklevel=3)
    return records


def iter_read(
    source: Source,
    records_per_chunk: int = DEFAULT_CHUNK,
    *,
    strict: bool = False,
    compression: Compression = "infer",
    skip_lines: int = 0,
) -> Iterator[npt.NDArray[np.void]]:
    """The records of a data file, as arrays of at most records_per_chunk records.

    The same sources and rules as read. Memory stays bounded however large the file. The source is
    opened at once (so a file that cannot be opened raises here); a read error or, reading strictly,
    a DataError is raised from the iteration, after the records read before it.
    """
    _check_chunk(records_per_chunk)
    reading = Reading(source, strict=strict, compression=compression, skip_lines=skip_lines)
    return _chunks(reading, records_per_chunk)


def _check_chunk(records_per_chunk: object) -> None:
    if not isinstance(records_per_chunk, int) or isinstance(records_per_chunk, bool):
        raise TypeError(f"records_per_chunk must be an int, not {type(records_per_chunk).__name__}")
    if records_per_chunk < 1:
        raise ValueError(f"records_per_chunk must be at least 1, not {records_per_chunk}")


def _chunks(reading: Reading, records_per_chunk: int) -> Iterator[npt.NDArray[np.void]]:
    with reading:
        while not reading.reader.end:
            chunk = reading.reader.read(records_per_chunk)
            if len(chunk):
                yield chunk
        reading.finish(stacklevel=3)


def read_frame(
    source: Source, *, strict: bool = False, compression: Compression = "infer", skip_lines: int = 0
) -> "pd.DataFrame":
    """The records of a data file as a pandas DataFrame with the nine fields as columns.

    The same sources and rules as read. Needs pandas (``pip install 'brelvan[pandas]'``).
    """
    try:
        import pandas as pd
    except ImportError as error:
        raise ImportError("read_frame needs pandas: pip install 'brelvan[pandas]'") from error
    records = read(source, strict=strict, compression=compression, skip_lines=skip_lines)
    names = RECORD_DTYPE.names or ()
    # Columns as views of the records, which nothing else holds: no copy.
    return pd.DataFrame({name: records[name] for name in names}, copy=False)


class Extreme(NamedTuple):
    """A lowest or highest power: its value in watts, the record's place (from 0) and its tag."""

    power: float
    record: int
    tag: int


class Summary:
    """What records come to, gathered as they stream by, in memory that does not grow.

    ``Summary()`` is empty; ``update(records)`` adds records in order (an array, frame or dict of
    columns, as power takes), so that the chunks of iter_read give the same summary, to the bit, as
    summarize does over the whole file. ``average`` is the in-order average that
    ``Brelvan.main_func`` logs.
    """

    def __init__(self, *, hours_per_record: float | None = None) -> None:
        if hours_per_record is not None and not (
            isinstance(hours_per_record, (int, float))
            and math.isfinite(hours_per_record)
            and hours_per_record > 0
        ):
            raise ValueError(f"hours_per_record must be a positive number, not {hours_per_record!r}")
        self.hours_per_record = None if hours_per_record is None else float(hours_per_record)
        self._native = _native.Summary()

    def update(self, records: SupportsFields) -> Self:
        """Adds records after those already summarised; returns the summary."""
        self._native.update(as_records(records))
        return self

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

    def __repr__(self) -> str:
        return (
            f"Summary(records={self.records}, average={self.average!r}, tags={self.tags}, "
            f"lowest={self.lowest}, highest={self.highest}, energy={self.energy!r})"
        )


def summarize(
    source: Source,
    *,
    hours_per_record: float | None = None,
    strict: bool = False,
    compression: Compression = "infer",
    skip_lines: int = 0,
    progress: Any = None,
) -> Summary:
    """A Summary of a data file's records, in one streaming pass that keeps no records.

    The same sources and rules as read. progress, if given, is called now and then with the bytes
    of the source read so far.
    """
    summary = Summary(hours_per_record=hours_per_record)
    with Reading(source, strict=strict, compression=compression, skip_lines=skip_lines) as reading:
        while not reading.reader.end:
            reading.reader.summarize(summary._native, _SUMMARY_STEP)
            if progress is not None:
                progress(reading.reader.position)
        reading.finish(stacklevel=3)
    return summary
