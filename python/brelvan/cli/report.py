"""brelvan report: data files summarised in one streaming pass each, with the energy per period,
the capacity factor, and the records or periods as CSV."""

import argparse
import copy
import dataclasses
import datetime as dt
import sys
import warnings
from collections.abc import Iterator
from concurrent.futures import Future, ThreadPoolExecutor
from dataclasses import dataclass
from typing import Any, TextIO

import numpy as np
import numpy.typing as npt

from .. import (
    CSV_HEADER,
    TIMED_CSV_HEADER,
    Clock,
    Periods,
    ReadOptions,
    Summary,
    Timeline,
    TimingWarning,
    capacity_factor,
    csv_rows,
    iter_read,
    summarize,
)
from .errors import CommandError, OutputError, display_name, reading, source_of
from .options import duration_in_hours, power_in_watts, read_options_of, timing_of
from .outputs import Output, commit, refuse_input_as_output, refuse_one_file_twice
from .progress import ProgressBar
from .report_json import gaps_document, json_bytes, periods_document, summary_document
from .tables import TableOptions, plant_of, table_options_of
from .times import Timing, energy_text, hours_text, in_watts, power_text, time_text

CSV_CHUNK = 100_000  # records per chunk written to CSV: about 18 MB of text
PERIODS = ("hour", "day", "week", "month", "quarter", "year")

# How each period is named in the table and the CSV: by its start, as far as the period needs.
PERIOD_LABELS = {"day": "%Y-%m-%d", "month": "%Y-%m", "year": "%Y", "week": "%G-W%V"}


@dataclass
class ReportOptions:
    read_options: ReadOptions
    timing: Timing
    csv: str | None
    json: str | None = None
    table: TableOptions | None = None  # a CSV read by its columns, not the job's format


@dataclass
class Placed:
    """A summary's first and last slot and the slots of its extremes, kept as chunks go by."""

    summary: Summary
    first: int | None = None
    last: int | None = None
    lowest: int | None = None
    highest: int | None = None

    def update(self, chunk: npt.NDArray[np.void], slots: npt.NDArray[np.int64] | None) -> None:
        before = self.summary.records
        self.summary.update(chunk)
        if slots is None or not len(slots):
            return
        self.first = int(slots[0]) if self.first is None else self.first
        self.last = int(slots[-1])
        # An extreme that moved is one of this chunk's records.
        for name in ("lowest", "highest"):
            extreme = getattr(self.summary, name)
            if extreme is not None and extreme.record >= before:
                setattr(self, name, int(slots[extreme.record - before]))


@dataclass
class Tally:
    """What the files read so far add up to: their total, their periods, their timeline and the
    clock that times them (whose timeline it is). A file that fails part-way is taken back out, so
    that totals count only files read to their end."""

    total: Placed | None
    periods: Periods | None
    timeline: Timeline | None
    clock: Clock | None

    def snapshot(self) -> "Tally":
        total = None
        if self.total is not None:
            total = dataclasses.replace(self.total, summary=copy.copy(self.total.summary))
        # copied together, so that the copied clock's timeline is the copied timeline
        periods, timeline, clock = copy.deepcopy((self.periods, self.timeline, self.clock))
        return Tally(total, periods, timeline, clock)

    def new_file(self) -> None:
        if self.clock is not None:
            self.clock.new_source()
        elif self.timeline is not None:
            self.timeline.new_file()
        if self.periods is not None:
            self.periods.new_source()

    def placed(
        self, chunk: npt.NDArray[np.void]
    ) -> tuple[npt.NDArray[np.void], npt.NDArray[np.int64] | None]:
        """The chunk's records that count (all, unless a time repeats under --duplicates first)
        and their slots, from their tags; their gaps noted."""
        if self.clock is not None:
            placement = self.clock.place(chunk["tag"], warn=False)
            return (chunk if placement.kept is None else chunk[placement.kept]), placement.slots
        return chunk, self.timeline.slots(chunk["tag"]) if self.timeline is not None else None


def report(paths: list[str], options: ReportOptions) -> int:
    """Prints a summary of each file (and their total, for several), the gaps and the periods;
    writes the CSV, committed only when every file was read to its end. Returns the exit status."""
    # keep a CSV or JSON on standard output clean
    out = sys.stderr if "-" in (options.csv, options.json) else sys.stdout
    for name in (options.csv, options.json):
        if name:
            refuse_input_as_output(name, paths)
    timing = options.timing
    clock = timing.clock()
    tally = Tally(
        Placed(Summary(hours_per_record=timing.hours_per_record)) if len(paths) > 1 else None,
        new_periods(timing) if timing.per else None,
        clock.timeline if clock is not None else Timeline() if timing.hours_per_record is not None else None,
        clock,
    )
    refuse_one_file_twice({"--csv": options.csv, "--json": options.json})
    writer = RecordsCsv(options) if options.csv and not tally.periods else None
    periods_out: Output | None = None
    json_out: Output | None = None
    document: dict[str, Any] = {"files": [], "total": None, "periods": None}
    try:
        # opened before any work, each a name that cannot be written told at once
        periods_out = Output(options.csv) if options.csv and tally.periods else None
        json_out = Output(options.json) if options.json else None
        status, files_read = 0, 0
        for path in paths:
            before = tally.snapshot()
            tally.new_file()
            gaps_before = tally.timeline.counts() if tally.timeline is not None else (0, 0, 0)
            try:
                placed = summarize_file(path, options, tally, writer)
            except OutputError:
                raise
            except CommandError as error:
                print(f"brelvan report: {error}", file=sys.stderr)
                status, tally = 1, before
                continue
            files_read += 1
            print_summary(display_name(path), placed, timing, tally.clock, out)
            if not placed.summary.records:
                print(f"brelvan report: {display_name(path)} holds no complete record", file=sys.stderr)
            file_document = summary_document(display_name(path), placed, timing, tally.clock)
            if tally.timeline is not None:
                print_gaps(tally.timeline, gaps_before, timing, tally.clock, out)
                file_document["gaps"] = gaps_document(tally.timeline, gaps_before, timing, tally.clock)
                warn_breaks(display_name(path), tally.timeline)
            document["files"].append(file_document)
            status = status if placed.summary.records else 1
        if tally.total is not None:
            total_name = f"total of {files_read} files"
            print_summary(total_name, tally.total, timing, tally.clock, out)
            document["total"] = summary_document(total_name, tally.total, timing, tally.clock)
        if tally.periods is not None:
            print_periods(tally.periods, timing, out)
            document["periods"] = periods_document(tally.periods)
        if status == 0:
            # every output written out before the first is put in place: all of them, or none
            if periods_out is not None and tally.periods is not None:
                write_periods_csv(tally.periods, timing, periods_out)
            if writer is not None:
                writer.write_rest()
            if json_out is not None:
                json_out.write(json_bytes(document))
            commit([periods_out, writer.output if writer else None, json_out])
    finally:
        if writer is not None:
            writer.close()
        for output in (periods_out, writer.output if writer else None, json_out):
            if output is not None:
                output.discard()
    return status


def summarize_file(path: str, options: ReportOptions, tally: Tally, writer: "RecordsCsv | None") -> Placed:
    """One file's summary; its records also go to the total, the periods and the CSV. With a time
    per record, each record's slot comes from its tag, and the gaps are noted."""
    total, periods, clock = tally.total, tally.periods, tally.clock
    table = options.table
    source = reading("report", path, lambda: table.table(path)) if table is not None else source_of(path)
    hours = options.timing.hours_per_record
    read_options = options.read_options.arguments() if table is None else {}
    if total is None and periods is None and writer is None and tally.timeline is None:

        def whole() -> Placed:
            with ProgressBar(path) as progress:
                return Placed(summarize(source, hours_per_record=hours, progress=progress, **read_options))

        return reading("report", path, whole)

    def chunked() -> Placed:
        placed = Placed(Summary(hours_per_record=hours))
        with iter_read(source, CSV_CHUNK, **read_options) as chunks, ProgressBar(path) as progress:
            if writer is not None:
                writer.open()  # after the source opened
            for chunk in chunks:
                if progress is not None:
                    progress(chunks.position)
                chunk, slots = tally.placed(chunk)
                placed.update(chunk, slots)
                if total is not None:
                    total.update(chunk, slots)
                # UTC seconds, checked to lie within the years a calendar places
                seconds = clock.seconds_at(slots) if clock is not None and slots is not None else None
                if periods is not None:
                    with warnings.catch_warnings():
                        warnings.simplefilter("ignore", TimingWarning)  # said once, by warn_breaks
                        periods.update(chunk)
                if writer is not None:
                    writer.write(chunk, seconds, clock.zone if clock is not None else None)
        return placed

    return reading("report", path, chunked)


class RecordsCsv:
    """The records as CSV rows, written a chunk at a time by the core: [time,]tag, the eight fields and
    the power, every real in its shortest form that reads back to the same bits. A chunk's rows are
    made on a thread of their own (the core releases the GIL) while the rows before them are
    written and the next records read."""

    def __init__(self, options: ReportOptions) -> None:
        self.name = options.csv or "-"
        self.timed = options.timing.timed
        self.output: Output | None = None
        self.rows: Future[bytes] | None = None
        self.maker = ThreadPoolExecutor(max_workers=1, thread_name_prefix="brelvan csv")

    def open(self) -> None:
        if self.output is None:
            self.output = Output(self.name)
            self.output.write((TIMED_CSV_HEADER if self.timed else CSV_HEADER).encode())

    def write(
        self, chunk: npt.NDArray[np.void], seconds: npt.NDArray[np.float64] | None, zone: dt.tzinfo | None
    ) -> None:
        if seconds is not None:
            seconds = np.round(seconds).astype(np.int64)
        try:
            made = self.maker.submit(csv_rows, chunk, seconds, tz=zone)
        except RuntimeError:  # no thread to be had: the rows are made here, in turn
            made = Future()
            made.set_result(csv_rows(chunk, seconds, tz=zone))
        self._write_made()
        self.rows = made

    def _write_made(self) -> None:
        if self.rows is not None:
            assert self.output is not None
            self.output.write(self.rows.result())
            self.rows = None

    def write_rest(self) -> None:
        """Writes the rows still being made (the output then put in place with the others)."""
        self._write_made()

    def close(self) -> None:
        self.maker.shutdown(cancel_futures=True)


def print_summary(name: str, placed: Placed, timing: Timing, clock: Clock | None, out: TextIO) -> None:
    summary = placed.summary

    def row(label: str, value: str) -> None:
        print(f"{label:<17}{value}", file=out)

    row("file", name)
    row("records", f"{summary.records:,}")
    if summary.tags is None:
        row("", "no complete record: nothing to average")
        return
    order = "" if summary.tags_increase else " (not increasing: records are named by their number)"
    row("tags", f"{summary.tags[0]} to {summary.tags[1]}{order}")
    row("average power", in_watts(summary.average))
    for label, extreme, slot in (
        ("lowest power", summary.lowest, placed.lowest),
        ("highest power", summary.highest, placed.highest),
    ):
        if extreme is not None:
            where = f"tag {extreme.tag}" if summary.tags_increase else f"record {extreme.record + 1}"
            if clock is not None and slot is not None:
                where += f", {time_text(clock.time_at(slot))}"
            row(label, f"{in_watts(extreme.power)} at {where}")
    if clock is not None and placed.first is not None and placed.last is not None:
        row(
            "time", f"{time_text(clock.time_at(placed.first))} to {time_text(clock.time_at(placed.last + 1))}"
        )
    if summary.energy is not None and summary.hours is not None:
        per_record = hours_text(timing.hours_per_record or 0)
        row(
            "energy",
            f"{energy_text(summary.energy)} over {hours_text(summary.hours)} ({per_record} per record)",
        )
        if timing.rated_power is not None:
            row("capacity factor", capacity_text(summary.energy, summary.hours, timing))


GAPS_SHOWN = 10  # gaps listed per file; the rest are counted


def print_gaps(
    timeline: Timeline, before: tuple[int, int, int], timing: Timing, clock: Clock | None, out: TextIO
) -> None:
    """One line for each gap in the tags of the file just read (the first few), with the time it
    spans, then how many more. before is the timeline's counts when the file began."""
    hours = timing.hours_per_record or 0
    count, missing, kept = (now - then for now, then in zip(timeline.counts(), before, strict=True))
    shown = timeline.gaps[before[2] : before[2] + min(kept, GAPS_SHOWN)]
    for gap in shown:
        text = f"{hours_text(gap.missing * hours)} missing between tag {gap.after_tag} and {gap.tag}"
        if clock is not None:
            end = gap.first_slot + gap.missing
            text += f", {time_text(clock.time_at(gap.first_slot))} to {time_text(clock.time_at(end))}"
        print(f"{'gap':<17}{text}", file=out)
    if count > len(shown):
        more = missing - sum(gap.missing for gap in shown)
        print(f"{'':<17}... and {count - len(shown):,} more gaps, {more:,} records missing", file=out)


def warn_breaks(name: str, timeline: Timeline) -> None:
    """A warning for each file whose tags stopped increasing: from there on, its records are timed
    one after another."""
    for _, where in timeline.breaks:
        print(
            f"brelvan report: warning: {name}: tag {where.tag} of record {where.record + 1:,} does not "
            f"follow tag {where.previous}: from there on, records are timed one after another, not by "
            "their tags",
            file=sys.stderr,
        )
    timeline.breaks.clear()


def capacity_text(energy: float, hours: float, timing: Timing) -> str:
    """The capacity factor, flagged when above 1: the plant gave more than it is rated for. When the
    rated power was a bare number (watts) and the factor would be plausible in kilowatts, it was
    most likely meant in kilowatts, and the hint says so in the user's own figure."""
    rated_power = timing.rated_power
    assert rated_power is not None
    factor = capacity_factor(energy, hours, rated_power)
    share = f"{factor * 100:.1f} % of {power_text(rated_power)} rated over the {hours_text(hours)} recorded"
    text = f"{factor:.3f} ({share})"
    if factor > 1:
        text += f" - implausible, above 1: {power_text(rated_power)} rated"
        if timing.rated_bare is not None and capacity_factor(energy, hours, rated_power * 1e3) <= 1:
            text += f": did you mean {timing.rated_bare}kW?"
    return text


def new_periods(timing: Timing) -> Periods:
    """The periods the records are gathered in, in the zone (else on the start's own clock)."""
    assert timing.per is not None and timing.hours_per_record is not None
    return Periods(
        timing.per,  # type: ignore[arg-type]
        hours_per_record=timing.hours_per_record,
        start=timing.start,
        tz=timing.tz,
        rated_power=timing.rated_power,
        tags=timing.tags,
        duplicates=timing.duplicates,
    )


def period_label(start: dt.datetime, per: str) -> str:
    """A period by its start: 2026-03-29, 2026-03, 2026, 2026-W13, 2026-Q1, or for an hour its
    start with its offset (an hour repeats when clocks go back)."""
    if per == "quarter":
        return f"{start.year}-Q{(start.month - 1) // 3 + 1}"
    if per == "hour":
        return str(start.isoformat(timespec="minutes"))
    return str(start.strftime(PERIOD_LABELS[per]))


def period_rows(
    periods: Periods,
) -> Iterator[tuple[dt.datetime, str, int, int, float, float, float, float, float]]:
    """(start, label, records, expected, coverage, energy in Wh, average power in W, capacity
    factor, capacity factor over the hours recorded) of each period, NaN where a period has no
    records or no rated power was given."""
    for row in periods.rows():
        yield (
            row.start,
            period_label(row.start, periods.per),
            row.records,
            row.expected,
            row.coverage,
            row.energy,
            row.average_power,
            row.capacity_factor,
            row.capacity_factor_recorded,
        )


def print_periods(periods: Periods, timing: Timing, out: TextIO) -> None:
    rated = timing.rated_power
    header = f"\n{periods.per:<17}{'records':>10}  {'expected':>10}  {'energy':>16}  {'average power':>16}"
    print(header + ("  capacity factor" if rated else ""), file=out)
    for _, period, count, expected, _, energy, average, factor, _ in period_rows(periods):
        line = f"{period:<17}{count:>10,}  {expected:>10,}"
        line += f"  {energy_text(energy) if count else '-':>16}  {power_text(average) if count else '-':>16}"
        if rated:
            line += f"  {factor:>15.3f}" if count else f"  {'-':>15}"
        print(line, file=out)


def write_periods_csv(periods: Periods, timing: Timing, out: Output) -> None:
    """One row a period: its start as ISO 8601 with its offset (which datetime.fromisoformat reads,
    as in the JSON), its short label, then its figures."""
    rated = timing.rated_power
    header = f"{periods.per},label,records,expected,energy_wh,average_power_w,coverage" + (
        ",capacity_factor,capacity_factor_recorded" if rated else ""
    )
    lines = [header]
    for start, period, count, expected, coverage, energy, average, factor, recorded in period_rows(periods):
        line = f"{start.isoformat()},{period},{count},{expected},{energy!r},{average!r},{coverage!r}"
        if rated:
            line += f",{factor!r},{recorded!r}"
        lines.append(line)
    out.write(("\n".join(lines) + "\n").encode())


REPORT_EXAMPLE = """\
examples:
  brelvan report hydro_input.txt --hours-per-record 1 --csv power.csv
  brelvan report 2026-*.txt.gz --hours-per-record 15min --start 2026-01-01T00:00 \\
      --per month --rated-power 800kW
"""


def report_files(args: argparse.Namespace, parser: argparse.ArgumentParser) -> int:
    if args.csv == "-" and args.json == "-":
        parser.error("--csv - and --json -: only one of them can be standard output")
    plant = plant_of(args, parser)
    table = table_options_of(args, parser, plant)
    with_plant(args, parser, plant, table)
    options = ReportOptions(read_options_of(args), timing_of(args, parser), args.csv, args.json, table)
    return report(args.files, options)


def with_plant(
    args: argparse.Namespace,
    parser: argparse.ArgumentParser,
    plant: dict[str, Any],
    table: TableOptions | None,
) -> None:
    """The plant file's zone, rated power and time a record where no option gives them; records
    timed by a column are timed as Unix times are."""
    if args.tz is None and "tz" in plant:
        args.tz = str(plant["tz"])
    if args.rated_power is None and "rated_power" in plant:
        args.rated_power = power_in_watts(str(plant["rated_power"]))
    if args.hours_per_record is None and "hours_per_record" in plant:
        args.hours_per_record = duration_in_hours(str(plant["hours_per_record"]))
    if table is not None and table.time is not None:
        if args.tags != "records" or args.start is not None:
            parser.error("--time gives each record its time: give no --tags and no --start")
        args.tags = "unix"
    if table is not None and (args.layout != "lines" or args.compression not in ("infer", "none")):
        parser.error("a CSV read by its columns takes no --layout and no --compression")
