"""brelvan check: files read strictly, their problems and implausible values listed by line."""

import argparse
import dataclasses
import sys
from collections.abc import Callable, Iterator
from dataclasses import dataclass, field

import numpy as np
import numpy.typing as npt

from .. import RECORD_DTYPE, ReadError, ReadOptions, _native
from .._sources import Reading, Source, file_wide_cause, with_likely_cause
from .errors import display_name, in_command_spelling, reason, source_of
from .options import read_options_of
from .progress import ProgressBar

CHECK_CHUNK = 250_000  # records per chunk checked for plausibility


def check_file(
    source: Source, name: str, max_problems: int, options: ReadOptions, progress: Callable[[int], None] | None
) -> int:
    """Lists the problems and warnings of one source on standard output, then a line of counts;
    1 when it has a problem, else 0. OSError and ValueError when it cannot be read."""
    report = CheckReport(name, max_problems)
    with Reading(source, dataclasses.replace(options, layout="lines", on_bad_lines="error")) as reading:
        for records, lines, problem in line_problems(reading, name, progress):
            report.plausibility(records, lines)
            if problem is not None:
                report.problem(problem.text(name, with_cause=True))
                if file_wide_cause(problem.stop_text, problem.stop_offset) is not None:
                    break  # every later line would be at fault for the same cause
    if not report.records and not report.problems:
        report.problem(f"{name}: no records (the file is empty, or holds only blank lines)")
    return report.finish()


@dataclass(frozen=True)
class LineProblem:
    """A line that is not one record: where, why, and the bytes from where reading stopped."""

    line: int
    column: int
    reason: str
    stop_offset: int
    stop_text: bytes

    def place(self, name: str) -> str:
        """FILE:LINE:COLUMN, or FILE:LINE when the line as a whole is at fault."""
        return f"{name}:{self.line}" + (f":{self.column}" if self.column else "")

    def text(self, name: str, *, with_cause: bool) -> str:
        reason = self.reason
        if with_cause:
            reason = with_likely_cause(reason, self.stop_text, self.stop_offset, self.line)
        return f"{self.place(name)}: {reason}"


def line_problems(
    reading: Reading, name: str, progress: Callable[[int], None] | None = None
) -> Iterator[tuple[npt.NDArray[np.void], npt.NDArray[np.uint64], LineProblem | None]]:
    """The records of a reading by lines, a chunk at a time with the line of each, and the problem
    of each line that is not one record, which is then skipped; read to the end (compressed data
    checked to its end). ReadError when the file cannot be read to its end."""
    reader = reading.reader
    while reader.end not in ("end of content", "read error"):
        records, lines = reading.read_with_lines(CHECK_CHUNK)
        if progress is not None:
            progress(reading.position)
        problem = None
        if reader.end == "bad line" and reader.problem is not None:
            line, column, reason = reader.problem
            problem = LineProblem(line, column, reason, reader.stop_offset, reader.stop_text)
        yield records, lines, problem
        if problem is not None:
            reading.skip_rest_of_line()
    reading.check_to_end()
    if reader.end == "read error":
        raise ReadError(name, "could not read the file to its end")


# Of each kind of implausible value, the lines named.
LINES_SHOWN = 3


@dataclass
class Flagged:
    """Records with one kind of implausible value: how many, the first value and the first lines."""

    column: str  # the field at fault
    text: str  # "factor5 not above zero"
    one: str  # the warning for one such record: "factor5 is {value}, not above zero"
    count: int = 0
    first_value: float | int | None = None
    lines: list[int] = field(default_factory=list)

    def add(
        self, count: int, first: list[int], records: npt.NDArray[np.void], lines: npt.NDArray[np.uint64]
    ) -> None:
        """count more such records, the first of them at these places of records."""
        if not count:
            return
        if self.first_value is None:
            self.first_value = records[first[0]][self.column].item()
        self.count += count
        self.lines += [int(lines[i]) for i in first[: LINES_SHOWN - len(self.lines)]]


def implausible_kinds() -> list[Flagged]:
    """The kinds of implausible value, in the order the core counts them."""
    names = RECORD_DTYPE.names or ()
    kinds = [
        Flagged(name, f"{name} not above zero", f"{name} is {{value}}, not above zero") for name in names[:5]
    ]
    kinds += [
        Flagged(name, f"{name} outside (0, 100]", f"{name} is {{value}}, outside (0, 100]")
        for name in names[5:8]
    ]
    kinds.append(Flagged("tag", "a tag that repeats", "tag {value} repeats"))
    kinds.append(Flagged("tag", "a tag that goes backwards", "tag {value} goes backwards"))
    return kinds


class CheckReport:
    """The problems and warnings of one file as they are found: the first max_problems problems
    printed at once, all of them counted; the implausible values counted by kind, in one pass of
    the core over each chunk, each kind printed once at the end with its count and first lines."""

    def __init__(self, name: str, max_problems: int) -> None:
        self.name = name
        self.max_problems = max_problems
        self.records = 0
        self.problems = 0
        self.last_tag: int | None = None
        self.kinds = implausible_kinds()

    def problem(self, text: str) -> None:
        self.problems += 1
        if self.problems <= self.max_problems:
            print(in_command_spelling(text))

    def plausibility(self, records: npt.NDArray[np.void], lines: npt.NDArray[np.uint64]) -> None:
        """Counts values that read well but are unlikely: a factor that is zero or negative (or NaN),
        an efficiency outside (0, 100], a tag that repeats or goes backwards."""
        self.records += len(records)
        if not len(records):
            return
        flags = _native.flag_implausible(records, self.last_tag, LINES_SHOWN)
        for kind, (count, first) in zip(self.kinds, flags, strict=True):
            kind.add(count, first, records, lines)
        self.last_tag = int(records[-1]["tag"])

    @property
    def warnings(self) -> int:
        return sum(kind.count for kind in self.kinds)

    def finish(self) -> int:
        flagged = sorted((kind for kind in self.kinds if kind.count), key=lambda kind: kind.lines[0])
        for kind in flagged[: self.max_problems]:
            print(self.warning_text(kind))
        if self.problems > self.max_problems:
            print(f"{self.name}: ... and {self.problems - self.max_problems:,} more problems")
        if len(flagged) > self.max_problems:
            print(f"{self.name}: ... and {len(flagged) - self.max_problems:,} more kinds of warnings")
        warnings = self.warnings
        print(
            f"{self.name}: {self.records:,} records, {self.problems:,} problem{'s' * (self.problems != 1)}, "
            f"{warnings:,} warning{'s' * (warnings != 1)}"
        )
        return 1 if self.problems else 0

    def warning_text(self, kind: Flagged) -> str:
        first = f"{kind.first_value!r}" if isinstance(kind.first_value, float) else f"{kind.first_value}"
        if kind.count == 1:
            return f"{self.name}:{kind.lines[0]}: warning: {kind.one.format(value=first)}"
        lines = ", ".join(map(str, kind.lines)) + (", ..." if kind.count > len(kind.lines) else "")
        at = "line" if lines.isdigit() else "lines"
        return (
            f"{self.name}:{kind.lines[0]}: warning: {kind.count:,} records with {kind.text} "
            f"(the first {first}), at {at} {lines}"
        )


CHECK_EXAMPLE = """\
example:
  brelvan check plant-a.txt plant-b.txt.gz --skip-lines 1
exit status: 0 when every file is one record of nine values per line, 1 when a file is not
(or cannot be read), 2 for a usage error; plausibility warnings do not change it.
"""


def check_files(args: argparse.Namespace, parser: argparse.ArgumentParser) -> int:
    status = 0
    for path in args.files:
        try:
            with ProgressBar(path) as progress:
                options = read_options_of(args)
                found = check_file(source_of(path), display_name(path), args.max_problems, options, progress)
            status = max(status, found)
        except BrokenPipeError:
            raise
        except (OSError, ValueError, EOFError) as error:
            print(f"brelvan check: cannot read {display_name(path)}: {reason(error)}", file=sys.stderr)
            status = 1
    return status
