"""The wheel configuration and the CI workflow, checked with the tools that read them."""

import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[3]
TOOLS = Path(sys.executable).parent

EXPECTED_WHEELS = {
    "linux": [
        "cp313-manylinux_x86_64",
        "cp313-manylinux_aarch64",
        "cp313-musllinux_x86_64",
        "cp313-musllinux_aarch64",
    ],
    "macos": ["cp313-macosx_x86_64", "cp313-macosx_arm64"],
    "windows": ["cp313-win_amd64"],
}


def tool(name):
    path = TOOLS / name
    if not path.exists() and not shutil.which(name):
        pytest.skip(f"{name} is not installed (pip install '.[platforms]')")
    return str(path) if path.exists() else shutil.which(name)


@pytest.mark.parametrize("platform", sorted(EXPECTED_WHEELS))
def test_cibuildwheel_builds_cpython_313_wheels_only(platform):
    run = subprocess.run(
        [tool("cibuildwheel"), "--platform", platform, "--print-build-identifiers"],
        cwd=ROOT,
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert run.returncode == 0, run.stderr
    assert run.stdout.split() == EXPECTED_WHEELS[platform]


def test_the_workflow_is_a_valid_github_workflow():
    workflow = ROOT / ".github" / "workflows" / "wheels.yml"
    run = subprocess.run(
        [tool("check-jsonschema"), "--builtin-schema", "vendor.github-workflows", str(workflow)],
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert run.returncode == 0, run.stdout + run.stderr
    uses = [line.split("uses:")[1].strip() for line in workflow.read_text().splitlines() if "uses:" in line]
    assert uses and all("@" in u and len(u.split("@")[1].split()[0]) == 40 for u in uses), uses
