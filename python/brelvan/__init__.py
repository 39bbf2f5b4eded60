"""Hydro power data for Python: the records of a data file and the power of each.

The records are read by the same C++ core as the ``Brelvan`` module's, with
the same rules, and power is computed by the same formula, bit for bit::

    import brelvan

    records = brelvan.read("hydro_input.txt")  # a numpy structured array
    watts = brelvan.power(records)  # float64, one value per record
    print(brelvan.average(records))  # what Brelvan.main_func logs

Nothing here writes to the log or to standard error: problems are raised as
exceptions, and content that was ignored is reported as an
``IgnoredDataWarning``.
"""

import errno
import os
import sys
import warnings
from collections.abc import Iterator
from importlib.metadata import version
from typing import Any, Final, Protocol, TypeGuard

import numpy as np
import numpy.typing as npt

from . import _native

__all__ = ["RECORD_DTYPE", "IgnoredDataWarning", "average", "iter_read", "power", "read"]
__version__: Final[str] = version("brelvan")

#: One record: five factors and three efficiencies in percent (float64), and
#: a tag (int32), in file order, laid out as the core's record.
RECORD_DTYPE: Final[np.dtype[np.void]] = _native.RECORD_DTYPE

# What power depends on: every field but the tag.
_POWER_FIELDS: Final = RECORD_DTYPE.names[:8] if RECORD_DTYPE.names else ()

type PathArg = str | bytes | os.PathLike[str] | os.PathLike[bytes]


class SupportsFields(Protocol):
    """Records by field name: a structured or record array, a pandas DataFrame, a dict of columns."""

    def __getitem__(self, key: str, /) -> Any: ...


class IgnoredDataWarning(UserWarning):
    """Reading stopped at an incomplete or malformed record before the end of the file's content."""


def read(path: PathArg) -> npt.NDArray[np.void]:
    """The records of the data file at path, in file order, as an array of RECORD_DTYPE.

    Reading stops at the first incomplete or malformed record, with an
    IgnoredDataWarning; the records before it are returned. A file that
    cannot be opened or read raises OSError, a name holding a NUL byte
    ValueError.
    """
    reader = _open(path)
    records = reader.read(sys.maxsize)
    _finish(reader, path, stacklevel=3)
    return records


def iter_read(path: PathArg, records_per_chunk: int = 1_000_000) -> Iterator[npt.NDArray[np.void]]:
    """The records of the data file at path, as arrays of at most records_per_chunk records.

    Memory stays bounded however large the file. The file is opened at once
    (so a file that cannot be opened raises here); a read error raises
    OSError from the iteration, after the records read before it.
    """
    if records_per_chunk < 1:
        raise ValueError(f"records_per_chunk must be at least 1, not {records_per_chunk}")
    return (chunk for chunk, _ in _chunks_with_position(path, records_per_chunk, stacklevel=4))


def power(records: SupportsFields) -> npt.NDArray[np.float64]:
    """The power of each record in watts, of the records' shape."""
    if _in_record_layout(records):
        return _native.record_power(records)
    columns, shape = _power_columns(records)
    return _native.power(columns).reshape(shape)


def average(records: SupportsFields) -> float:
    """The average power of the records in watts, summed in order from +0.0; NaN for none."""
    if _in_record_layout(records):
        return _native.record_average(records)
    columns, _ = _power_columns(records)
    return _native.average(columns)


def _open(path: PathArg) -> _native.RecordReader:
    name = os.fsencode(path)
    if b"\0" in name:
        raise ValueError("embedded null byte")
    reader = _native.RecordReader()
    error = reader.open(name)
    if error:
        raise OSError(error, os.strerror(error), os.fspath(path))
    return reader


def _chunks_with_position(
    path: PathArg, records_per_chunk: int, stacklevel: int = 3
) -> Iterator[tuple[npt.NDArray[np.void], int]]:
    """Opens path at once; then its records in chunks, each with the bytes of the file read so far."""
    reader = _open(path)

    def chunks() -> Iterator[tuple[npt.NDArray[np.void], int]]:
        while not reader.end:
            chunk = reader.read(records_per_chunk)
            if len(chunk):
                yield chunk, reader.position
        _finish(reader, path, stacklevel)

    return chunks()


def _finish(reader: _native.RecordReader, path: PathArg, stacklevel: int) -> None:
    """Raises for a read error and warns for ignored content, once reading has ended.

    stacklevel counts from this function to the user's code that asked for the records.
    """
    if reader.end == "read error":
        raise OSError(errno.EIO, "could not read the file to its end", os.fspath(path))
    if reader.end == "malformed":
        message = (
            f"{os.fsdecode(path)}: read {reader.records_read} records, then stopped at byte offset "
            f"{reader.stop_offset}, where an incomplete or malformed record begins; the rest was ignored"
        )
        warnings.warn(IgnoredDataWarning(message), stacklevel=stacklevel)


def _in_record_layout(records: object) -> TypeGuard[npt.NDArray[np.void]]:
    """Whether records are laid out as the core's records, so that they can be read in place."""
    return (
        isinstance(records, np.ndarray)
        and records.dtype == RECORD_DTYPE
        and records.ndim == 1
        and records.flags.c_contiguous
    )


def _power_columns(records: SupportsFields) -> tuple[list[npt.NDArray[np.float64]], tuple[int, ...]]:
    """The eight power fields of records as flat float64 columns, and the records' shape."""
    columns = []
    for name in _POWER_FIELDS:
        try:
            field = records[name]
        except (KeyError, ValueError, IndexError, TypeError) as error:
            raise TypeError(f"records need a field or column named {name!r}") from error
        columns.append(np.asarray(field, dtype=np.float64))
    shape = columns[0].shape
    if any(column.shape != shape for column in columns):
        raise ValueError("the record fields differ in shape")
    return [column.reshape(-1) for column in columns], shape
