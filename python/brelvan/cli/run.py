"""brelvan run: the job in a folder, run as a C program would be, then its input checked by lines."""

import argparse
import contextlib
import io
import os
import re
import signal
import stat
import sys
import warnings
from typing import BinaryIO

import Brelvan

from .. import Problem, problems, read

RUN_EXAMPLE = """\
example:
  brelvan run -C plant-data    # reads plant-data/hydro_input.txt, writes its results there
"""

JOB_INPUT = "hydro_input.txt"

# The longest line looked at again to tell whether it holds whole records.
LONGEST_LINE_LOOKED_AT = 1 << 20


def run_job_here() -> int:
    """main_func, with Ctrl-C and SIGTERM taking their default action while it runs: it holds the
    interpreter, so a Python handler would only run once the job had finished and written its files."""
    previous = {number: signal.signal(number, signal.SIG_DFL) for number in (signal.SIGINT, signal.SIGTERM)}
    try:
        return Brelvan.main_func()
    finally:
        for number, handler in previous.items():
            signal.signal(number, handler)


def run_job(args: argparse.Namespace, parser: argparse.ArgumentParser) -> int:
    folder = args.folder
    if not os.path.isdir(folder):
        what = "not a folder" if os.path.exists(folder) else "no such folder"
        parser.error(f"{what}: {folder}")
    os.chdir(folder)
    status = run_job_here()
    if status == 0:
        with open("hydro_output.txt") as result:
            written = result.read()
        print(f"average power {written} W ({os.path.normpath(os.path.join(folder, 'hydro_output.txt'))})")
    warning = mixed_fields_warning()
    if warning is not None:
        print(f"brelvan run: warning: {warning}", file=sys.stderr)
    return status


def mixed_fields_warning() -> str | None:
    """The first line of the job's input that is not whole records, read by lines after the job:
    the job reads nine values a record across lines, so a value missing or written as a real there
    shifts the fields of every record after it. None when every line holds whole records (two a
    line as well as one), when the job could not have read the file, or when the check itself
    fails or is interrupted: it is advice, and changes nothing the job did."""
    try:
        if not stat.S_ISREG(os.stat(JOB_INPUT).st_mode):
            return None  # a pipe or device the job has read cannot be read again
        with problems(JOB_INPUT, compression=None) as found, open(JOB_INPUT, "rb") as data:
            for problem in found:
                if not holds_whole_records(problem, data):
                    reason = problem.reason.split(" (", 1)[0]
                    return (
                        f"{problem.place(JOB_INPUT)}: {reason}: the job reads values across lines, so its "
                        "result may mix fields; see brelvan check"
                    )
    except (Exception, KeyboardInterrupt):
        return None
    return None


def holds_whole_records(problem: Problem, data: BinaryIO) -> bool:
    """Whether a line of too many values holds whole records as the job reads them (two records on
    a line, say): a multiple of nine values that the job's grammar reads to the line's end. data is
    the file, open, where the line is read again."""
    count = re.match(r"(\d+) values, expected 9\b", problem.reason)
    if count is None or int(count[1]) % 9:
        return False
    data.seek(problem.offset)
    line = data.readline(LONGEST_LINE_LOOKED_AT)
    if not line.endswith(b"\n") and len(line) == LONGEST_LINE_LOOKED_AT:
        return False
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with contextlib.suppress(Warning):
            return len(read(io.BytesIO(line), layout="stream", compression=None)) == int(count[1]) // 9
    return False
