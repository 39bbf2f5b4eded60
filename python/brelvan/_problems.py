"""A source's problems, line by line: each line that is not one record, and the values that read
well but are unlikely (a factor not above zero, an efficiency outside (0, 100], a tag that repeats
or goes back), counted by kind with the lines of the first few."""

import dataclasses
from collections.abc import Callable, Iterator
from dataclasses import dataclass
from types import TracebackType
from typing import Final, Self, Unpack

import numpy as np
import numpy.typing as npt

from . import _native
from ._errors import ReadError, file_wide_cause, with_likely_cause
from ._options import ReadingOptions, ReadOptions, options_of, takes_reading_options
from ._power import RECORD_DTYPE
from ._sources import Reading, Source

# Records per chunk checked for plausibility.
_CHECK_CHUNK: Final = 250_000


@dataclass(frozen=True)
class Problem:
    """A line that is not one record of nine values.

    line and column count from 1 (column 0: the line as a whole is at fault); reason says what is
    wrong, message adds the likely cause when one shows (a wrong encoding, a separator); offset is
    the byte of the text where the line begins; file_wide says the cause is the whole file's, so
    that no later line is listed."""

    line: int
    column: int
    reason: str
    message: str
    offset: int
    file_wide: bool
    kind: str = "bad line"

    def place(self, name: str) -> str:
        """NAME:LINE:COLUMN, or NAME:LINE when the line as a whole is at fault."""
        return f"{name}:{self.line}" + (f":{self.column}" if self.column else "")


@dataclass
class Implausible:
    """The records with one kind of implausible value: how many, the first value and the lines of
    the first few."""

    field: str  # the field at fault
    kind: str  # "not above zero", "outside (0, 100]", "repeats" or "goes backwards"
    count: int = 0
    first_value: float | int | None = None
    lines: list[int] = dataclasses.field(default_factory=list)

    @property
    def text(self) -> str:
        """The kind in words: "factor5 not above zero", "a tag that repeats"."""
        return f"a tag that {self.kind}" if self.field == "tag" else f"{self.field} {self.kind}"

    def one(self, value: str) -> str:
        """One such record in words: "factor5 is -1.0, not above zero", "tag 7 repeats"."""
        return f"tag {value} {self.kind}" if self.field == "tag" else f"{self.field} is {value}, {self.kind}"

    def _add(
        self,
        count: int,
        first: list[int],
        records: npt.NDArray[np.void],
        lines: npt.NDArray[np.uint64],
        kept: int,
    ) -> None:
        if not count:
            return
        if self.first_value is None:
            self.first_value = records[first[0]][self.field].item()
        self.count += count
        self.lines += [int(lines[i]) for i in first[: kept - len(self.lines)]]


def _implausible_kinds() -> list[Implausible]:
    """The kinds of implausible value, in the order the core counts them."""
    names = RECORD_DTYPE.names or ()
    kinds = [Implausible(name, "not above zero") for name in names[:5]]
    kinds += [Implausible(name, "outside (0, 100]") for name in names[5:8]]
    return [*kinds, Implausible("tag", "repeats"), Implausible("tag", "goes backwards")]


class Problems:
    """The problems of a source as they are found (iterate: each line that is not one record, in
    order, skipped to go on) and, once read to the end, its record count and implausible values.
    Used as a context manager, it closes the source it opened."""

    def __init__(
        self,
        source: Source,
        options: ReadOptions,
        lines_kept: int,
        progress: Callable[[int], None] | None,
    ) -> None:
        self.records = 0
        self.implausible = _implausible_kinds()
        self._lines_kept = lines_kept
        self._progress = progress
        self._last_tag: int | None = None
        self._reading = Reading(source, options)

    def __enter__(self) -> Self:
        return self

    def __exit__(
        self, kind: type[BaseException] | None, error: BaseException | None, trace: TracebackType | None
    ) -> None:
        self.close()

    def close(self) -> None:
        self._reading.close()

    @property
    def position(self) -> int:
        """Bytes of the source read so far (of the compressed file, for one opened by name)."""
        return self._reading.position

    def __iter__(self) -> Iterator[Problem]:
        reading = self._reading
        reader = reading.reader
        while reader.end not in (_native.End.end_of_content, _native.End.read_error):
            records, lines = reading.read_with_lines(_CHECK_CHUNK)
            if self._progress is not None:
                self._progress(reading.position)
            self._count(records, lines)
            if reader.end == _native.End.bad_line and reader.problem is not None:
                problem = self._problem(*reader.problem)
                if problem.file_wide:
                    # Every later line would be at fault for the same cause; damage to a
                    # compressed file outranks what its first bytes suggest.
                    reading.check_whole()
                    yield problem
                    return
                yield problem
                reading.skip_rest_of_line()
        reading.check_whole()
        if reader.end == _native.End.read_error:
            raise ReadError(reading.name, "could not read the file to its end")

    def _problem(self, line: int, column: int, reason: str) -> Problem:
        reader = self._reading.reader
        text, offset = reader.stop_text, reader.stop_offset
        message = with_likely_cause(reason, text, offset, line)
        return Problem(line, column, reason, message, offset, file_wide_cause(text, offset) is not None)

    def _count(self, records: npt.NDArray[np.void], lines: npt.NDArray[np.uint64]) -> None:
        self.records += len(records)
        if not len(records):
            return
        flags = _native.flag_implausible(records, self._last_tag, self._lines_kept)
        for kind, (count, first) in zip(self.implausible, flags, strict=True):
            kind._add(count, first, records, lines, self._lines_kept)
        self._last_tag = int(records[-1]["tag"])


@takes_reading_options
def problems(
    source: Source,
    *,
    lines_kept: int = 3,
    progress: Callable[[int], None] | None = None,
    **options: Unpack[ReadingOptions],
) -> Problems:
    """The problems of a source read by lines: iterate for each line that is not one record (a
    Problem: line, column, reason, message, kind), in order; the source is read to its end (a
    compressed one checked to its end: ReadError for damage). Then .records is the count of
    records read and .implausible each kind of unlikely value (an Implausible: field, kind, count,
    first value, the lines of the first lines_kept such records).

        with brelvan.problems("plant.txt") as found:
            for problem in found:
                print(problem.place("plant.txt"), problem.message)
        print(found.records, [kind.text for kind in found.implausible if kind.count])

    progress, if given, is called now and then with the bytes read so far. The source is read by
    lines, every line that is not one record a Problem: layout and on_bad_lines, if given, must be
    "lines" and "error".
    """
    if not isinstance(lines_kept, int) or isinstance(lines_kept, bool):
        raise TypeError(f"lines_kept must be an int, not {type(lines_kept).__name__}")
    if lines_kept < 1:
        raise ValueError(f"lines_kept must be 1 or more, not {lines_kept}")
    chosen = options_of(options, function="problems", stacklevel=2)
    if (chosen.layout, chosen.on_bad_lines) != ("lines", "error"):
        raise ValueError(
            "problems reads by lines and lists every line that is not one record: "
            "layout and on_bad_lines do not apply"
        )
    return Problems(source, chosen, lines_kept, progress)
