"""The command's options that take values, each checked against the range its help states."""

import argparse
import datetime as dt
import math
import re
import sys
from collections.abc import Callable
from dataclasses import dataclass

from .. import BadLines, Duplicates, Layout, ReadOptions, Tags, hours_of, watts_of
from .times import Timing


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
    threads = getattr(args, "threads", None)
    options = ReadOptions(layout, on_bad_lines, args.tags_as_reals, compression, args.skip_lines, threads)
    try:
        options.thread_count()  # BRELVAN_THREADS, when it decides, is checked before any work
    except ValueError as error:
        sys.exit(f"brelvan {args.command}: {error}")
    return options


def positive_count_of(most: int) -> Callable[[str], int]:
    """A whole number from 1 to most."""
    return count_of(most, least=1)


MOST_LINES = 10**12  # --skip-lines


MOST_PROBLEMS = 10**9  # --max-problems


def count_of(most: int, least: int = 0) -> Callable[[str], int]:
    """A whole number from least to most, for an option whose help states that range."""

    def count(text: str) -> int:
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"must be a whole number, not {text}") from None
        if not least <= value <= most:
            raise argparse.ArgumentTypeError(f"must be from {least} to {most:,}, not {text}")
        return value

    return count


class Once(argparse.Action):
    """An option that may be given once: a second value is a usage error, not silently the one
    taken."""

    def __call__(
        self,
        parser: argparse.ArgumentParser,
        namespace: argparse.Namespace,
        values: object,
        option_string: str | None = None,
    ) -> None:
        if getattr(namespace, self.dest, None) is not None:
            raise argparse.ArgumentError(self, f"given twice: {getattr(namespace, self.dest)} and {values}")
        setattr(namespace, self.dest, values)


# The ranges the help states: a record stands for 1 s to a leap year; a plant is rated 1 W to 1 TW;
# a start lies in the years 1900 to 2199.
SHORTEST_HOURS, LONGEST_HOURS = 1 / 3600, 8784.0


LEAST_WATTS, MOST_WATTS = 1.0, 1e12


FIRST_YEAR, LAST_YEAR = 1900, 2199


def within(read: Callable[[str], float], text: str, least: float, most: float, what: str) -> float:
    """text read as the package reads such a value, from least to most (the range the help states);
    what says what is expected, for the message when text is not one."""
    try:
        value = read(text)
    except ValueError:
        value = math.nan
    if not least <= value <= most:
        raise argparse.ArgumentTypeError(f"must be a {what}, not {text}")
    return value


def duration_in_hours(text: str) -> float:
    what = "duration from 1 s to 8784 h: hours (1, 0.25) or with a unit (15min, 900s, 1h)"
    return within(hours_of, text, SHORTEST_HOURS, LONGEST_HOURS, what)


class Watts(float):
    """A power in watts, with the text it was given as when that was a bare number."""

    bare: str | None = None


def power_in_watts(text: str) -> Watts:
    what = "power from 1 W to 1 TW: watts, or with a unit (800kW, 2.5MW)"
    watts = Watts(within(watts_of, text, LEAST_WATTS, MOST_WATTS, what))
    if re.fullmatch(r"\s*[0-9.eE+-]+\s*", text):
        watts.bare = text.strip()
    return watts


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
    tz = getattr(args, "tz", None)
    tags: Tags = getattr(args, "tags", "records")
    unix = tags == "unix"
    if args.start is not None and hours is None:
        parser.error("--start needs --hours-per-record")
    if unix and args.start is not None:
        parser.error("--tags unix takes the first tag as the start: give no --start")
    if tags != "records" and hours is None:
        parser.error(f"--tags {tags} needs --hours-per-record")
    if tags == "seconds" and args.start is None:
        parser.error("--tags seconds needs --start")
    if per is not None and args.start is None and not unix:
        parser.error("--per needs --start (and --hours-per-record), or --tags unix")
    if tz is not None and args.start is None and not unix:
        parser.error("--tz needs --start, or --tags unix")
    if rated is not None and hours is None:
        parser.error("--rated-power needs --hours-per-record")
    duplicates: Duplicates = getattr(args, "duplicates", "error")
    if duplicates != "error" and not unix and tags != "seconds":
        parser.error(f"--duplicates {duplicates} needs --tags seconds or --tags unix")
    timing = Timing(hours, args.start, per, rated, getattr(rated, "bare", None), tz, tags, duplicates)
    try:
        timing.clock()  # the zone, and the start in it
    except ValueError as error:
        parser.error(str(error).replace("tz ", "--tz ", 1).replace("start ", "--start ", 1))
    return timing


@dataclass(frozen=True)
class Size:
    inches: tuple[float, float]
    dpi: float


DPI = 100.0
FEWEST_PIXELS, MOST_PIXELS = 100, 20000


def parse_size(text: str) -> Size:
    """WxH in pixels (1000x450, or 1200x600px) or in inches (8x4in), at 100 pixels an inch; 100 to
    20000 pixels a side."""
    match = re.fullmatch(r"\s*(\d+(?:\.\d*)?)\s*[xX]\s*(\d+(?:\.\d*)?)\s*(px|in)?\s*", text)
    if not match:
        raise ValueError(f"must be WIDTHxHEIGHT in pixels (1200x600) or inches (8x4in), not {text}")
    width, height = float(match[1]), float(match[2])
    if match[3] == "in":
        width, height = width * DPI, height * DPI
    if not (FEWEST_PIXELS <= width <= MOST_PIXELS and FEWEST_PIXELS <= height <= MOST_PIXELS):
        raise ValueError(f"must be {FEWEST_PIXELS} to {MOST_PIXELS} pixels a side, not {text}")
    return Size((width / DPI, height / DPI), DPI)
