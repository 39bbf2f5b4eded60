import pytest


@pytest.fixture
def workdir(tmp_path, monkeypatch):
    """An empty current directory: the log and the job's files go there."""
    monkeypatch.chdir(tmp_path)
    return tmp_path


def log_messages(folder):
    """The message of each log entry, in order (the text after ': ')."""
    text = (folder / "hydro_calculator.log").read_text()
    return [line[2:] for line in text.splitlines() if line.startswith(": ")]
