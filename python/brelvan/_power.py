"""The power of records and their average, by the core's formula and in-order sum."""

from typing import Any, Final, Protocol, TypeGuard

import numpy as np
import numpy.typing as npt

from . import _native
from ._tables import Fields, carries_columns, table_power

#: One record: five factors and three efficiencies in percent (float64), and
#: a tag (int32), in file order, laid out as the core's record.
RECORD_DTYPE: Final[np.dtype[np.void]] = _native.RECORD_DTYPE

# What power depends on: every field but the tag.
_POWER_FIELDS: Final = RECORD_DTYPE.names[:8] if RECORD_DTYPE.names else ()


class SupportsFields(Protocol):
    """Records by field name: a structured or record array, a pandas DataFrame, a dict of columns."""

    def __getitem__(self, key: str, /) -> Any: ...


def power(records: SupportsFields, *, fields: "Fields | None" = None) -> npt.NDArray[np.float64]:
    """The power of each record in watts, of the records' shape. With fields, records is a table
    (a pandas or polars DataFrame, a pyarrow Table) whose rows are the records, and fields maps
    each of the eight power fields to a column or a number: {"factor1": 999.7, "factor3": "flow",
    ...}; the power is the same formula over those values."""
    if fields is not None or carries_columns(records):
        return table_power(records, fields)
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


def as_records(records: SupportsFields) -> npt.NDArray[np.void]:
    """records as a one-dimensional C-contiguous array of RECORD_DTYPE: themselves when they are
    one, else a copy. A tag column is needed, of whole numbers in the tag's range, as reading a file
    needs them: TypeError or ValueError naming the column otherwise."""
    if _in_record_layout(records):
        return records
    columns, _ = _power_columns(records)
    copy = np.zeros(len(columns[0]), dtype=RECORD_DTYPE)
    for name, column in zip(_POWER_FIELDS, columns, strict=True):
        copy[name] = column
    copy["tag"] = _tags_of(records, len(copy))
    return copy


_TAG_RANGE: Final = np.iinfo(np.int32)


def _tags_of(records: SupportsFields, count: int) -> npt.NDArray[np.int32]:
    """The tag column of records, checked to hold whole numbers within a 32-bit integer."""
    try:
        column = records["tag"]
    except (KeyError, ValueError, IndexError, TypeError):
        raise TypeError("records need a field or column named 'tag'") from None
    tags = np.asarray(column).reshape(-1)
    if tags.shape != (count,):
        raise ValueError(f"the 'tag' column holds {tags.size} values for {count} records")
    if tags.dtype.kind not in "iuf" or tags.dtype == np.float16:
        raise TypeError(f"the 'tag' column must hold integers, not {tags.dtype}")
    whole = np.isfinite(tags) & (tags == np.round(tags)) if tags.dtype.kind == "f" else None
    if whole is not None and not np.all(whole):
        where = int(np.flatnonzero(~whole)[0])
        value = tags[where].item()
        raise ValueError(f"the 'tag' column holds {value!r} at record {where}, not a whole number")
    outside = (tags < _TAG_RANGE.min) | (tags > _TAG_RANGE.max)
    if np.any(outside):
        where = int(np.flatnonzero(outside)[0])
        raise ValueError(
            f"the 'tag' column holds {tags[where].item()!r} at record {where}, outside the tag's range "
            f"{_TAG_RANGE.min} to {_TAG_RANGE.max}"
        )
    return tags.astype(np.int32)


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
