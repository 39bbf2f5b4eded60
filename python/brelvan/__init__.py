"""Hydro power data for Python: the records of a data file and the power of each.

The records are read by the same C++ core as the ``Brelvan`` module's, with the same rules, and
power is computed by the same formula, bit for bit::

    import brelvan

    records = brelvan.read("hydro_input.txt")  # a numpy structured array
    watts = brelvan.power(records)  # float64, one value per record
    print(brelvan.average(records))  # what Brelvan.main_func logs
    print(brelvan.summarize("huge.txt.gz"))  # any size, in bounded memory

Input format: text of records of nine values separated by whitespace, usually one record per
line::

    999.70 9.81 2.450 24.75 1.00 89.3 96.4 98.70 0
    999.69 9.81 2.462 24.74 1.00 89.3 96.5 98.75 1

five factors (for instance density, gravity, flow, head, availability) and three efficiencies in
percent, all reals (``2``, ``-1.5``, ``.5``, ``1e3``), then an integer tag (for instance the hour).
A record's power is ``f1*f2*f3*f4*f5 * (e1*e2*e3 / 1000000)`` watts, in that order. There is no
header, comment or separator other than whitespace; ``skip_lines`` skips header lines.

By default every line that is not blank must be one record of nine values, and anything else
raises ``DataError`` naming the line, the column and the likely cause (``on_bad_lines="warn"`` or
``"skip"`` skips such lines instead). ``layout="stream"`` reads as ``Brelvan.main_func`` does: line
breaks carry no meaning, and reading stops at the first incomplete or malformed record with an
``IgnoredDataWarning``. Compressed data is checked to its end: damage is a ``ReadError``.

Nothing here writes to the log or to standard error: problems are raised as exceptions, and content
that was ignored is reported as an ``IgnoredDataWarning``.
"""

import importlib as _importlib
import typing as _typing

if _typing.TYPE_CHECKING:
    from ._calendar import TimeRangeError
    from ._clock import Clock, Duplicates, Tags, TimingWarning
    from ._csv import CSV_HEADER, TIMED_CSV_HEADER, csv_rows
    from ._errors import DataError, IgnoredDataWarning, ReadError
    from ._options import MAX_THREADS, BadLines, Layout, ReadingOptions, ReadOptions
    from ._periods import PeriodRow, Periods, periods
    from ._power import RECORD_DTYPE, SupportsFields, average, power
    from ._problems import Implausible, Problem, Problems, problems
    from ._reading import RecordChunks, iter_read, read, read_frame, summarize
    from ._summary import Extreme, Summary, TimedGap
    from ._table_files import TableFile, read_table
    from ._timeline import Break, Gap, Timeline
    from ._units import capacity_factor, hours_of, watts_of

    __version__: str

__all__ = [
    "CSV_HEADER",
    "MAX_THREADS",
    "RECORD_DTYPE",
    "TIMED_CSV_HEADER",
    "BadLines",
    "Break",
    "Clock",
    "DataError",
    "Duplicates",
    "Extreme",
    "Gap",
    "IgnoredDataWarning",
    "Implausible",
    "Layout",
    "PeriodRow",
    "Periods",
    "Problem",
    "Problems",
    "ReadError",
    "ReadOptions",
    "ReadingOptions",
    "RecordChunks",
    "Summary",
    "SupportsFields",
    "TableFile",
    "Tags",
    "TimeRangeError",
    "TimedGap",
    "Timeline",
    "TimingWarning",
    "average",
    "capacity_factor",
    "csv_rows",
    "hours_of",
    "iter_read",
    "periods",
    "power",
    "problems",
    "read",
    "read_frame",
    "read_table",
    "summarize",
    "watts_of",
]

# Each public name's module. They are all imported when any is first used, not when brelvan is
# imported, so that the command (brelvan.cli) puts its signal handlers in place before it loads
# numpy and the core: a Ctrl-C then is one line, even in its first tenth of a second.
_DEFINED_IN = {
    "BadLines": "_options",
    "Break": "_timeline",
    "CSV_HEADER": "_csv",
    "Clock": "_clock",
    "DataError": "_errors",
    "Duplicates": "_clock",
    "Extreme": "_summary",
    "Gap": "_timeline",
    "IgnoredDataWarning": "_errors",
    "Implausible": "_problems",
    "Layout": "_options",
    "MAX_THREADS": "_options",
    "PeriodRow": "_periods",
    "Periods": "_periods",
    "Problem": "_problems",
    "Problems": "_problems",
    "RECORD_DTYPE": "_power",
    "ReadError": "_errors",
    "ReadOptions": "_options",
    "ReadingOptions": "_options",
    "RecordChunks": "_reading",
    "Summary": "_summary",
    "SupportsFields": "_power",
    "TIMED_CSV_HEADER": "_csv",
    "TableFile": "_table_files",
    "Tags": "_clock",
    "TimeRangeError": "_calendar",
    "TimedGap": "_summary",
    "Timeline": "_timeline",
    "TimingWarning": "_clock",
    "average": "_power",
    "capacity_factor": "_units",
    "csv_rows": "_csv",
    "hours_of": "_units",
    "iter_read": "_reading",
    "periods": "_periods",
    "power": "_power",
    "problems": "_problems",
    "read": "_reading",
    "read_frame": "_reading",
    "read_table": "_table_files",
    "summarize": "_reading",
    "watts_of": "_units",
}


def _load() -> None:
    """Every public name, and the version, made attributes of the package."""
    from importlib.metadata import version

    for name, module in _DEFINED_IN.items():
        globals()[name] = getattr(_importlib.import_module(f".{module}", __name__), name)
    globals()["__version__"] = version("brelvan")


if not _typing.TYPE_CHECKING:

    def __getattr__(name: str) -> object:
        if name not in _DEFINED_IN and name != "__version__":
            raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
        _load()
        return globals()[name]

    def __dir__() -> list[str]:
        return sorted({*globals(), *__all__, "__version__"})
