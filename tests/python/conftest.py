import shutil
import sys
from pathlib import Path

import pytest

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "hydro_input.txt"


@pytest.fixture
def workdir(tmp_path, monkeypatch):
    """An empty current directory: the log and the job's files go there."""
    monkeypatch.chdir(tmp_path)
    return tmp_path


def log_messages(folder):
    """The message of each log entry, in order (the text after ': ')."""
    text = (folder / "hydro_calculator.log").read_text()
    return [line[2:] for line in text.splitlines() if line.startswith(": ")]


def brelvan_command():
    """The installed console command beside this interpreter."""
    command = Path(sys.executable).with_name("brelvan")
    return str(command) if command.exists() else shutil.which("brelvan")
