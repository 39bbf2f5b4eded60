"""brelvan check: files read strictly, their problems and implausible values listed by line."""

import dataclasses

import numpy as np
import numpy.typing as npt

from . import _native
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


class CheckReport:
    """The problems and warnings of one file as they are found: the first max_problems of each kind
    printed, all of them counted."""

    def __init__(self, name: str, max_problems: int) -> None:
        self.name = name
        self.max_problems = max_problems
        self.records = 0
        self.problems = 0
        self.warnings = 0
        self.last_tag: int | None = None

    def problem(self, text: str) -> None:
        self.problems += 1
        if self.problems <= self.max_problems:
            print(in_command_spelling(text))

    def warning(self, line: int, text: str) -> None:
        self.warnings += 1
        if self.warnings <= self.max_problems:
            print(f"{self.name}:{line}: warning: {text}")

    def plausibility(self, records: npt.NDArray[np.void], lines: npt.NDArray[np.uint64]) -> None:
        """Warnings for values that read well but are unlikely: an efficiency outside (0, 100], a factor
        that is zero or negative, a tag that repeats or goes backwards."""
        self.records += len(records)
        if not len(records):
            return
        found: list[tuple[int, int, str]] = []  # (record, order within it, text)
        names = RECORD_DTYPE.names or ()
        for i in _native.implausible(records):  # few: the details only for them
            for order, value in enumerate(records[i].tolist()[:8]):
                if order < 5 and value <= 0:
                    found.append((int(i), order, f"{names[order]} is {value!r}, not above zero"))
                elif order >= 5 and not 0 < value <= 100:
                    found.append((int(i), order, f"{names[order]} is {value!r}, outside (0, 100]"))
        tags = records["tag"].astype(np.int64)
        first_before = self.last_tag if self.last_tag is not None else tags[0] - 1
        before = np.concatenate(([first_before], tags[:-1]))
        for i in np.flatnonzero(tags <= before):
            verb = "repeats" if tags[i] == before[i] else f"goes backwards from {before[i]}"
            found.append((int(i), 9, f"tag {tags[i]} {verb}"))
        self.last_tag = int(tags[-1])
        for record, _, text in sorted(found):
            self.warning(int(lines[record]), text)

    def finish(self) -> int:
        for count, kind in ((self.problems, "problems"), (self.warnings, "warnings")):
            if count > self.max_problems:
                print(f"{self.name}: ... and {count - self.max_problems} more {kind}")
        print(
            f"{self.name}: {self.records} records, {self.problems} problem{'s' * (self.problems != 1)}, "
            f"{self.warnings} warning{'s' * (self.warnings != 1)}"
        )
        return 1 if self.problems else 0
