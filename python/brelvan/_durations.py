"""The time a record stands for, given as hours or as a duration with its unit, as pandas and the
command spell them: 0.25, "15min", "900s", "1h"."""

import math
import re

# Hours in one of each unit; a duration is divided by the seconds or minutes of an hour, so that
# "900s" is the correctly rounded 900 / 3600.
_PER_HOUR = {"": 1.0, "h": 1.0, "min": 60.0, "s": 3600.0}

_DURATION = re.compile(r"\s*([0-9]*\.?[0-9]+(?:[eE][-+]?[0-9]+)?)\s*([a-zA-Z]*)\s*")


def hours_of(value: object, name: str = "hours_per_record") -> float:
    """value in hours: a positive number of hours, or a string of a number and a unit (h, min, s;
    none is hours). TypeError for another type, ValueError for another string or a value that is
    not positive and finite; both name the argument."""
    if isinstance(value, str):
        match = _DURATION.fullmatch(value)
        unit = match[2].lower() if match else None
        if match is None or unit not in _PER_HOUR:
            raise ValueError(
                f"{name} must be hours or a duration such as '15min', '900s' or '1h', not {value!r}"
            )
        hours = float(match[1]) / _PER_HOUR[unit]
    elif isinstance(value, (int, float)) and not isinstance(value, bool):
        hours = float(value)
    else:
        raise TypeError(
            f"{name} must be a number of hours or a string such as '15min', not {type(value).__name__}"
        )
    if not (math.isfinite(hours) and hours > 0):
        raise ValueError(f"{name} must be a positive number of hours, not {value!r}")
    return hours
