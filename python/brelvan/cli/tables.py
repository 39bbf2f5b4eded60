"""A logger's CSV read by the command: its time column, each power field's column or number, from
the options or from a plant file (TOML) that also holds the zone and the rated power."""

import argparse
import tomllib
from dataclasses import dataclass
from typing import Any

from .. import TableFile, read_table

FIELD_NAMES = (
    "factor1",
    "factor2",
    "factor3",
    "factor4",
    "factor5",
    "efficiencyPercent1",
    "efficiencyPercent2",
    "efficiencyPercent3",
)
# What a plant file may hold besides its fields, as the command's options name them.
PLANT_KEYS = ("time", "tz", "rated_power", "hours_per_record", "sep", "decimal", "skip_lines")


@dataclass(frozen=True)
class TableOptions:
    """How a CSV file is read by its columns (read_table's arguments)."""

    time: str | None
    fields: dict[str, str | float]
    sep: str | None
    decimal: str
    skip_lines: int

    def table(self, path: str) -> TableFile:
        return read_table(
            path,
            time=self.time,
            fields=self.fields,
            sep=self.sep,
            decimal=self.decimal,
            skip_lines=self.skip_lines,
        )


def add_table_arguments(parser: argparse.ArgumentParser) -> None:
    group = parser.add_argument_group("a logger's CSV, read by its columns (needs brelvan[tables])")
    group.add_argument(
        "--time", metavar="COLUMN",
        help="the column of the records' times: ISO 8601 with offsets, or Unix seconds",
    )  # fmt: skip
    group.add_argument(
        "--field", action="append", default=[], metavar="FIELD=COLUMN",
        help="a power field's column (factor3=flow); once for each field a column holds",
    )  # fmt: skip
    group.add_argument(
        "--constant", action="append", default=[], metavar="FIELD=NUMBER",
        help="a power field's value for every record (factor1=999.7)",
    )  # fmt: skip
    group.add_argument(
        "--plant", metavar="TOML",
        help="a plant file: [fields] (each a column name or a number), and time, tz, rated_power, "
        "hours_per_record, sep, decimal, skip_lines; the options given here override it",
    )  # fmt: skip
    group.add_argument("--sep", metavar="CHAR", help="the CSV's separator (default: the header's)")
    group.add_argument("--decimal", choices=(".", ","), help="the decimal mark (default: .)")


def plant_of(args: argparse.Namespace, parser: argparse.ArgumentParser) -> dict[str, Any]:
    """The plant file's settings, checked by name; {} without one."""
    if getattr(args, "plant", None) is None:
        return {}
    try:
        with open(args.plant, "rb") as file:
            plant = tomllib.load(file)
    except OSError as error:
        parser.error(f"--plant {args.plant}: {error.strerror or error}")
    except tomllib.TOMLDecodeError as error:
        parser.error(f"--plant {args.plant}: not TOML: {error}")
    unknown = [key for key in plant if key not in (*PLANT_KEYS, "fields")]
    if unknown:
        parser.error(f"--plant {args.plant}: {unknown[0]!r} is none of fields, {', '.join(PLANT_KEYS)}")
    fields = plant.get("fields", {})
    if not isinstance(fields, dict):
        parser.error(f"--plant {args.plant}: fields must be a table of field = column or number")
    return plant


def table_options_of(
    args: argparse.Namespace, parser: argparse.ArgumentParser, plant: dict[str, Any]
) -> TableOptions | None:
    """The table options, or None when the files are in the job's format."""
    fields: dict[str, str | float] = dict(plant.get("fields", {}))
    for option, given in (("--field", args.field), ("--constant", args.constant)):
        for text in given:
            name, equals, value = text.partition("=")
            if not equals or name not in FIELD_NAMES:
                what = "COLUMN" if option == "--field" else "NUMBER"
                parser.error(f"{option} {text}: give FIELD={what}, FIELD one of {', '.join(FIELD_NAMES)}")
            if option == "--field":
                fields[name] = value
            else:
                try:
                    fields[name] = float(value)
                except ValueError:
                    parser.error(f"--constant {text}: {value!r} is not a number")
    time = args.time if args.time is not None else plant.get("time")
    if not fields and time is None:
        return None
    missing = [name for name in FIELD_NAMES if name not in fields]
    if missing:
        parser.error(
            f"a CSV read by its columns needs every power field: give {', '.join(missing)} (--field or "
            "--constant)"
        )
    return TableOptions(
        time,
        fields,
        args.sep if args.sep is not None else plant.get("sep"),
        args.decimal if args.decimal is not None else plant.get("decimal", "."),
        int(plant.get("skip_lines", 0)) if args.skip_lines == 0 else args.skip_lines,
    )
