"""How power, energy, hours and times are written, and what the records stand for in time."""

import datetime as dt
from dataclasses import dataclass
from typing import Any

from .. import Clock, Duplicates, Tags


@dataclass(frozen=True)
class Timing:
    """What the records stand for in time: hours each, from a start, counted per period, against a
    rated power. Each is None when not given."""

    hours_per_record: float | None = None
    start: dt.datetime | None = None
    per: str | None = None
    rated_power: float | None = None
    rated_bare: str | None = None  # the rated power as typed, when it was a bare number (watts)
    tz: str | None = None  # the zone that places periods and writes times
    tags: Tags = "records"  # what the tags count: records, seconds from the start, Unix seconds
    duplicates: Duplicates = "error"  # with tags as times, what records of one time come to

    @property
    def timed(self) -> bool:
        """Whether each record has a time: a start (or Unix tags) and the time of a record."""
        return self.hours_per_record is not None and (self.start is not None or self.tags == "unix")

    def time_options(self) -> dict[str, Any]:
        """The options of Summary and summarize that place records in time: the hours each, and with
        a start (or Unix tags), the start, zone and what tags count."""
        if not self.timed:
            return {"hours_per_record": self.hours_per_record}
        return {
            "hours_per_record": self.hours_per_record,
            "start": self.start,
            "tz": self.tz,
            "tags": self.tags,
            "duplicates": self.duplicates,
        }

    def clock(self) -> Clock | None:
        """A new clock that times records by these options; None when they have no time."""
        if not self.timed:
            return None
        return Clock(
            hours_per_record=self.hours_per_record,
            start=self.start,
            tz=self.tz,
            tags=self.tags,
            duplicates=self.duplicates,
        )


def power_unit(watts: float) -> tuple[float, str]:
    """The scale and unit to show power of this size in: kW, or MW from a megawatt on."""
    return (1e6, "MW") if abs(watts) >= 1e6 else (1e3, "kW")


def in_watts(value: float) -> str:
    scale, unit = power_unit(value)
    return f"{value:f} W ({value / scale:.3f} {unit})"


def power_text(watts: float) -> str:
    """A power in the unit that keeps it between 1 and 1000: 800 kW, 2.5 MW."""
    for scale, unit in ((1e9, "GW"), (1e6, "MW"), (1e3, "kW")):
        if abs(watts) >= scale:
            return f"{watts / scale:g} {unit}"
    return f"{watts:g} W"


def energy_text(watt_hours: float) -> str:
    """An energy with three decimals in kWh, MWh or GWh, whichever keeps it below a thousand."""
    for scale, unit in ((1e9, "GWh"), (1e6, "MWh")):
        if abs(watt_hours) >= scale:
            return f"{watt_hours / scale:,.3f} {unit}"
    return f"{watt_hours / 1e3:,.3f} kWh"


def hours_text(hours: float) -> str:
    """Hours written plainly: 24 h, 5,000,000 h, 0.25 h."""
    if hours == int(hours):
        return f"{int(hours):,} h"
    return f"{hours:,.6f}".rstrip("0").rstrip(".") + " h"


def time_text(moment: dt.datetime) -> str:
    return moment.isoformat(sep=" ", timespec="minutes" if moment.second == 0 else "seconds")
