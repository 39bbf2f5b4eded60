"""brelvan report: data files summarised in one streaming pass each, with the energy per period,
the capacity factor, and the records or periods as CSV."""

import sys
from collections.abc import Iterator
from concurrent.futures import Future, ThreadPoolExecutor
from dataclasses import dataclass, field
from typing import TextIO

import numpy as np
import numpy.typing as npt

from . import _native
from ._command import (
    CommandError,
    Output,
    ProgressBar,
    Timing,
    display_name,
    energy_text,
    hours_text,
    in_watts,
    power_text,
    reading,
    source_of,
    time_text,
)
from ._power import RECORD_DTYPE, power
from ._reading import Summary, iter_read, summarize

CSV_CHUNK = 100_000  # records per chunk written to CSV: about 18 MB of text
PERIOD_UNITS = {"day": "D", "month": "M", "year": "Y"}


@dataclass
class Periods:
    """Records and the sum of their power per calendar period, in order."""

    per: str
    rows: dict[np.datetime64, list[float]] = field(default_factory=dict)

    def add(self, seconds: npt.NDArray[np.int64], watts: npt.NDArray[np.float64]) -> None:
        keys = seconds.astype("datetime64[s]").astype(f"datetime64[{PERIOD_UNITS[self.per]}]")
        starts = np.flatnonzero(np.concatenate(([True], keys[1:] != keys[:-1])))
        sums = np.add.reduceat(watts, starts)
        counts = np.diff(np.append(starts, len(keys)))
        for key, count, total in zip(keys[starts], counts.tolist(), sums.tolist(), strict=True):
            row = self.rows.setdefault(key, [0, 0.0])
            row[0] += count
            row[1] += total


@dataclass
class ReportOptions:
    strict: bool
    skip_lines: int
    timing: Timing
    csv: str | None


def report(paths: list[str], options: ReportOptions) -> int:
    """Prints a summary of each file (and their total, for several), and the periods; writes the
    CSV. Returns the exit status."""
    out = sys.stderr if options.csv == "-" else sys.stdout  # keep a CSV on standard output clean
    timing = options.timing
    total = Summary(hours_per_record=timing.hours_per_record) if len(paths) > 1 else None
    periods = Periods(timing.per) if timing.per else None
    writer = RecordsCsv(options) if options.csv and not periods else None
    periods_out = Output(options.csv) if options.csv and periods else None  # before any work
    try:
        status, before = 0, 0
        for path in paths:
            try:
                summary = summarize_file(path, options, before, total, periods, writer)
            except CommandError as error:
                print(f"brelvan report: {error}", file=sys.stderr)
                status = 1
                continue
            print_summary(display_name(path), summary, timing, before, out)
            before += summary.records
            status = status if summary.records else 1
        if total is not None:
            print_summary(f"total of {len(paths)} files", total, timing, 0, out)
        if periods is not None:
            print_periods(periods, timing, out)
            if periods_out is not None:
                write_periods_csv(periods, timing, periods_out)
                periods_out.done()
        if writer is not None:
            writer.done()
    finally:
        if writer is not None:
            writer.close()
        for output in (periods_out, writer.output if writer else None):
            if output is not None:
                output.discard()
    return status


def summarize_file(
    path: str,
    options: ReportOptions,
    before: int,
    total: Summary | None,
    periods: Periods | None,
    writer: "RecordsCsv | None",
) -> Summary:
    """One file's summary; its records also go to the total, the periods and the CSV."""
    source = source_of(path)
    hours = options.timing.hours_per_record
    strict, skip_lines = options.strict, options.skip_lines
    if total is None and periods is None and writer is None:

        def whole() -> Summary:
            with ProgressBar(path) as progress:
                return summarize(
                    source, hours_per_record=hours, progress=progress, strict=strict, skip_lines=skip_lines
                )

        return reading("report", path, whole)

    def chunked() -> Summary:
        summary = Summary(hours_per_record=hours)
        chunks = iter_read(source, CSV_CHUNK, strict=strict, skip_lines=skip_lines)  # opens before the output
        if writer is not None:
            writer.open()
        for chunk in chunks:
            first = before + summary.records
            summary.update(chunk)
            if total is not None:
                total.update(chunk)
            seconds = options.timing.seconds(first, len(chunk)) if options.timing.start else None
            if periods is not None and seconds is not None:
                periods.add(seconds, power(chunk))
            if writer is not None:
                writer.write(chunk, seconds)
        return summary

    return reading("report", path, chunked)


class RecordsCsv:
    """The records as CSV rows, written a chunk at a time by the core: [time,]tag, the eight fields and
    the power, every real in its shortest form that reads back to the same bits. A chunk's rows are
    made on a thread of their own (the core releases the GIL) while the rows before them are
    written and the next records read."""

    def __init__(self, options: ReportOptions) -> None:
        self.name = options.csv or "-"
        self.timed = options.timing.start is not None
        self.output: Output | None = None
        self.rows: Future[bytes] | None = None
        self.maker = ThreadPoolExecutor(max_workers=1, thread_name_prefix="brelvan csv")

    def open(self) -> None:
        if self.output is None:
            self.output = Output(self.name)
            names = [name for name in RECORD_DTYPE.names or () if name != "tag"]
            header = ["time"] * self.timed + ["tag", *names, "power"]
            self.output.write((",".join(header) + "\n").encode())

    def write(self, chunk: npt.NDArray[np.void], seconds: npt.NDArray[np.int64] | None) -> None:
        made = self.maker.submit(_native.csv_rows, chunk, seconds)
        self._write_made()
        self.rows = made

    def _write_made(self) -> None:
        if self.rows is not None:
            assert self.output is not None
            self.output.write(self.rows.result())
            self.rows = None

    def done(self) -> None:
        self._write_made()
        if self.output is not None:
            self.output.done()

    def close(self) -> None:
        self.maker.shutdown(cancel_futures=True)


def print_summary(name: str, summary: Summary, timing: Timing, before: int, out: TextIO) -> None:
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
    for label, extreme in (("lowest power", summary.lowest), ("highest power", summary.highest)):
        if extreme is not None:
            where = f"tag {extreme.tag}" if summary.tags_increase else f"record {extreme.record + 1}"
            if timing.start is not None:
                where += f", {time_text(timing.time_at(before + extreme.record))}"
            row(label, f"{in_watts(extreme.power)} at {where}")
    if timing.start is not None:
        end = timing.time_at(before + summary.records)
        row("time", f"{time_text(timing.time_at(before))} to {time_text(end)}")
    if summary.energy is not None and summary.hours is not None:
        per_record = hours_text(timing.hours_per_record or 0)
        row(
            "energy",
            f"{energy_text(summary.energy)} over {hours_text(summary.hours)} ({per_record} per record)",
        )
        if timing.rated_power is not None:
            row("capacity factor", capacity_text(summary.energy, summary.hours, timing.rated_power))


def capacity_factor(energy: float, hours: float, rated_power: float) -> float:
    """The energy over what the rated power would give in the same hours."""
    return energy / (rated_power * hours)


def capacity_text(energy: float, hours: float, rated_power: float) -> str:
    factor = capacity_factor(energy, hours, rated_power)
    return f"{factor:.3f} ({factor * 100:.1f} % of {power_text(rated_power)} rated)"


def period_rows(periods: Periods, timing: Timing) -> Iterator[tuple[str, int, float, float, float | None]]:
    """(period, records, energy in Wh, average power in W, capacity factor or None) of each period."""
    hours = timing.hours_per_record or 0
    rated = timing.rated_power
    for key, (count, watts) in periods.rows.items():
        energy = watts * hours
        factor = capacity_factor(energy, count * hours, rated) if rated else None
        yield str(key), int(count), energy, watts / count, factor


def print_periods(periods: Periods, timing: Timing, out: TextIO) -> None:
    rated = timing.rated_power
    print(f"\n{periods.per:<12}{'records':>10}  {'energy':>16}  {'average power':>16}", end="", file=out)
    print("  capacity factor" if rated else "", file=out)
    for period, count, energy, average, factor in period_rows(periods, timing):
        line = f"{period:<12}{count:>10,}  {energy_text(energy):>16}  {power_text(average):>16}"
        if factor is not None:
            line += f"  {factor:>15.3f}"
        print(line, file=out)


def write_periods_csv(periods: Periods, timing: Timing, out: Output) -> None:
    rated = timing.rated_power
    header = f"{periods.per},records,energy_wh,average_power_w" + (",capacity_factor" if rated else "")
    lines = [header]
    for period, count, energy, average, factor in period_rows(periods, timing):
        line = f"{period},{count},{energy!r},{average!r}"
        if factor is not None:
            line += f",{factor!r}"
        lines.append(line)
    out.write(("\n".join(lines) + "\n").encode())
