"""brelvan check: files read strictly, their problems and implausible values listed by line."""

import dataclasses
from dataclasses import dataclass, field
from typing import Any

import numpy as np
import numpy.typing as npt

from ._command import in_command_spelling
from ._power import RECORD_DTYPE
from ._sources import ReadError, Reading, ReadOptions, Source, with_likely_cause

CHECK_CHUNK = 250_000  # records per chunk checked for plausibility


def check_file(source: Source, name: str, max_problems: int, options: ReadOptions) -> int:
    """Lists the problems and warnings of one source on standard output, then a line of counts;
    1 when it has a problem, else 0. OSError and ValueError when it cannot be read."""
    report = CheckReport(name, max_problems)
    with Reading(source, dataclasses.replace(options, layout="lines", on_bad_lines="error")) as reading:
        reader = reading.reader
        while reader.end not in ("end of content", "read error"):
            records, lines = reading.read_with_lines(CHECK_CHUNK)
            report.plausibility(records, lines)
            if reader.end == "malformed" and reader.problem is not None:
                line, column, reason = reader.problem
                reason = with_likely_cause(reason, reader.stop_text, reader.stop_offset, line)
                report.problem(f"{name}:{line}" + (f":{column}" if column else "") + f": {reason}")
                reading.skip_rest_of_line()
        reading.check_to_end()
        if reader.end == "read error":
            raise ReadError(name, "could not read the file to its end")
    return report.finish()


# Of each kind of implausible value, the lines named.
LINES_SHOWN = 3


@dataclass
class Flagged:
    """Records with one kind of implausible value: how many, the first value and the first lines."""

    text: str  # "factor5 not above zero"
    one: str  # the warning for one such record: "factor5 is {value}, not above zero"
    count: int = 0
    first_value: float | int | None = None
    lines: list[int] = field(default_factory=list)

    def add(
        self, values: npt.NDArray[Any], lines: npt.NDArray[np.uint64], where: npt.NDArray[np.intp]
    ) -> None:
        if not len(where):
            return
        if self.first_value is None:
            self.first_value = values[where[0]].item()
        self.count += len(where)
        room = LINES_SHOWN - len(self.lines)
        self.lines += [int(line) for line in lines[where[:room]]] if room > 0 else []


class CheckReport:
    """The problems and warnings of one file as they are found: the first max_problems problems
    printed at once, all of them counted; the implausible values grouped by kind, each kind printed
    once at the end with its count and first lines."""

    def __init__(self, name: str, max_problems: int) -> None:
        self.name = name
        self.max_problems = max_problems
        self.records = 0
        self.problems = 0
        self.last_tag: int | None = None
        names = RECORD_DTYPE.names or ()
        self.kinds = {
            name: Flagged(f"{name} not above zero", f"{name} is {{value}}, not above zero")
            for name in names[:5]
        }
        for name in names[5:8]:
            self.kinds[name] = Flagged(f"{name} outside (0, 100]", f"{name} is {{value}}, outside (0, 100]")
        self.kinds["repeats"] = Flagged("a tag that repeats", "tag {value} repeats")
        self.kinds["backwards"] = Flagged("a tag that goes backwards", "tag {value} goes backwards")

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
        names = RECORD_DTYPE.names or ()
        for name in names[:8]:
            values = records[name]
            good = values > 0 if name in names[:5] else (values > 0) & (values <= 100)
            self.kinds[name].add(values, lines, np.flatnonzero(~good))
        tags = records["tag"].astype(np.int64)
        before = np.empty_like(tags)
        before[0] = self.last_tag if self.last_tag is not None else tags[0] - 1
        before[1:] = tags[:-1]
        self.kinds["repeats"].add(tags, lines, np.flatnonzero(tags == before))
        self.kinds["backwards"].add(tags, lines, np.flatnonzero(tags < before))
        self.last_tag = int(tags[-1])

    @property
    def warnings(self) -> int:
        return sum(kind.count for kind in self.kinds.values())

    def finish(self) -> int:
        flagged = sorted((kind for kind in self.kinds.values() if kind.count), key=lambda kind: kind.lines[0])
        for kind in flagged[: self.max_problems]:
            print(self.warning_text(kind))
        if self.problems > self.max_problems:
            print(f"{self.name}: ... and {self.problems - self.max_problems} more problems")
        if len(flagged) > self.max_problems:
            print(f"{self.name}: ... and {len(flagged) - self.max_problems} more kinds of warnings")
        warnings = self.warnings
        print(
            f"{self.name}: {self.records} records, {self.problems} problem{'s' * (self.problems != 1)}, "
            f"{warnings} warning{'s' * (warnings != 1)}"
        )
        return 1 if self.problems else 0

    def warning_text(self, kind: Flagged) -> str:
        first = f"{kind.first_value!r}" if isinstance(kind.first_value, float) else f"{kind.first_value}"
        if kind.count == 1:
            return f"{self.name}:{kind.lines[0]}: warning: {kind.one.format(value=first)}"
        lines = ", ".join(map(str, kind.lines)) + (", ..." if kind.count > len(kind.lines) else "")
        return (
            f"{self.name}:{kind.lines[0]}: warning: {kind.count:,} records with {kind.text} "
            f"(the first {first}), at lines {lines}"
        )
