"""The brelvan command: the job, a report and a plot of a data file."""

import argparse
import csv
import math
import os
import sys
import warnings
from collections.abc import Sequence
from typing import TextIO

import Brelvan
import numpy as np
import numpy.typing as npt

import brelvan

# Files larger than this show a progress bar while they are read, when
# standard error is a terminal.
PROGRESS_FROM_BYTES = 64 * 2**20
PROGRESS_CHUNK = 100_000  # records per step of the bar, about 6 MB of text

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
        "file", nargs="?", default="hydro_input.txt", help="the data file (default: %(default)s)"
    )
    parser.add_argument(
        "--hours-per-record", type=positive_hours, metavar="H", help="hours that each record stands for"
    )


def positive_hours(text: str) -> float:
    hours = float(text)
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


def report_file(args: argparse.Namespace) -> int:
    records = load(args.file, "report")
    if records is None:
        return 1
    watts = brelvan.power(records)
    summary = sys.stderr if args.csv == "-" else sys.stdout  # keep a CSV on standard output clean
    print_summary(args.file, records, watts, args.hours_per_record, summary)
    if args.csv is not None:
        if args.csv == "-":
            write_csv(records, watts, sys.stdout)
        else:
            with open(args.csv, "w", newline="") as out:
                write_csv(records, watts, out)
    return 0 if len(records) else 1


def plot_file(args: argparse.Namespace) -> int:
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        print("brelvan plot: needs matplotlib; install it with: pip install 'brelvan[plot]'", file=sys.stderr)
        return 1
    records = load(args.file, "plot")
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


def load(path: str, command: str) -> npt.NDArray[np.void] | None:
    """The records of path; None (with the reason on standard error) when it cannot be read."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            records = read_with_progress(path) if shows_progress(path) else brelvan.read(path)
        except (OSError, ValueError) as error:
            reason = error.strerror if isinstance(error, OSError) and error.strerror else str(error)
            print(f"brelvan {command}: cannot read {path}: {reason}", file=sys.stderr)
            return None
    for warning in caught:
        print(f"brelvan {command}: warning: {warning.message}", file=sys.stderr)
    return records


def shows_progress(path: str) -> bool:
    try:
        return sys.stderr.isatty() and os.path.getsize(path) > PROGRESS_FROM_BYTES
    except OSError:
        return False  # reading will say why


def read_with_progress(path: str) -> npt.NDArray[np.void]:
    total = os.path.getsize(path)
    chunks = []
    try:
        for chunk, position in brelvan._chunks_with_position(path, PROGRESS_CHUNK):
            chunks.append(chunk)
            draw_progress(position, total)
    finally:
        sys.stderr.write("\r\033[K")  # the bar is gone when reading ends
        sys.stderr.flush()
    return np.concatenate(chunks) if chunks else np.zeros(0, dtype=brelvan.RECORD_DTYPE)


def draw_progress(done: int, total: int) -> None:
    width = 40
    filled = min(width, width * done // max(total, 1))
    sys.stderr.write(
        f"\rreading [{'#' * filled}{'.' * (width - filled)}] {done / 1e6:.0f} of {total / 1e6:.0f} MB"
    )
    sys.stderr.flush()


def print_summary(
    path: str, records: npt.NDArray[np.void], watts: npt.NDArray[np.float64], hours: float | None, out: TextIO
) -> None:
    print(f"file            {path}", file=out)
    print(f"records         {len(records)}", file=out)
    if not len(records):
        print("                no complete record: nothing to average", file=out)
        return
    tags = records["tag"]
    print(f"tags            {tags.min()} to {tags.max()}", file=out)
    print(f"average power   {in_watts(brelvan.average(records))}", file=out)
    low, high = int(np.argmin(watts)), int(np.argmax(watts))
    print(f"lowest power    {in_watts(float(watts[low]))} at tag {tags[low]}", file=out)
    print(f"highest power   {in_watts(float(watts[high]))} at tag {tags[high]}", file=out)
    if hours is not None:
        watt_hours = math.fsum(watts.tolist()) * hours
        scale, unit = (1e6, "MWh") if abs(watt_hours) >= 1e9 else (1e3, "kWh")
        print(
            f"energy          {watt_hours / scale:.3f} {unit} over {len(records) * hours:g} h "
            f"({hours:g} h per record)",
            file=out,
        )


def power_unit(watts: float) -> tuple[float, str]:
    """The scale and unit to show power of this size in: kW, or MW from a megawatt on."""
    return (1e6, "MW") if abs(watts) >= 1e6 else (1e3, "kW")


def in_watts(value: float) -> str:
    scale, unit = power_unit(value)
    return f"{value:f} W ({value / scale:.3f} {unit})"


def write_csv(records: npt.NDArray[np.void], watts: npt.NDArray[np.float64], out: TextIO) -> None:
    """One row per record, every float as its repr, so that reading it back gives the same bits."""
    fields = [name for name in records.dtype.names or () if name != "tag"]
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(["tag", *fields, "power"])
    columns = [records[name].tolist() for name in fields]
    for tag, *values in zip(records["tag"].tolist(), *columns, watts.tolist(), strict=True):
        writer.writerow([tag, *(repr(value) for value in values)])
