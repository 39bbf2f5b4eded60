"""The brelvan command: the job, a report, a plot and a check of data files."""

import argparse
import datetime as dt
import math
import os
import re
import signal
import sys
from collections.abc import Callable, Sequence

import Brelvan

import brelvan

from ._check import check_file
from ._command import (
    CommandError,
    OutputError,
    ProgressBar,
    StandardOutput,
    Timing,
    display_name,
    guard_standard_output,
    reason,
    source_of,
)
from ._plot import PlotRequest, parse_size, plot
from ._report import PERIOD_UNITS, ReportOptions, report
from ._sources import BadLines, Layout, ReadOptions

EXIT_INTERRUPTED = 130  # 128 + SIGINT, as shells report a command Ctrl-C ended
EXIT_BROKEN_PIPE = 141  # 128 + SIGPIPE, as shells report a tool whose reader went away

RUN_EXAMPLE = """\
example:
  brelvan run -C plant-data    # reads plant-data/hydro_input.txt, writes its results there
"""
REPORT_EXAMPLE = """\
examples:
  brelvan report hydro_input.txt --hours-per-record 1 --csv power.csv
  brelvan report 2026-*.txt.gz --hours-per-record 15min --start 2026-01-01T00:00 \\
      --per month --rated-power 800kW
"""
PLOT_EXAMPLE = """\
examples:
  brelvan plot hydro_input.txt -o power.png --hours-per-record 0.25
  brelvan plot year.txt.gz -o duration.svg --duration --size 1200x600
"""
CHECK_EXAMPLE = """\
example:
  brelvan check plant-a.txt plant-b.txt.gz --skip-lines 1
exit status: 0 when every file is one record of nine values per line, 1 when a file is not
(or cannot be read), 2 for a usage error; plausibility warnings do not change it.
"""


# The signals that end the command as Ctrl-C does, cleaning up first: each is taken for an
# exception, so that outputs not yet complete are discarded on the way out.
ENDING_SIGNALS = tuple(
    getattr(signal, name) for name in ("SIGTERM", "SIGHUP", "SIGQUIT") if hasattr(signal, name)
)


class Ended(BaseException):
    """The command was asked to end by a signal."""

    def __init__(self, number: int) -> None:
        super().__init__(number)
        self.number = number


def end_on_signal(number: int, frame: object) -> None:
    raise Ended(number)


def main(argv: Sequence[str] | None = None) -> int:
    """Runs the command; returns its exit status. What a user can cause ends in one line on
    standard error, never a traceback."""
    previous = {number: signal.signal(number, end_on_signal) for number in ENDING_SIGNALS}
    try:
        return run_command(argv)
    except KeyboardInterrupt:
        print("brelvan: interrupted", file=sys.stderr)
        return EXIT_INTERRUPTED
    except BrokenPipeError:
        silence_standard_output()
        return EXIT_BROKEN_PIPE
    except Ended as ended:
        print(f"brelvan: ended by {signal.Signals(ended.number).name}", file=sys.stderr)
        return 128 + ended.number
    finally:
        for number, handler in previous.items():
            signal.signal(number, handler)


def silence_standard_output() -> None:
    """Drops what is left for standard output, so that flushing it at exit, into a pipe nobody reads
    any more (or a full device), fails no more."""
    raw = getattr(getattr(sys.stdout, "buffer", None), "raw", None)
    if isinstance(raw, StandardOutput):
        raw.dropping = True


def run_command(argv: Sequence[str] | None) -> int:
    parser = build_parser()
    args, unknown = parser.parse_known_args(argv)
    command_parser: argparse.ArgumentParser = getattr(args, "parser", parser)
    if unknown:
        command_parser.error(f"unrecognized arguments: {' '.join(unknown)}")
    if args.command is None:
        return run_job_here()
    try:
        guard_standard_output()
        status: int = args.handler(args, command_parser)
        sys.stdout.flush()
    except OutputError as error:
        print(f"brelvan {args.command}: {error}", file=sys.stderr)
        silence_standard_output()
        return 1
    except CommandError as error:
        print(f"brelvan {args.command}: {error}", file=sys.stderr)
        return 1
    except RuntimeError as error:
        if "thread" not in str(error):
            raise
        print(f"brelvan {args.command}: cannot start a thread: {error}", file=sys.stderr)
        return 1
    return status


def run_job_here() -> int:
    """main_func, with Ctrl-C and SIGTERM taking their default action while it runs: it holds the
    interpreter, so a Python handler would only run once the job had finished and written its files."""
    previous = {number: signal.signal(number, signal.SIG_DFL) for number in (signal.SIGINT, signal.SIGTERM)}
    try:
        return Brelvan.main_func()
    finally:
        for number, handler in previous.items():
            signal.signal(number, handler)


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

    run = add_command(commands, "run", "run the job, in the current folder or in DIR", RUN_EXAMPLE, run_job)
    run.add_argument("-C", dest="folder", metavar="DIR", default=".", help="run in DIR (default: here)")

    summary = "summarise data files in one streaming pass each, without touching the log"
    report_parser = add_command(commands, "report", summary, REPORT_EXAMPLE, report_files)
    report_parser.add_argument(
        "files", nargs="*", default=["hydro_input.txt"], metavar="FILE",
        help="data files, perhaps .gz, .bz2 or .xz; '-' for standard input (default: hydro_input.txt); "
        "several give a summary each, then their total",
    )  # fmt: skip
    add_time_arguments(report_parser)
    report_parser.add_argument(
        "--per", choices=sorted(PERIOD_UNITS), help="also print the energy of each day, month or year"
    )
    report_parser.add_argument(
        "--rated-power", type=power_in_watts, metavar="P",
        help="the plant's rated power, 1 W to 1 TW (800kW, 2.5MW; a bare number is watts): adds the capacity "
        "factor",
    )  # fmt: skip
    report_parser.add_argument(
        "--csv", metavar="OUT",
        help="also write one row per record ([time,] tag, the fields, power), or with --per one per "
        "period, to OUT; '-' for standard output",
    )  # fmt: skip
    add_reading_arguments(report_parser)

    plot_parser = add_command(
        commands, "plot", "draw the power of each record, or its duration curve", PLOT_EXAMPLE, plot_file
    )
    plot_parser.add_argument(
        "file", nargs="?", default="hydro_input.txt",
        help="the data file, perhaps compressed; '-' for standard input (default: %(default)s)",
    )  # fmt: skip
    plot_parser.add_argument(
        "-o", "--output", metavar="OUT", required=True,
        help="the figure to write, in the format its suffix names (.png, .svg, .pdf, ...)",
    )  # fmt: skip
    add_time_arguments(plot_parser)
    plot_parser.add_argument(
        "--size", type=figure_size, default=parse_size("1000x450"), metavar="WxH",
        help="the figure's size in pixels (1000x450, the default; 1200x600px) or in inches (8x4in), "
        "100 to 20000 pixels a side at 100 pixels an inch",
    )  # fmt: skip
    plot_parser.add_argument(
        "--duration", action="store_true",
        help="draw the power duration curve: power from highest to lowest against the share of time",
    )  # fmt: skip
    plot_parser.add_argument(
        "--y-from-data", action="store_true", help="start the power axis at the data, not at zero"
    )
    add_reading_arguments(plot_parser)

    summary = "check that data files hold one record of nine values per line"
    check = add_command(commands, "check", summary, CHECK_EXAMPLE, check_files)
    check.add_argument("files", nargs="+", metavar="FILE", help="the data files ('-' for standard input)")
    check.add_argument(
        "--max-problems", type=count_of(MOST_PROBLEMS), default=20, metavar="N",
        help="list at most N problems and N kinds of warnings per file (0 to 10**9), then count the rest "
        "(default: %(default)s)",
    )  # fmt: skip
    add_reading_arguments(check, layouts=False)
    return parser


type Handler = Callable[[argparse.Namespace, argparse.ArgumentParser], int]


def add_command(
    commands: "argparse._SubParsersAction[argparse.ArgumentParser]",
    name: str,
    summary: str,
    example: str,
    handler: Handler,
) -> argparse.ArgumentParser:
    parser = commands.add_parser(
        name,
        help=summary,
        description=summary[0].upper() + summary[1:] + ".",
        epilog=example,
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    parser.set_defaults(handler=handler, parser=parser)
    return parser


def add_time_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "--hours-per-record", type=duration_in_hours, metavar="H",
        help="the time each record stands for, 1 s to 8784 h: hours (1, 0.25) or with a unit (15min, 900s, "
        "1h)",
    )  # fmt: skip
    parser.add_argument(
        "--start", type=start_time, metavar="TIME",
        help="the time of the first record, 1900 to 2199 (2026-01-01T00:00, or with its offset from UTC: "
        "2026-01-01T00:00+01:00, 2026-01-01T00:00Z), with --hours-per-record: dates on the x axis, in the "
        "CSV and per period",
    )  # fmt: skip


def add_reading_arguments(parser: argparse.ArgumentParser, *, layouts: bool = True) -> None:
    if layouts:
        parser.add_argument(
            "--layout", choices=("lines", "stream"), default="lines",
            help="lines (the default): one record of nine values per line; stream: nine values per record "
            "whatever the line breaks, up to the first malformed record, as the job reads",
        )  # fmt: skip
        parser.add_argument(
            "--on-bad-lines", choices=("error", "warn", "skip"), default="error",
            help="with --layout lines, a line that is not one record: an error (the default), or skipped "
            "with a warning, or skipped quietly",
        )  # fmt: skip
        parser.add_argument("--strict", action="store_true", help="deprecated: the same as --layout lines")
    parser.add_argument(
        "--tags-as-reals", action="store_true",
        help="accept a tag written as a real of whole value (1.100000000000000000e+01, as numpy.savetxt's "
        "default format writes it)",
    )  # fmt: skip
    parser.add_argument(
        "--compression", choices=("infer", "gzip", "bz2", "xz", "none"), default="infer",
        help="how the data is compressed (default: from a name's suffix, .gz, .bz2 or .xz; needed for "
        "compressed standard input)",
    )  # fmt: skip
    parser.add_argument(
        "--skip-lines",
        type=count_of(MOST_LINES),
        default=0,
        metavar="N",
        help="skip N header lines first (0 to 10**12)",
    )


def read_options_of(args: argparse.Namespace) -> ReadOptions:
    """The reading options a command was given; --strict, deprecated, is --layout lines."""
    layout: Layout = getattr(args, "layout", "lines")
    if getattr(args, "strict", False):
        print(
            f"brelvan {args.command}: warning: --strict is deprecated: reading by lines is the default",
            file=sys.stderr,
        )
        layout = "lines"
    on_bad_lines: BadLines = getattr(args, "on_bad_lines", "error")
    compression = None if args.compression == "none" else args.compression
    return ReadOptions(layout, on_bad_lines, args.tags_as_reals, compression, args.skip_lines)


MOST_LINES = 10**12  # --skip-lines
MOST_PROBLEMS = 10**9  # --max-problems


def count_of(most: int) -> Callable[[str], int]:
    """A whole number from 0 to most, for an option whose help states that range."""

    def count(text: str) -> int:
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"must be a whole number, not {text}") from None
        if not 0 <= value <= most:
            raise argparse.ArgumentTypeError(f"must be from 0 to {most:,}, not {text}")
        return value

    return count


DURATION_UNITS = {"": 1.0, "h": 1.0, "min": 1 / 60, "s": 1 / 3600}
POWER_UNITS = {"": 1.0, "w": 1.0, "kw": 1e3, "mw": 1e6, "gw": 1e9}
# The ranges the help states: a record stands for 1 s to a leap year; a plant is rated 1 W to 1 TW;
# a start lies in the years 1900 to 2199.
SHORTEST_HOURS, LONGEST_HOURS = 1 / 3600, 8784.0
LEAST_WATTS, MOST_WATTS = 1.0, 1e12
FIRST_YEAR, LAST_YEAR = 1900, 2199


def quantity(text: str, units: dict[str, float], what: str, least: float, most: float) -> float:
    """A number with an optional unit from units, in their base unit, from least to most; what says
    what is expected, for the message when text is not one."""
    match = re.fullmatch(r"\s*([0-9]*\.?[0-9]+(?:[eE][-+]?[0-9]+)?)\s*([a-zA-Z]*)\s*", text)
    value = float(match[1]) * units[match[2].lower()] if match and match[2].lower() in units else math.nan
    if not (math.isfinite(value) and least <= value <= most):
        raise argparse.ArgumentTypeError(f"must be a {what}, not {text}")
    return value


def duration_in_hours(text: str) -> float:
    what = "duration from 1 s to 8784 h: hours (1, 0.25) or with a unit (15min, 900s, 1h)"
    return quantity(text, DURATION_UNITS, what, SHORTEST_HOURS, LONGEST_HOURS)


def power_in_watts(text: str) -> float:
    what = "power from 1 W to 1 TW: watts, or with a unit (800kW, 2.5MW)"
    return quantity(text, POWER_UNITS, what, LEAST_WATTS, MOST_WATTS)


def start_time(text: str) -> dt.datetime:
    """A date and time, with its offset from UTC (+01:00, Z) kept when given."""
    try:
        moment = dt.datetime.fromisoformat(text)
    except ValueError:
        moment = None
    if moment is None or not FIRST_YEAR <= moment.year <= LAST_YEAR:
        raise argparse.ArgumentTypeError(
            f"must be a date and time from {FIRST_YEAR} to {LAST_YEAR} such as 2026-01-01T00:00 (or with "
            f"its offset, 2026-01-01T00:00+01:00), not {text}"
        )
    return moment


def figure_size(text: str) -> object:
    try:
        return parse_size(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


def timing_of(args: argparse.Namespace, parser: argparse.ArgumentParser) -> Timing:
    """The time options, checked against each other."""
    hours = args.hours_per_record
    per = getattr(args, "per", None)
    rated = getattr(args, "rated_power", None)
    if args.start is not None and hours is None:
        parser.error("--start needs --hours-per-record")
    if per is not None and args.start is None:
        parser.error("--per needs --start (and --hours-per-record)")
    if rated is not None and hours is None:
        parser.error("--rated-power needs --hours-per-record")
    return Timing(hours, args.start, per, rated)


def run_job(args: argparse.Namespace, parser: argparse.ArgumentParser) -> int:
    folder = args.folder
    if not os.path.isdir(folder):
        parser.error(f"no such folder: {folder}")
    os.chdir(folder)
    status = run_job_here()
    if status == 0:
        with open("hydro_output.txt") as result:
            written = result.read()
        print(f"average power {written} W ({os.path.normpath(os.path.join(folder, 'hydro_output.txt'))})")
    return status


def report_files(args: argparse.Namespace, parser: argparse.ArgumentParser) -> int:
    options = ReportOptions(read_options_of(args), timing_of(args, parser), args.csv)
    return report(args.files, options)


def plot_file(args: argparse.Namespace, parser: argparse.ArgumentParser) -> int:
    request = PlotRequest(
        args.file, args.output, read_options_of(args), timing_of(args, parser), args.size,
        args.duration, args.y_from_data,
    )  # fmt: skip
    print(plot(request))
    return 0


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
