import math
import os
import shutil
import stat
import sys
from pathlib import Path

import pytest

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "hydro_input.txt"


@pytest.fixture
def workdir(tmp_path, monkeypatch):
    """An empty current directory: the log and the job's files go there."""
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.fixture
def full_device(tmp_path):
    """A character device like the system's full device (every write fails with ENOSPC), made in a
    scratch folder, so that no test writes to a system device."""
    path = tmp_path / "full"
    try:
        os.mknod(path, stat.S_IFCHR | 0o666, os.makedev(1, 7))
    except (AttributeError, OSError) as error:
        pytest.skip(f"no full device can be made here: {error}")
    return path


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
