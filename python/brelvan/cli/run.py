"""brelvan run: the job in a folder, run as a C program would be."""

import argparse
import os
import signal

import Brelvan

RUN_EXAMPLE = """\
example:
  brelvan run -C plant-data    # reads plant-data/hydro_input.txt, writes its results there
"""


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
        parser.error(f"no such folder: {folder}")
    os.chdir(folder)
    status = run_job_here()
    if status == 0:
        with open("hydro_output.txt") as result:
            written = result.read()
        print(f"average power {written} W ({os.path.normpath(os.path.join(folder, 'hydro_output.txt'))})")
    return status
