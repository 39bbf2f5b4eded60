"""A logger's CSV file (a header, a time column, the measured columns in its own order) read by
pyarrow's streaming CSV reader, a block of records at a time in bounded memory: the table that
summarize, periods and power read by its columns. What does not parse is a DataError at its line,
with the likely cause."""

import os
from collections.abc import Generator, Iterator
from dataclasses import dataclass
from typing import Any, Final, Self

import numpy as np
import numpy.typing as npt

from . import _native
from ._errors import DataError
from ._tables import Fields, checked_fields, number_column, unix_seconds

_TAGS: Final = np.iinfo(np.int32)

# The bytes pyarrow reads and parses at a time. Its streaming reader holds many blocks in
# flight, so that its memory grows with the block: small blocks keep it to tens of MB whatever
# the file's size, and read as fast as large ones (docs/performance.md).
BLOCK_BYTES: Final = 2 << 20
_SEPARATORS: Final = (",", ";", "\t", "|")


def _pyarrow_csv(needed_by: str) -> tuple[Any, Any]:
    try:
        import pyarrow as pa  # type: ignore[import-untyped, unused-ignore]
        import pyarrow.csv as csv  # type: ignore[import-untyped, unused-ignore]
    except ImportError:
        raise ImportError(f"{needed_by} needs pyarrow: pip install 'brelvan[tables]'") from None
    return pa, csv


@dataclass(frozen=True)
class TableFile:
    """A CSV file read by its columns (brelvan.read_table): iterate for its record batches, read in
    order a block at a time; summarize, periods and power take it as a table, its time and fields
    with it."""

    path: str
    time: str | None
    fields: dict[str, str | float]
    sep: str
    decimal: str
    skip_lines: int
    block_bytes: int = BLOCK_BYTES

    @property
    def columns(self) -> list[str]:
        """The columns read: the time and those the fields name, each once."""
        named = [value for value in self.fields.values() if isinstance(value, str)]
        return list(dict.fromkeys([*([self.time] if self.time else []), *named]))

    def __iter__(self) -> Iterator[Any]:
        return self.to_batches()

    def to_batches(self) -> Iterator[Any]:
        """The record batches, read in order a block at a time (as a pyarrow Table's are)."""
        for batch, _ in self.batches():
            yield batch

    def batches(self, *, threads: bool = True) -> Iterator[tuple[Any, int]]:
        """Each record batch and the line of its first row, in order."""
        pa, csv = _pyarrow_csv("read_table")
        types = {name: pa.float64() for name in self.columns if name != self.time}
        if self.time is not None:
            types[self.time] = pa.timestamp("us", tz="UTC") if self._iso_times() else pa.float64()
        try:
            reader = csv.open_csv(
                self.path,
                read_options=csv.ReadOptions(
                    skip_rows=self.skip_lines, block_size=self.block_bytes, use_threads=threads
                ),
                parse_options=csv.ParseOptions(delimiter=self.sep),
                convert_options=csv.ConvertOptions(
                    column_types=types, include_columns=self.columns, decimal_point=self.decimal
                ),
            )
        except pa.ArrowInvalid as error:
            raise self._data_error(error, threads) from None
        line = self.skip_lines + 2  # past the lines skipped and the header
        while True:
            try:
                batch = reader.read_next_batch()
            except StopIteration:
                return
            except pa.ArrowInvalid as error:
                raise self._data_error(error, threads) from None
            self._check_values(batch, line)
            yield batch, line
            line += batch.num_rows

    def records(self) -> Generator[npt.NDArray[np.void]]:
        """The rows as records of the job's layout, a block at a time: the power fields from their
        columns and numbers, the tag each row's Unix time (a DataError past the tags' 32 bits, in
        2038), or without a time its row from 0."""
        row = 0
        for batch, line in self.batches():
            records = np.empty(batch.num_rows, dtype=_native.RECORD_DTYPE)
            for field, value in self.fields.items():
                records[field] = (
                    value if isinstance(value, float) else number_column(batch, "pyarrow", value, field)
                )
            if self.time is None:
                records["tag"] = np.arange(row, row + len(records))
            else:
                records["tag"] = self._tags(unix_seconds(batch, "pyarrow", self.time), line)
            row += len(records)
            yield records

    def _tags(self, seconds: npt.NDArray[np.int64], line: int) -> npt.NDArray[np.int64]:
        outside = np.flatnonzero((seconds < _TAGS.min) | (seconds > _TAGS.max))
        if len(outside):
            raise DataError(
                self.path,
                line + int(outside[0]),
                None,
                f"the time in {self.time!r} lies past January 2038, beyond what a record's tag holds: "
                "read the table by brelvan.summarize or brelvan.periods, whose times have no such bound",
            )
        return seconds

    def _check_values(self, batch: Any, line: int) -> None:
        """A DataError at the first line that lacks a value the records need."""
        for name in self.columns:
            column = batch.column(name)
            if column.null_count:
                row = int(column.is_null().to_numpy(zero_copy_only=False).argmax())
                raise DataError(self.path, line + row, None, f"no value for {name!r} (a missing value)")

    def _iso_times(self) -> bool:
        """Whether the time column holds ISO 8601 times (else numbers: Unix seconds), by the first
        record's value."""
        header, first = _first_lines(self.path, self.skip_lines)
        names = header.split(self.sep)
        if self.time not in [name.strip().strip('"') for name in names]:
            raise ValueError(f"{self.path}: the header names no column {self.time!r}: {header.strip()!r}")
        value = first.split(self.sep)[[name.strip().strip('"') for name in names].index(self.time)]
        return not _is_number(value.strip().strip('"'))

    def _data_error(self, error: Exception, threads: bool) -> Exception:
        """pyarrow's error as a DataError at its line with the likely cause; pyarrow numbers rows
        only when it reads with one thread, so such a read finds the line first."""
        text = str(error)
        if "Row #" not in text and threads:
            try:
                for _ in self.batches(threads=False):
                    pass
            except DataError as found:
                return found
        line = _row_of(text)
        reason = text.split(": ", 2)[-1] if "Row #" in text else text
        column = _column_of(text, self)
        if column is not None:
            reason = f"column {column!r}: {reason}"
        cause = _likely_cause(reason, self)
        if line is None:
            return ValueError(f"{self.path}: {reason}" + (f" ({cause})" if cause else ""))
        return DataError(self.path, line, None, reason + (f" ({cause})" if cause else ""))


class TableChunks(Iterator[npt.NDArray[np.void]]):
    """iter_read of a TableFile: its rows as records of the job's layout, a block at a time, in a
    context manager as a file's chunks are."""

    def __init__(self, table: TableFile) -> None:
        self._records = table.records()
        self._size = os.path.getsize(table.path)
        self._read = 0
        self._step = table.block_bytes
        self._closed = False

    def __next__(self) -> npt.NDArray[np.void]:
        if self._closed:
            raise ValueError("I/O operation on closed reader")
        chunk = next(self._records)
        self._read = min(self._size, self._read + self._step)
        return chunk

    @property
    def position(self) -> int:
        """About the bytes of the file read so far (a block's worth a chunk)."""
        return self._read

    def close(self) -> None:
        self._closed = True
        self._records.close()

    def __enter__(self) -> Self:
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()


def _row_of(text: str) -> int | None:
    marker = text.find("Row #")
    if marker < 0:
        return None
    digits = text[marker + 5 :].split(":", 1)[0]
    return int(digits) if digits.isdigit() else None


def _column_of(text: str, table: TableFile) -> str | None:
    """The name of the column pyarrow's error numbers ("In CSV column #3"), from the header."""
    marker = text.find("column #")
    if marker < 0:
        return None
    digits = text[marker + 8 :].split(":", 1)[0]
    header, _ = _first_lines(table.path, table.skip_lines)
    names = [name.strip().strip('"') for name in header.rstrip("\r\n").split(table.sep)]
    return names[int(digits)] if digits.isdigit() and int(digits) < len(names) else None


def _likely_cause(reason: str, table: TableFile) -> str | None:
    """The most likely cause of a value pyarrow could not read."""
    value = reason.rsplit("invalid value ", 1)[-1].strip("'") if "invalid value" in reason else ""
    if value and table.decimal == "." and _is_number(value.replace(",", ".", 1)):
        return "a decimal comma: read the file with decimal=','"
    if value and value in table.columns:
        return "the header again: files joined one after another?"
    if "Expected" in reason and "columns" in reason:
        return f"a line with more or fewer separators ({table.sep!r}) than the header"
    return None


def _is_number(text: str) -> bool:
    try:
        float(text)
    except ValueError:
        return False
    return True


def _first_lines(path: str, skip: int) -> tuple[str, str]:
    """The header and the first record's line, after skip lines (a BOM dropped)."""
    with open(path, encoding="utf-8-sig", errors="replace", newline="") as file:
        for _ in range(skip):
            file.readline()
        return file.readline(), file.readline()


def read_table(
    path: "str | os.PathLike[str]",
    *,
    fields: Fields,
    time: str | None = None,
    sep: str | None = None,
    decimal: str = ".",
    skip_lines: int = 0,
) -> TableFile:
    """A CSV file with a header read by its columns (a logger's export, say): fields maps each of
    the eight power fields to a column or a number, time names the column of the records' times
    (ISO 8601 with an offset, as the USGS writes them, or Unix seconds). sep: the separator
    (default: the header's most frequent of , ; tab |); decimal: "." or ","; skip_lines: lines
    before the header. Needs pyarrow (pip install 'brelvan[tables]'). Nothing is read until the
    table is: summarize, periods and power read it a block at a time, in bounded memory."""
    _pyarrow_csv("read_table")
    name = os.fspath(path)
    if not isinstance(name, str):
        raise TypeError(f"path must be a str or os.PathLike, not {type(path).__name__}")
    chosen = checked_fields(fields)
    if time is not None and not isinstance(time, str):
        raise TypeError(f"time must be a column name, not {type(time).__name__}")
    if decimal not in (".", ","):
        raise ValueError(f"decimal must be '.' or ',', not {decimal!r}")
    if not isinstance(skip_lines, int) or isinstance(skip_lines, bool) or skip_lines < 0:
        raise ValueError(f"skip_lines must be a whole number from 0, not {skip_lines!r}")
    header, _ = _first_lines(name, skip_lines)
    if sep is None:
        sep = max(_SEPARATORS, key=header.count)
        if not header.count(sep):
            raise ValueError(
                f"{name}: no separator ({', '.join(map(repr, _SEPARATORS))}) in the header: give sep="
            )
    elif not isinstance(sep, str) or len(sep) != 1 or sep in '\r\n"':
        raise ValueError(f"sep must be one character, not {sep!r}")
    if sep == decimal:
        raise ValueError(f"sep and decimal are both {sep!r}")
    return TableFile(name, time, chosen, sep, decimal, skip_lines)
