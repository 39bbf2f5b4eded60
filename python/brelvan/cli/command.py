"""The brelvan command: its options and subcommands, and the one line each error a user can cause ends in."""

import argparse
import sys
from collections.abc import Callable, Sequence

import brelvan

from .check import CHECK_EXAMPLE, check_files
from .errors import CommandError, OutputError
from .options import (
    MOST_LINES,
    MOST_PROBLEMS,
    Once,
    count_of,
    duration_in_hours,
    figure_size,
    parse_size,
    positive_count_of,
    power_in_watts,
    start_time,
)
from .outputs import guard_standard_output, silence_standard_output
from .plot import PLOT_EXAMPLE, plot_file
from .report import PERIODS, REPORT_EXAMPLE, report_files
from .run import RUN_EXAMPLE, run_job, run_job_here
from .start import remove_pending
from .tables import add_table_arguments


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
    except MemoryError:
        remove_pending()
        print(f"brelvan {args.command}: out of memory", file=sys.stderr)
        return 1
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
        "--per",
        choices=PERIODS,
        help="also print the records, expected records, energy and average power of each calendar hour, day, "
        "week (from Monday), month, quarter or year",
    )
    report_parser.add_argument(
        "--rated-power", type=power_in_watts, metavar="P",
        help="the plant's rated power, 1 W to 1 TW (800kW, 2.5MW; a bare number is watts): adds the capacity "
        "factor",
    )  # fmt: skip
    report_parser.add_argument(
        "--csv", metavar="OUT", action=Once,
        help="also write one row per record ([time,] tag, the fields, power), or with --per one per "
        "period, to OUT; '-' for standard output",
    )  # fmt: skip
    report_parser.add_argument(
        "--json", metavar="OUT", action=Once,
        help="also write the summaries, gaps, periods and total as one JSON document to OUT ('-' for "
        "standard output); every real reads back to the same bits, NaN and infinity are null",
    )  # fmt: skip
    add_reading_arguments(report_parser)
    add_table_arguments(report_parser)

    plot_parser = add_command(
        commands, "plot", "draw the power of each record, or its duration curve", PLOT_EXAMPLE, plot_file
    )
    plot_parser.add_argument(
        "file", nargs="?", default="hydro_input.txt",
        help="the data file, perhaps compressed; '-' for standard input (default: %(default)s)",
    )  # fmt: skip
    plot_parser.add_argument(
        "-o", "--output", metavar="OUT", required=True, action=Once,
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
        help=f"list at most N problems and N kinds of warnings per file (0 to {MOST_PROBLEMS:,}), then "
        "count the rest (default: %(default)s)",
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
    parser.add_argument(
        "--tz", metavar="ZONE",
        help="the time zone of the periods and of the times written or drawn (an IANA name such as "
        "Europe/Zurich; default: the offset of --start)",
    )  # fmt: skip
    parser.add_argument(
        "--tags", choices=("records", "seconds", "unix"), default="records",
        help="what the tags count: records (the default), seconds from --start, or Unix seconds (then "
        "without --start: the first tag is the start)",
    )  # fmt: skip
    parser.add_argument(
        "--duplicates", choices=("error", "first", "keep"), default="error",
        help="with --tags seconds or unix, records of one time: an error naming both lines (the "
        "default), the first of them counted, or all of them",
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
        "--threads",
        type=positive_count_of(brelvan.MAX_THREADS),
        default=None,
        metavar="N",
        help=f"threads that read a file of 8 MiB or more (1 to {brelvan.MAX_THREADS}; default: "
        "BRELVAN_THREADS, else every CPU this process may use); the results are the same for any number",
    )
    parser.add_argument(
        "--skip-lines",
        type=count_of(MOST_LINES),
        default=0,
        metavar="N",
        help=f"skip N header lines first (0 to {MOST_LINES:,})",
    )
