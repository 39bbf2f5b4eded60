"""Records as CSV rows, written by the core: every real in its shortest form that reads back to
the same bits, and each record's time, when given, in ISO 8601 with its own offset from UTC."""

import datetime as dt
import itertools

import numpy as np
import numpy.typing as npt

from . import _native
from ._calendar import offsets_at
from ._clock import _zone
from ._power import RECORD_DTYPE, SupportsFields, as_records

#: The header of csv_rows, without and with the time column.
CSV_HEADER = ",".join(["tag", *(RECORD_DTYPE.names or ())[:8], "power"]) + "\n"
TIMED_CSV_HEADER = "time," + CSV_HEADER


def csv_rows(
    records: SupportsFields, times: npt.ArrayLike | None = None, *, tz: str | dt.tzinfo | None = None
) -> bytes:
    """The records as CSV rows (UTF-8, no header: CSV_HEADER, or TIMED_CSV_HEADER with times):
    tag, the eight fields and the power, each real in its shortest form that reads back to the
    same bits.

    times, if given, are the UTC seconds of the records (whole seconds, one per record), written
    first in ISO 8601: in the zone tz (a name such as "Europe/Zurich", or a tzinfo) with each
    record's own offset, "2026-03-29T03:00:00+02:00"; without tz, as times without an offset."""
    chosen = as_records(records)
    if times is None:
        if tz is not None:
            raise ValueError("tz places times: give times with it")
        return _native.csv_rows(chosen, None, "")
    seconds = np.ascontiguousarray(times, dtype=np.int64)
    if seconds.shape != (len(chosen),):
        raise ValueError(f"times must hold one time per record: {len(chosen)}, not {seconds.shape}")
    zone = _zone(tz)
    if zone is None:
        return _native.csv_rows(chosen, seconds, "")
    offsets = offsets_at(seconds, zone)
    cuts = [0, *(np.flatnonzero(np.diff(offsets)) + 1).tolist(), len(seconds)]
    return b"".join(
        _native.csv_rows(chosen[begin:end], seconds[begin:end] + offsets[begin], _offset_text(offsets[begin]))
        for begin, end in itertools.pairwise(cuts)
        if end > begin
    )


def _offset_text(seconds: int) -> str:
    """An offset from UTC as ISO 8601 writes it after a time: +01:00, -03:30, and with its seconds
    when it has any, as zones had before standard time: +00:19:32."""
    sign = "-" if seconds < 0 else "+"
    hours, rest = divmod(abs(int(seconds)), 3600)
    minutes, rest = divmod(rest, 60)
    return f"{sign}{hours:02}:{minutes:02}" + (f":{rest:02}" if rest else "")
