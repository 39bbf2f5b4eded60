"""What the Python tests share: the bundled example, the installed command, and the oracles of the
formula's written order and the in-order average."""

import math
import random
import re
import shutil
import struct
import subprocess
import sys
from pathlib import Path

from brelvan import ReadOptions
from brelvan.cli import plot as _plot
from brelvan.cli.options import parse_size
from brelvan.cli.times import Timing

ROOT = Path(__file__).resolve().parents[2]
EXAMPLE = ROOT / "examples" / "hydro_input.txt"


def log_messages(folder):
    """The message of each log entry, in order (the text after ': ')."""
    text = (folder / "hydro_calculator.log").read_text()
    return [line[2:] for line in text.splitlines() if line.startswith(": ")]


def brelvan_command():
    """The installed console command beside this interpreter."""
    command = Path(sys.executable).with_name("brelvan")
    return str(command) if command.exists() else shutil.which("brelvan")


def written_order_power(fields):
    """A record's power from its eight power fields, in Python floats (IEEE doubles, never fused),
    one rounding step at a time in the formula's written order."""
    f1, f2, f3, f4, f5, e1, e2, e3 = fields
    return ((((f1 * f2) * f3) * f4) * f5) * (((e1 * e2) * e3) / 1000000)


def in_order_average(powers):
    """The sum from +0.0 in the given order, divided by the count. Not sum(), which since Python 3.12
    compensates its rounding errors for floats."""
    total = 0.0
    count = 0
    for value in powers:
        total += value
        count += 1
    return total / count if count else math.nan


def brelvan_cli(*args, cwd, timeout=120):
    command = brelvan_command()
    assert command, "the brelvan command is not installed beside this interpreter"
    return subprocess.run([command, *args], cwd=cwd, capture_output=True, text=True, timeout=timeout)


def report_values(stdout):
    """The summary's figures by label: 'average power 1.5 W (...)' gives {'average power': '1.5 W (...)'}."""
    return dict(re.findall(r"^(\w+(?: \w+)?)\s{2,}(.*)$", stdout, re.M))


def png_size(path):
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR"
    return struct.unpack(">II", data[16:24])


def full_precision_rows(count, scale=1.0, seed=20261215):
    """Plant-like records, every field drawn at full precision; scale multiplies the flow."""
    rng = random.Random(seed)
    rows = []
    for tag in range(count):
        factors = [
            rng.uniform(995, 1001),
            rng.uniform(9.78, 9.83),
            rng.uniform(0.5, 40) * scale,
            rng.uniform(3, 120),
            rng.uniform(0.2, 1),
        ]
        rows.append((*factors, *(rng.uniform(60, 99.9) for _ in range(3)), tag))
    return rows


def write_rows(path, rows):
    path.write_text("".join(" ".join(map(repr, row)) + "\n" for row in rows))


def request_for(path, **changes):
    defaults = dict(
        path=str(path), output="unused.png", read_options=ReadOptions(), timing=Timing(),
        size=parse_size("1000x450"), duration=False, y_from_data=False,
    )  # fmt: skip
    return _plot.PlotRequest(**{**defaults, **changes})
