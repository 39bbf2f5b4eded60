import os
import shutil
import stat
import subprocess
from pathlib import Path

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


SHIM_SOURCE = Path(__file__).resolve().parents[1] / "fault" / "fault_injection.cpp"


@pytest.fixture(scope="session")
def shim(tmp_path_factory):
    """The fault-injection shim (tests/fault/fault_injection.cpp), built for preloading."""
    compiler = os.environ.get("CXX") or shutil.which("c++") or shutil.which("g++")
    assert compiler, "a C++ compiler is needed to build the fault-injection shim"
    library = tmp_path_factory.mktemp("shim") / "libfault_injection.so"
    subprocess.run(
        [compiler, "-std=c++17", "-shared", "-fPIC", "-O1", "-o", str(library), str(SHIM_SOURCE), "-ldl"],
        check=True,
    )
    return library
