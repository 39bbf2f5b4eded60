"""How a source is read: the keywords every reading function takes, as one type, turned into the
one frozen value the reading uses. Their defaults are given here once, and their bounds are the
core's, checked by the core."""

import dataclasses
import os
import warnings
from collections.abc import Callable, Mapping
from dataclasses import dataclass
from typing import Any, Final, Literal, TypedDict, cast

# numpy before the core's module, which loads it too: a Ctrl-C while numpy loads is then a
# KeyboardInterrupt, where within the module's own loading it would become an ImportError.
import numpy  # noqa: F401

from . import _native

type Layout = Literal["lines", "stream"]
type BadLines = Literal["error", "warn", "skip"]
type Compression = Literal["infer", "gzip", "bz2", "xz"] | None

# The most threads that read one file (the core's bound): more than a machine's memory could feed,
# and a bound on the memory a mistyped count could ask for.
MAX_THREADS: Final = _native.MOST_THREADS


class ReadingOptions(TypedDict, total=False):
    """The keyword arguments every reading function takes: read, iter_read, read_frame, summarize,
    periods, problems and the functions of brelvan.dask (``**options: Unpack[ReadingOptions]``)."""

    layout: Layout
    on_bad_lines: BadLines
    tags_as_reals: bool
    compression: Compression
    skip_lines: int
    threads: int | None
    strict: bool | None


OPTIONS_DOC: Final = """
Reading options (keyword arguments, brelvan.ReadingOptions):

- layout="lines" (the default): every line that is not blank holds exactly nine values, each read
  whole. A line that is not one record raises DataError naming FILE:LINE:COLUMN, the token and the
  likely cause (on_bad_lines="error"), or is skipped, with one IgnoredDataWarning at the end that
  counts them and names the first ("warn"), or silently ("skip"). layout="stream": read as
  ``Brelvan.main_func`` reads, nine values per record whatever the line breaks, until the first
  incomplete or malformed record, which gives an IgnoredDataWarning (with its line and the likely
  cause).
- tags_as_reals=True accepts a tag written as a real whose value is a whole number
  (numpy.savetxt's default format writes tags so).
- compression: "infer" (the default: from a name's suffix, .gz, .bz2, .xz), "gzip", "bz2", "xz" or
  None. skip_lines: lines to skip first, such as a header (0).
- threads: how many threads read a file by name (compressed or not) of 8 MiB or more, 1 to
  MAX_THREADS (by default the BRELVAN_THREADS environment variable, else as many as this process may
  run on). The records, their order, every sum, warning and error are the same for any number.
- strict= is deprecated: strict=True is layout="lines", strict=False is layout="stream".
"""


def takes_reading_options[F: Callable[..., Any]](function: F) -> F:
    """Marks a function that takes ReadingOptions: its docstring gains their one description."""
    function.__doc__ = (function.__doc__ or "").rstrip() + "\n" + OPTIONS_DOC
    return function


@dataclass(frozen=True)
class ReadOptions:
    """How a source is read: by lines (one record a line) or as a stream of values; what is done
    with a line that is not one record; whether a tag may be written as a real; the compression;
    the header lines to skip; and the threads. Checked when made, the bounds by the core."""

    layout: Layout = "lines"
    on_bad_lines: BadLines = "error"
    tags_as_reals: bool = False
    compression: Compression = "infer"
    skip_lines: int = 0
    threads: int | None = None

    def __post_init__(self) -> None:
        if not isinstance(self.layout, str):
            raise ValueError(f"layout must be 'lines' or 'stream', not {self.layout!r}")
        if not isinstance(self.on_bad_lines, str):
            raise ValueError(f"on_bad_lines must be 'error', 'warn' or 'skip', not {self.on_bad_lines!r}")
        if not isinstance(self.tags_as_reals, bool):
            raise TypeError(f"tags_as_reals must be True or False, not {self.tags_as_reals!r}")
        if self.compression not in (None, "infer", "gzip", "bz2", "xz"):
            raise ValueError(
                f"compression must be 'infer', 'gzip', 'bz2', 'xz' or None, not {self.compression!r}"
            )
        if not isinstance(self.skip_lines, int) or isinstance(self.skip_lines, bool):
            raise TypeError(f"skip_lines must be an int, not {type(self.skip_lines).__name__}")
        if self.skip_lines < 0:
            raise ValueError(f"skip_lines must be 0 or more, not {self.skip_lines}")
        if self.threads is not None and (not isinstance(self.threads, int) or isinstance(self.threads, bool)):
            raise TypeError(f"threads must be an int or None, not {type(self.threads).__name__}")
        _native.Options(self._given())  # the bounds, as the core checks them

    def arguments(self) -> ReadingOptions:
        """These options as the keyword arguments of read, iter_read and summarize."""
        return cast(ReadingOptions, dataclasses.asdict(self))

    def _given(self) -> dict[str, object]:
        """The options as given, in the core's terms (all but the compression, which the package
        undoes); no threads when none were given."""
        options: dict[str, object] = {
            "layout": self.layout,
            "on_bad_lines": self.on_bad_lines,
            "tags_as_reals": self.tags_as_reals,
            "skip_lines": self.skip_lines,
        }
        if self.threads is not None:
            options["threads"] = self.threads
        return options

    def core(self, **more: int) -> "_native.Options":
        """These options as the core reads by them, with more of the core's own (chunk_bytes,
        first_offset, ...): the threads given, else BRELVAN_THREADS (ValueError when it is no count),
        else the core's default."""
        options = {**self._given(), **more}
        if self.threads is None and (setting := _thread_setting()) is not None:
            options["threads"] = setting
        return _native.Options(options)

    def thread_count(self) -> int:
        """The threads a reading with these options uses: threads when given, else the
        BRELVAN_THREADS setting (ValueError when it is not a count from 1 to MAX_THREADS), else the
        CPUs this process may run on, at most MAX_THREADS."""
        return int(self.core().threads)


def _thread_setting() -> int | None:
    """The count BRELVAN_THREADS sets, None when it is not set; ValueError when it is no count the
    core takes."""
    setting = os.environ.get("BRELVAN_THREADS", "").strip()
    if not setting:
        return None
    if setting.isascii() and setting.isdigit():
        try:
            _native.Options({"threads": int(setting)})
            return int(setting)
        except ValueError:
            pass
    raise ValueError(
        f"BRELVAN_THREADS must be a whole number of threads from 1 to {MAX_THREADS}, not {setting!r}"
    )


_NAMES: Final = frozenset(ReadingOptions.__annotations__)


def options_of(given: Mapping[str, Any], *, function: str, stacklevel: int) -> ReadOptions:
    """The options a reading function was given by keyword (ReadingOptions), the rest at their
    defaults: TypeError for a keyword that is none of them, as Python says it; strict=, deprecated,
    turned into layout and on_bad_lines. stacklevel counts from here to the user's call."""
    for name in given:
        if name not in _NAMES:
            raise TypeError(f"{function}() got an unexpected keyword argument {name!r}")
    chosen = dict(given)
    strict = chosen.pop("strict", None)
    if strict is not None:
        if not isinstance(strict, bool):
            raise TypeError(f"strict must be True or False, not {strict!r}")
        warnings.warn(
            "strict= is deprecated: reading by lines is the default (strict=True is layout='lines', "
            "on_bad_lines='error'; strict=False is layout='stream')",
            DeprecationWarning,
            stacklevel=stacklevel + 1,
        )
        chosen["layout"] = "lines" if strict else "stream"
        if strict:
            chosen["on_bad_lines"] = "error"
    return ReadOptions(**chosen)
