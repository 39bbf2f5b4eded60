"""Records from a table of the user's (a pandas or polars DataFrame, a pyarrow Table): each of the
eight power fields a column or a constant, and the time a column of timestamps or Unix seconds.
The power is the core's formula over those values, to the bit what the same records give when
written in the job's format; a float64 column is read where it lies, never copied."""

from collections.abc import Callable, Iterator, Mapping
from typing import Any, Final, Literal

import numpy as np
import numpy.typing as npt

from . import _native
from ._clock import TimeOrderError, located

type TableKind = Literal["pandas", "polars", "pyarrow"]
#: Each of the eight power fields by name: a column of the table, or a constant.
type Fields = Mapping[str, str | float]

POWER_FIELDS: Final = _native.RECORD_DTYPE.names[:8] if _native.RECORD_DTYPE.names else ()
_TABLES: Final = {
    ("pandas", "DataFrame"): "pandas",
    ("polars", "DataFrame"): "polars",
    ("pyarrow", "Table"): "pyarrow",
    ("pyarrow", "RecordBatch"): "pyarrow",
    ("brelvan", "TableFile"): "pyarrow",  # read_table's: record batches, read as they are needed
}


def table_kind(table: object) -> TableKind | None:
    """Which library's table this is, told by its type alone (none of them is imported)."""
    kind = type(table)
    found = _TABLES.get((kind.__module__.split(".")[0], kind.__name__))
    return found  # type: ignore[return-value]


def kind_of(table: object) -> TableKind:
    """Which library's table this is; TypeError for anything else."""
    kind = table_kind(table)
    if kind is None:
        raise TypeError(
            "time= and fields= take a pandas or polars DataFrame or a pyarrow Table, "
            f"not {type(table).__name__}"
        )
    return kind


def checked_fields(fields: object) -> dict[str, str | float]:
    """fields, checked: a mapping of each of the eight power fields to a column name or a real."""
    if not isinstance(fields, Mapping):
        raise TypeError(
            f"fields must map each of {', '.join(POWER_FIELDS)} to a column or a number, "
            f"not {type(fields).__name__}"
        )
    unknown = [name for name in fields if name not in POWER_FIELDS]
    if unknown:
        raise ValueError(f"fields names {unknown[0]!r}, which is none of {', '.join(POWER_FIELDS)}")
    missing = [name for name in POWER_FIELDS if name not in fields]
    if missing:
        raise ValueError(f"fields gives no column or number for {', '.join(missing)}")
    checked: dict[str, str | float] = {}
    for name in POWER_FIELDS:
        value = fields[name]
        if isinstance(value, str):
            checked[name] = value
        elif isinstance(value, (int, float, np.integer, np.floating)) and not isinstance(value, bool):
            checked[name] = float(value)
        else:
            raise TypeError(f"fields[{name!r}] must be a column name or a number, not {type(value).__name__}")
    return checked


def pieces(table: Any, kind: TableKind) -> Iterator[Any]:
    """The table in the pieces it is stored in, in order: a pyarrow Table's record batches (whose
    columns are then read in place), any other table whole."""
    if kind == "pyarrow" and hasattr(table, "to_batches"):
        yield from table.to_batches()
    else:
        yield table


def carries_columns(table: object) -> bool:
    """Whether table says itself which columns its records are in (a read_table's)."""
    return table_kind(table) is not None and getattr(table, "fields", None) is not None


def table_arguments(
    table: object, time: str | None, fields: Fields | None
) -> tuple[str | None, Fields | None]:
    """The time column and fields a table is read by: those given, else those it carries (a
    read_table's)."""
    return (
        time if time is not None else getattr(table, "time", None),
        fields if fields is not None else getattr(table, "fields", None),
    )


def table_timing(tags: object, options: Mapping[str, object]) -> None:
    """Checks what summarize or periods of a table were given besides: a table's time is its time
    column (no tags=), and it is read by no reading option."""
    if tags != "records":
        raise ValueError("a table's times are its time column, time=: give no tags")
    if options:
        raise ValueError(f"a table is not read from a file: {next(iter(options))}= is for files")


def table_power(table: object, fields: Fields | None) -> npt.NDArray[np.float64]:
    """Each row's power, for brelvan.power(table, fields=...)."""
    kind = kind_of(table)
    _, fields = table_arguments(table, None, fields)
    chosen = checked_fields(fields)
    parts = [power_of(piece, kind, chosen) for piece in pieces(table, kind)]
    return parts[0] if len(parts) == 1 else np.concatenate(parts or [np.zeros(0)])


def table_rows(
    table: Any, kind: TableKind, fields: dict[str, str | float], time: str | None
) -> Iterator[tuple[npt.NDArray[np.float64], npt.NDArray[np.int64] | None, npt.NDArray[np.uint64] | None]]:
    """Each piece of a table as its rows' powers, Unix seconds (given time) and lines (a file's),
    in order."""
    lined = table.batches() if hasattr(table, "batches") else ((piece, None) for piece in pieces(table, kind))
    for piece, first_line in lined:
        powers = power_of(piece, kind, fields)
        seconds = None if time is None else unix_seconds(piece, kind, time)
        lines = None
        if first_line is not None:
            lines = np.arange(first_line, first_line + len(powers), dtype=np.uint64)
        yield powers, seconds, lines


type AddRows = Callable[
    [npt.NDArray[np.float64], npt.NDArray[np.int64] | None, npt.NDArray[np.uint64] | None], object
]


def add_table(
    add_rows: AddRows, table: Any, kind: TableKind, fields: dict[str, str | float], time: str | None
) -> None:
    """Adds a table's pieces in order by add_rows (a Summary's or a Periods'): each row's power,
    Unix time (given time) and line (a file's); an error of time order raised as a DataError at
    the file's line."""
    try:
        for powers, seconds, lines in table_rows(table, kind, fields, time):
            add_rows(powers, seconds, lines)
    except TimeOrderError as error:
        raise located(error, getattr(table, "path", "")) from None


def rows(piece: Any, kind: TableKind) -> int:
    return int(piece.num_rows) if kind == "pyarrow" else len(piece)


def power_of(piece: Any, kind: TableKind, fields: dict[str, str | float]) -> npt.NDArray[np.float64]:
    """Each row's power by the core's formula, from its columns and constants in field order."""
    count = rows(piece, kind)
    columns = [
        np.full(count, value) if isinstance(value, float) else number_column(piece, kind, value, field)
        for field, value in fields.items()
    ]
    return _native.power(columns)


def number_column(piece: Any, kind: TableKind, name: str, role: str) -> npt.NDArray[np.float64]:
    """A column as float64 values: itself when it is float64 already. A column that is missing,
    holds a missing value or is not of numbers is a ValueError naming it."""
    values = _values(piece, kind, name)
    if values.dtype.kind not in "iuf":
        raise ValueError(f"column {name!r} ({role}) holds {values.dtype}, not numbers")
    return values.astype(np.float64, copy=False)


def _values(piece: Any, kind: TableKind, name: str) -> npt.NDArray[Any]:
    """A column's values as numpy holds them, its missing values refused."""
    if name not in _column_names(piece, kind):
        raise ValueError(f"the table has no column {name!r}")
    missing: Any = None  # where values are missing, when some are
    if kind == "pandas":
        column = piece[name]
        if column.hasnans:
            missing = column.isna().to_numpy()
        values = column.to_numpy()
    elif kind == "polars":
        column = piece.get_column(name)
        if column.null_count():
            missing = column.is_null().to_numpy()
        values = column.to_numpy()
    else:
        column = piece.column(name)
        if column.null_count:
            missing = column.is_null().to_numpy(zero_copy_only=False)
        values = column.to_numpy(zero_copy_only=False)
    if missing is not None:
        row = int(np.flatnonzero(missing)[0])
        raise ValueError(f"column {name!r} has no value at row {row}")
    return np.asarray(values)


def _column_names(piece: Any, kind: TableKind) -> list[str]:
    return list(piece.columns) if kind != "pyarrow" else list(piece.schema.names)


def unix_seconds(piece: Any, kind: TableKind, name: str) -> npt.NDArray[np.int64]:
    """A time column as Unix seconds (floored): timestamps with a zone or an offset, or numbers of
    seconds. Timestamps without a zone are a ValueError: the zone cannot be guessed."""
    values = _values(piece, kind, name)
    if kind == "pandas" and getattr(piece[name].dtype, "tz", None) is not None:
        values = np.asarray(piece[name].dt.tz_convert(None).to_numpy())  # UTC, the zone dropped
    if values.dtype.kind in "iu":
        return values.astype(np.int64, copy=False)
    if values.dtype.kind == "f":
        if not np.all(np.isfinite(values)):
            raise ValueError(f"the time column {name!r} holds a value that is not finite")
        floored: npt.NDArray[np.int64] = np.floor(values).astype(np.int64)
        return floored
    if values.dtype.kind == "M":
        if not _zoned(piece, kind, name):
            raise ValueError(
                f"the time column {name!r} holds times without a zone: give times with their zone or "
                "offset (UTC, say), or Unix seconds"
            )
        # numpy holds zoned times as UTC; whole seconds, floored (before 1970 too)
        unit, count = np.datetime_data(values.dtype)
        per_second = {"s": 1, "ms": 1_000, "us": 1_000_000, "ns": 1_000_000_000}.get(unit)
        if per_second is None or count != 1:
            return values.astype("datetime64[s]").astype(np.int64)
        ticks = values.view(np.int64)
        return ticks if per_second == 1 else ticks // per_second
    if values.dtype.kind == "O" and len(values) and hasattr(values[0], "utcoffset"):
        return _seconds_of_objects(values, name)
    raise ValueError(f"the time column {name!r} holds {values.dtype}, not times or Unix seconds")


def _zoned(piece: Any, kind: TableKind, name: str) -> bool:
    """Whether a column of timestamps carries a zone (so that numpy's values are UTC)."""
    if kind == "pandas":
        return getattr(piece[name].dtype, "tz", None) is not None
    if kind == "polars":
        return getattr(piece.get_column(name).dtype, "time_zone", None) is not None
    return getattr(piece.schema.field(name).type, "tz", None) is not None


def _seconds_of_objects(values: npt.NDArray[Any], name: str) -> npt.NDArray[np.int64]:
    """datetime objects (a pandas column of mixed offsets, say) as Unix seconds, each by its own
    offset; one without an offset is a ValueError."""
    seconds = np.empty(len(values), dtype=np.int64)
    for row, moment in enumerate(values.tolist()):
        if getattr(moment, "utcoffset", lambda: None)() is None:
            raise ValueError(f"the time column {name!r} holds a time without a zone at row {row}")
        seconds[row] = int(np.floor(moment.timestamp()))
    return seconds
