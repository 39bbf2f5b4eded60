import os
import stat

import pytest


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
