"""The brelvan command: the job, a report and a plot of a data file."""

import argparse
import csv
import math
import os
import sys
import warnings
from collections.abc import Callable, Iterator, Sequence
from typing import IO, TextIO

import Brelvan
import numpy as np
import numpy.typing as npt

import brelvan
from brelvan import _native
from brelvan._sources import Reading

# Files larger than this show a progress bar while they are read, when
# standard error is a terminal.
PROGRESS_FROM_BYTES = 64 * 2**20
CSV_CHUNK = 100_000  # records per chunk written to a CSV file
CHECK_CHUNK = 250_000  # records per chunk checked for plausibility

RUN_EXAMPLE = """\
example:
  brelvan run -C plant-data    # reads plant-data/hydro_input.txt, writes its results there
"""
REPORT_EXAMPLE = """\
example:
  brelvan report hydro_input.txt --hours-per-record 1 --csv power.csv
"""
PLOT_EXAMPLE = """\
example:
  brelvan plot hydro_input.txt -o power.png --hours-per-record 0.25
"""
CHECK_EXAMPLE = """\
example:
  brelvan check plant-a.txt plant-b.txt.gz --skip-lines 1
exit status: 0 when every file is one record of nine values per line, 1 when a file is not
(or cannot be read), 2 for a usage error; plausibility warnings do not change it.
"""


def main(argv: Sequence[str] | None = None) -> int:
    """Runs the command; returns its exit status."""
    parser = build_parser()
    args = parser.parse_args(argv)
    if args.command is None:
        return Brelvan.main_func()
    status: int = args.handler(args)
    return status


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="brelvan",
        description=(
            "Hydro power calculator. Without a command, runs the job in the current folder: reads "
            "hydro_input.txt, logs the average power in hydro_calculator.log and writes it to "
            "hydro_output.txt, exiting 0 on success and 1 on failure."
        ),
        epilog="Run 'brelvan COMMAND --help' for a command's options.",
    )
    parser.add_argument("--version", action="version", version=f"%(prog)s {brelvan.__version__}")
    commands = parser.add_subparsers(dest="command", title="commands", metavar="COMMAND")

    run = add_command(commands, "run", "run the job, in the current folder or in DIR", RUN_EXAMPLE)
    run.add_argument("-C", dest="folder", metavar="DIR", default=".", help="run in DIR (default: here)")
    run.set_defaults(handler=run_job, parser=run)

    report = add_command(
        commands, "report", "summarise a data file, without touching the log", REPORT_EXAMPLE
    )
    add_input_arguments(report)
    report.add_argument(
        "--csv",
        metavar="OUT",
        help="also write one row per record (tag, the other fields, power) to OUT; '-' for standard output",
    )
    report.set_defaults(handler=report_file)

    plot = add_command(commands, "plot", "plot the power of each record to a PNG file", PLOT_EXAMPLE)
    add_input_arguments(plot)
    plot.add_argument("-o", "--output", metavar="OUT.png", required=True, help="the image to write")
    plot.set_defaults(handler=plot_file)

    check = add_command(
        commands, "check", "check that data files hold one record of nine values per line", CHECK_EXAMPLE
    )
    check.add_argument("files", nargs="+", metavar="FILE", help="the data files ('-' for standard input)")
    check.add_argument(
        "--max-problems",
        type=non_negative_int,
        default=20,
        metavar="N",
        help="list at most N problems and N warnings per file, then count the rest (default: %(default)s)",
    )
    add_source_arguments(check)
    check.set_defaults(handler=check_files)
    return parser


def add_command(
    commands: "argparse._SubParsersAction[argparse.ArgumentParser]", name: str, summary: str, example: str
) -> argparse.ArgumentParser:
    return commands.add_parser(
        name,
        help=summary,
        description=summary[0].upper() + summary[1:] + ".",
        epilog=example,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )


def add_input_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "file",
        nargs="?",
        default="hydro_input.txt",
        help="the data file, perhaps .gz, .bz2 or .xz; '-' for standard input (default: %(default)s)",
    )
    parser.add_argument(
        "--hours-per-record", type=positive_hours, metavar="H", help="hours that each record stands for"
    )
    parser.add_argument(
        "--strict", action="store_true", help="require one record of nine values per line, as check does"
    )
    add_source_arguments(parser)


def add_source_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "--skip-lines", type=non_negative_int, default=0, metavar="N", help="skip N header lines first"
    )


def non_negative_int(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"must be a whole number, not {text}") from None
    if value < 0:
        raise argparse.ArgumentTypeError(f"must be 0 or more, not {text}")
    return value


def positive_hours(text: str) -> float:
    try:
        hours = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"must be a number of hours, not {text}") from None
    if not (math.isfinite(hours) and hours > 0):
        raise argparse.ArgumentTypeError(f"must be a positive number of hours, not {text}")
    return hours


def run_job(args: argparse.Namespace) -> int:
    folder = args.folder
    if not os.path.isdir(folder):
        args.parser.error(f"no such folder: {folder}")
    os.chdir(folder)
    status = Brelvan.main_func()
    if status == 0:
        with open("hydro_output.txt") as result:
            written = result.read()
        print(f"average power {written} W ({os.path.normpath(os.path.join(folder, 'hydro_output.txt'))})")
    return status


def source_of(path: str) -> str | IO[bytes]:
    """The data file the command names: '-' is standard input."""
    return sys.stdin.buffer if path == "-" else path


def reading[T](command: str, path: str, attempt: Callable[[], T]) -> T | None:
    """attempt's result, with its warnings shown as one line each on standard error; None (with the
    reason there too) when the file cannot be read or is not as it must be."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            result = attempt()
        except brelvan.DataError as error:
            print(f"brelvan {command}: {error}", file=sys.stderr)
            return None
        except (OSError, ValueError, EOFError) as error:
            reason = error.strerror if isinstance(error, OSError) and error.strerror else str(error)
            print(f"brelvan {command}: cannot read {path}: {reason}", file=sys.stderr)
            return None
        finally:
            for warning in caught:
                print(f"brelvan {command}: warning: {warning.message}", file=sys.stderr)
    return result


def report_file(args: argparse.Namespace) -> int:
    summary_out = sys.stderr if args.csv == "-" else sys.stdout  # keep a CSV on standard output clean
    options = {"strict": args.strict, "skip_lines": args.skip_lines}
    source = source_of(args.file)
    if args.csv is None:

        def attempt() -> brelvan.Summary:
            with progress_bar(args.file) as progress:
                return brelvan.summarize(
                    source, hours_per_record=args.hours_per_record, progress=progress, **options
                )

        summary = reading("report", args.file, attempt)
    else:

        def attempt() -> brelvan.Summary:
            chunks = brelvan.iter_read(source, CSV_CHUNK, **options)  # the input opens first
            with open_output(args.csv) as out:
                return write_csv(chunks, args.hours_per_record, out)

        summary = reading("report", args.file, attempt)
    if summary is None:
        return 1
    print_summary(args.file, summary, summary_out)
    return 0 if summary.records else 1


class open_output:
    """The CSV file to write, or standard output for '-' (left open)."""

    def __init__(self, name: str) -> None:
        self.name = name
        self.file: TextIO | None = None

    def __enter__(self) -> TextIO:
        if self.name == "-":
            return sys.stdout
        self.file = open(self.name, "w", newline="")
        return self.file

    def __exit__(self, *exc: object) -> None:
        if self.file is not None:
            self.file.close()


def plot_file(args: argparse.Namespace) -> int:
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("brelvan plot: needs matplotlib; install it with: pip install 'brelvan[plot]'", file=sys.stderr)
        return 1
    source = source_of(args.file)
    records = reading(
        "plot", args.file, lambda: brelvan.read(source, strict=args.strict, skip_lines=args.skip_lines)
    )
    if records is None:
        return 1
    if not len(records):
        print(f"brelvan plot: {args.file} holds no complete record", file=sys.stderr)
        return 1
    watts = brelvan.power(records)
    mean = brelvan.average(records)
    scale, unit = power_unit(float(np.max(np.abs(watts))))
    hours = args.hours_per_record
    x = records["tag"] if hours is None else np.arange(len(records)) * hours
    figure, axes = plt.subplots(figsize=(10, 4.5), dpi=100)
    axes.plot(x, watts / scale, linewidth=1, label="power of each record")
    axes.axhline(mean / scale, color="tab:red", linestyle="--", label=f"average {mean / scale:.3f} {unit}")
    axes.set_xlabel("tag" if hours is None else "time (h)")
    axes.set_ylabel(f"power ({unit})")
    axes.set_title(f"Power of each record: {os.path.basename(args.file)}")
    axes.grid(alpha=0.3)
    axes.legend()
    figure.tight_layout()
    figure.savefig(args.output)
    plt.close(figure)
    print(f"plotted {len(records)} records to {args.output}")
    return 0


def check_files(args: argparse.Namespace) -> int:
    status = 0
    for path in args.files:
        status = max(status, check_file(path, args.max_problems, args.skip_lines))
    return status


def check_file(path: str, max_problems: int, skip_lines: int) -> int:
    """Lists the problems and plausibility warnings of one file on standard output, then a line of
    counts; 1 when it has a problem or cannot be read, else 0."""
    name = "<stdin>" if path == "-" else path
    report = CheckReport(name, max_problems)
    try:
        reading = Reading(source_of(path), strict=True, compression="infer", skip_lines=skip_lines)
        with reading:
            reader = reading.reader
            while reader.end not in ("end of content", "read error"):
                records, lines = reader.read_with_lines(CHECK_CHUNK)
                report.plausibility(records, lines)
                if reader.end == "malformed" and reader.problem is not None:
                    line, column, reason = reader.problem
                    report.problem(f"{name}:{line}" + (f":{column}" if column else "") + f": {reason}")
                    reader.skip_rest_of_line()
            if reader.end == "read error":
                raise OSError(5, "could not read the file to its end")
    except (OSError, ValueError, EOFError) as error:
        reason = error.strerror if isinstance(error, OSError) and error.strerror else str(error)
        print(f"brelvan check: cannot read {name}: {reason}", file=sys.stderr)
        return 1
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
            print(text)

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
        names = brelvan.RECORD_DTYPE.names or ()
        for i in _native.implausible(records):  # few: the details only for them
            for order, value in enumerate(records[i].tolist()[:8]):
                if order < 5 and value <= 0:
                    found.append((int(i), order, f"{names[order]} is {value!r}, not above zero"))
                elif order >= 5 and not 0 < value <= 100:
                    found.append((int(i), order, f"{names[order]} is {value!r}, outside (0, 100]"))
        tags = records["tag"].astype(np.int64)
        before = np.concatenate(([self.last_tag if self.last_tag is not None else tags[0] - 1], tags[:-1]))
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


class progress_bar:
    """A callback that draws a bar of the bytes read, when standard error is a terminal and the file
    is large; None otherwise. The bar is cleared at the end."""

    def __init__(self, path: str) -> None:
        self.total = 0
        try:
            if path != "-" and sys.stderr.isatty() and os.path.getsize(path) > PROGRESS_FROM_BYTES:
                self.total = os.path.getsize(path)
        except OSError:
            pass  # reading will say why

    def __enter__(self) -> Callable[[int], None] | None:
        return self.draw if self.total else None

    def draw(self, done: int) -> None:
        draw_progress(done, self.total)

    def __exit__(self, *exc: object) -> None:
        if self.total:
            sys.stderr.write("\r\033[K")
            sys.stderr.flush()


def draw_progress(done: int, total: int) -> None:
    width = 40
    filled = min(width, width * done // max(total, 1))
    sys.stderr.write(
        f"\rreading [{'#' * filled}{'.' * (width - filled)}] {done / 1e6:.0f} of {total / 1e6:.0f} MB"
    )
    sys.stderr.flush()


def print_summary(path: str, summary: brelvan.Summary, out: TextIO) -> None:
    print(f"file            {path}", file=out)
    print(f"records         {summary.records}", file=out)
    if not summary.records or summary.tags is None:
        print("                no complete record: nothing to average", file=out)
        return
    print(f"tags            {summary.tags[0]} to {summary.tags[1]}", file=out)
    print(f"average power   {in_watts(summary.average)}", file=out)
    for label, extreme in (("lowest power ", summary.lowest), ("highest power", summary.highest)):
        if extreme is not None:
            print(f"{label}   {in_watts(extreme.power)} at tag {extreme.tag}", file=out)
    if summary.energy is not None and summary.hours is not None and summary.hours_per_record is not None:
        scale, unit = (1e6, "MWh") if abs(summary.energy) >= 1e9 else (1e3, "kWh")
        print(
            f"energy          {summary.energy / scale:.3f} {unit} over {summary.hours:g} h "
            f"({summary.hours_per_record:g} h per record)",
            file=out,
        )


def power_unit(watts: float) -> tuple[float, str]:
    """The scale and unit to show power of this size in: kW, or MW from a megawatt on."""
    return (1e6, "MW") if abs(watts) >= 1e6 else (1e3, "kW")


def in_watts(value: float) -> str:
    scale, unit = power_unit(value)
    return f"{value:f} W ({value / scale:.3f} {unit})"


def write_csv(
    chunks: Iterator[npt.NDArray[np.void]], hours_per_record: float | None, out: TextIO
) -> brelvan.Summary:
    """One row per record, every float as its repr, so that reading it back gives the same bits;
    returns the summary of the records written."""
    summary = brelvan.Summary(hours_per_record=hours_per_record)
    fields = [name for name in brelvan.RECORD_DTYPE.names or () if name != "tag"]
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(["tag", *fields, "power"])
    for records in chunks:
        summary.update(records)
        watts = brelvan.power(records)
        columns = [records[name].tolist() for name in fields]
        for tag, *values in zip(records["tag"].tolist(), *columns, watts.tolist(), strict=True):
            writer.writerow([tag, *(repr(value) for value in values)])
    return summary
