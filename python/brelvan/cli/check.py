"""brelvan check: files read strictly, their problems and implausible values listed by line."""

import argparse
import sys
from collections.abc import Callable
from typing import IO

from .. import Implausible, ReadOptions, problems
from .errors import display_name, in_command_spelling, reason, source_of
from .options import read_options_of
from .progress import ProgressBar

# Of each kind of implausible value, the lines named.
LINES_SHOWN = 3


def check_file(
    source: str | IO[bytes],
    name: str,
    max_problems: int,
    options: ReadOptions,
    progress: Callable[[int], None] | None,
) -> int:
    """Lists the problems and warnings of one source on standard output, then a line of counts;
    1 when it has a problem, else 0. OSError and ValueError when it cannot be read."""
    report = CheckReport(name, max_problems)
    arguments = options.arguments()
    del arguments["layout"], arguments["on_bad_lines"]  # always by lines, every problem listed
    with problems(source, lines_kept=LINES_SHOWN, progress=progress, **arguments) as found:
        for problem in found:
            report.problem(problem.place(name) + ": " + problem.message)
    report.records, report.kinds = found.records, found.implausible
    if not report.records and not report.problems:
        report.problem(f"{name}: no records (the file is empty, or holds only blank lines)")
    return report.finish()


class CheckReport:
    """The problems and warnings of one file: the first max_problems problems printed as they are
    found, all of them counted; the implausible values of each kind printed once at the end with
    their count and first lines."""

    def __init__(self, name: str, max_problems: int) -> None:
        self.name = name
        self.max_problems = max_problems
        self.records = 0
        self.problems = 0
        self.kinds: list[Implausible] = []

    def problem(self, text: str) -> None:
        self.problems += 1
        if self.problems <= self.max_problems:
            print(in_command_spelling(text))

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

    def warning_text(self, kind: Implausible) -> str:
        first = f"{kind.first_value!r}" if isinstance(kind.first_value, float) else f"{kind.first_value}"
        if kind.count == 1:
            return f"{self.name}:{kind.lines[0]}: warning: {kind.one(first)}"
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
