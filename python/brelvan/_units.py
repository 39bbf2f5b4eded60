"""Quantities given with their unit, as pandas and the command spell them: the time a record stands
for (0.25, "15min", "900s", "1h", timedelta(minutes=15)) and a rated power (800e3, "800kW",
"2.5MW")."""

import datetime as dt
import math
import re

import numpy as np

# Hours in one of each unit; a duration is divided by the seconds or minutes of an hour, so that
# "900s" is the correctly rounded 900 / 3600.
_PER_HOUR = {"": 1.0, "h": 1.0, "min": 60.0, "s": 3600.0}

# Watts in one of each unit.
_WATTS = {"": 1.0, "w": 1.0, "kw": 1e3, "mw": 1e6, "gw": 1e9}

_QUANTITY = re.compile(r"\s*([0-9]*\.?[0-9]+(?:[eE][-+]?[0-9]+)?)\s*([a-zA-Z]*)\s*")


def _positive(
    value: object,
    name: str,
    units: dict[str, float],
    divide: bool,
    example: str,
    within: tuple[float, float, str] | None = None,
    kinds: str = "a number",
) -> float:
    """value as a positive finite number: itself, or a string of a number and one of units (none is
    the base unit). TypeError for another type, ValueError for another string or a value that is
    not positive and finite, or outside within (least, most, how the range is said); kinds: what
    else than a string the TypeError says it may be; both name the
    argument."""
    if isinstance(value, str):
        match = _QUANTITY.fullmatch(value)
        unit = match[2].lower() if match else None
        if match is None or unit not in units:
            raise ValueError(f"{name} must be a number or a string such as {example}, not {_shown(value)}")
        number = float(match[1])
        quantity = number / units[unit] if divide else number * units[unit]
    elif isinstance(value, (int, float)) and not isinstance(value, bool):
        huge = isinstance(value, int) and abs(value) >= 2**1023  # float() would overflow
        quantity = (math.inf if value > 0 else -math.inf) if huge else float(value)
    else:
        raise TypeError(f"{name} must be {kinds} or a string such as {example}, not {type(value).__name__}")
    if not quantity > 0:  # NaN too
        raise ValueError(f"{name} must be a positive number, not {_shown(value)}")
    if within is not None and not within[0] <= quantity <= within[1]:
        raise ValueError(f"{name} must be {within[2]}, not {_shown(value)}")
    if not math.isfinite(quantity):
        raise ValueError(f"{name} must be a positive number of finite size, not {_shown(value)}")
    return quantity


def _shown(value: object) -> str:
    """A value as an error shows it: a number of hundreds of digits cut, with its length."""
    text = repr(value)
    return text if len(text) <= 40 else f"{text[:20]}... ({len(text)} characters)"


# The time a record may stand for: a millisecond (shorter, and slots of Unix seconds would not fit
# in 64 bits) to a leap year (annual data).
SHORTEST_HOURS = 1 / 3_600_000
LONGEST_HOURS = 8784.0


def hours_of(value: object, name: str = "hours_per_record") -> float:
    """value in hours: a positive number of hours, a duration with its unit (h, min, s), or a
    datetime.timedelta (pandas.Timedelta is one) or numpy.timedelta64, from a millisecond to a leap
    year (8784 h). A duration's hours are one division of whole units, so that timedelta(minutes=15),
    "15min" and "900s" are the same 0.25."""
    within = (SHORTEST_HOURS, LONGEST_HOURS, "from 1 ms to 8784 h (a leap year)")
    hours = _hours_of_duration(value)
    if hours is not None:
        if not SHORTEST_HOURS <= hours <= LONGEST_HOURS:
            raise ValueError(f"{name} must be {within[2]}, not {_shown(value)}")
        return hours
    return _positive(value, name, _PER_HOUR, True, "'15min', '900s' or '1h'", within, "a number, a timedelta")


def _hours_of_duration(value: object) -> float | None:
    """The hours of a timedelta or timedelta64, None for anything else."""
    if isinstance(value, np.timedelta64):
        if np.isnat(value):
            return math.nan
        return int(value.astype("timedelta64[ns]").astype(np.int64)) / 3_600_000_000_000
    if not isinstance(value, dt.timedelta):
        return None
    nanoseconds = getattr(value, "value", None)  # pandas.Timedelta counts nanoseconds
    if isinstance(nanoseconds, int):
        return nanoseconds / 3_600_000_000_000
    return (value // dt.timedelta(microseconds=1)) / 3_600_000_000


def watts_of(value: object, name: str = "rated_power") -> float:
    """value in watts: a positive number of watts, or a power with its unit (W, kW, MW, GW)."""
    return _positive(value, name, _WATTS, False, "'800kW' or '2.5MW'")


def capacity_factor(energy: float, hours: float, rated_power: float) -> float:
    """The share of what rated_power (watts) would give in hours that energy (watt-hours) is:
    ``energy / (rated_power * hours)``, the one formula every capacity factor of brelvan is."""
    return energy / (rated_power * hours)
