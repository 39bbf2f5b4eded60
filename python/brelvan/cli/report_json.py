"""brelvan report --json: the summaries, gaps, periods and total as one JSON document, every real in
its shortest form that reads back to the same bits, NaN and infinity as null (docs/report-json.md
names every key and unit)."""

import json
import math
from typing import Any

from .. import Clock, Periods, Timeline, capacity_factor
from .times import Timing


def summary_document(name: str, placed: Any, timing: Timing, clock: Clock | None) -> dict[str, Any]:
    """One file's summary (or the total's): what the text summary says, in numbers."""
    summary = placed.summary
    document: dict[str, Any] = {
        "file": name,
        "records": summary.records,
        "tags": list(summary.tags) if summary.tags is not None else None,
        "tags_increase": summary.tags_increase,
        "average_power_w": summary.average,
        "total_power_w": summary.total_power,
    }
    for key, extreme, slot in (
        ("lowest", summary.lowest, placed.lowest),
        ("highest", summary.highest, placed.highest),
    ):
        document[key] = None
        if extreme is not None:
            document[key] = {
                "power_w": extreme.power,
                "record": extreme.record,
                "tag": extreme.tag,
                "time": _time(clock, slot),
            }
    timed = placed.first is not None and placed.last is not None
    document["start"] = _time(clock, placed.first) if timed else None
    document["end"] = _time(clock, placed.last + 1) if timed else None
    document["hours"] = summary.hours
    document["energy_wh"] = summary.energy
    rated = timing.rated_power
    document["rated_power_w"] = rated
    factor = None
    if rated is not None and summary.energy is not None and summary.hours:
        factor = capacity_factor(summary.energy, summary.hours, rated)
    document["capacity_factor_recorded"] = factor
    return document


def gaps_document(
    timeline: Timeline, before: tuple[int, int, int], timing: Timing, clock: Clock | None
) -> dict[str, Any]:
    """The gaps in the tags of the file just read: all counted, the first kept listed whole."""
    count, missing, kept = (now - then for now, then in zip(timeline.counts(), before, strict=True))
    hours = timing.hours_per_record or 0.0
    listed = []
    for gap in timeline.gaps[before[2] : before[2] + kept]:
        listed.append(
            {
                "after_tag": gap.after_tag,
                "tag": gap.tag,
                "missing_records": gap.missing,
                "hours": gap.missing * hours,
                "start": _time(clock, gap.first_slot),
                "end": _time(clock, gap.first_slot + gap.missing),
            }
        )
    return {"count": count, "missing_records": missing, "listed": listed}


def periods_document(periods: Periods) -> dict[str, Any]:
    """Each period's figures, as brelvan.periods gives them, with its start in ISO 8601."""
    rows = []
    for row in periods.rows():
        rows.append(
            {
                "start": row.start.isoformat(),
                "records": row.records,
                "expected": row.expected,
                "coverage": row.coverage,
                "energy_wh": row.energy,
                "average_power_w": row.average_power,
                "capacity_factor": row.capacity_factor,
                "capacity_factor_recorded": row.capacity_factor_recorded,
            }
        )
    return {"per": periods.per, "rows": rows}


def json_bytes(document: dict[str, Any]) -> bytes:
    """The document as JSON: reals as repr writes them (the shortest that reads back to the same
    bits), NaN and infinity (which JSON has no word for) as null."""
    return (json.dumps(_finite(document), indent=2, allow_nan=False) + "\n").encode()


def _finite(value: Any) -> Any:
    if isinstance(value, float) and not math.isfinite(value):
        return None
    if isinstance(value, dict):
        return {key: _finite(item) for key, item in value.items()}
    if isinstance(value, list):
        return [_finite(item) for item in value]
    return value


def _time(clock: Clock | None, slot: int | None) -> str | None:
    if clock is None or slot is None:
        return None
    return clock.time_at(slot).isoformat()
