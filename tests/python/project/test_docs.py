"""The README and docs/ as a user reads them: every README example runs and prints what it shows,
the README stays short, every option and public name has its row, and no path named is gone."""

import argparse
import glob
import re
import sys
from pathlib import Path

import brelvan
import brelvan.dask
import pytest
from brelvan.cli.command import build_parser
from documented import README, ROOT, examples, printed, run, scratch_folder

DOCS = [README, *sorted((ROOT / "docs").glob("*.md"))]


def test_every_readme_example_prints_what_it_shows(tmp_path):
    folder = scratch_folder(tmp_path)
    found = examples(README.read_text())
    assert {example.kind for example in found} == {"console", "python"}
    for example in found:  # in order, in one folder, as a reader would try them
        done = run(example, folder, Path(sys.executable).parent)
        assert "Traceback" not in done.stdout + (done.stderr or ""), f"{example}\n{done.stdout}{done.stderr}"
        if example.kind == "python":
            assert done.returncode == 0, f"{example}\n{done.stderr}"
        if example.shown is not None:
            assert printed(done.stdout) == printed(example.shown), str(example)


def test_the_readme_can_be_scanned():
    assert len(README.read_text().splitlines()) <= 250


def table_rows(text: str) -> list[list[str]]:
    """The cells of every table row, split at the pipes that are not escaped."""
    return [re.split(r"(?<!\\)\|", line)[1:-1] for line in text.splitlines() if line.startswith("|")]


@pytest.mark.parametrize("path", DOCS, ids=lambda path: path.name)
def test_no_table_cell_runs_over_300_characters(path):
    cells = [cell.strip() for row in table_rows(path.read_text()) for cell in row]
    long = [cell[:60] for cell in cells if len(cell) > 300]
    assert not long, long


def sections(path: Path) -> dict[str, str]:
    """Each level-two section of a document by its title."""
    parts = re.split(r"^## (.+)$", path.read_text(), flags=re.MULTILINE)
    return dict(zip(parts[1::2], parts[2::2], strict=True))


def rows(text: str) -> set[str]:
    """The options or names that begin the rows of a section's tables."""
    first_cells = [row[0] for row in table_rows(text) if row]
    return {name for cell in first_cells for name in re.findall(r"`([^` (]+)", cell)}


def test_every_option_of_every_command_has_its_row():
    documented = sections(ROOT / "docs" / "command.md")
    reading = rows(documented["Reading options"])
    parser = build_parser()
    commands = next(action for action in parser._actions if isinstance(action, argparse._SubParsersAction))
    missing = [option for action in parser._actions for option in action.option_strings]
    missing = [option for option in missing if option not in rows(documented["`brelvan` (the job)"])]
    for name, command in commands.choices.items():
        own = rows(documented[f"`brelvan {name}`"])
        for action in command._actions:
            if isinstance(action, argparse._HelpAction):
                continue  # every command's -h, with the job's
            names = action.option_strings or [action.metavar or action.dest.upper()]
            if not any(option in own or option in reading or f"{option}..." in own for option in names):
                missing.append(f"{name} {names[0]}")
    assert not missing


@pytest.mark.parametrize("module", [brelvan, brelvan.dask], ids=lambda module: module.__name__)
def test_every_public_name_has_its_row(module):
    documented = rows((ROOT / "docs" / "package.md").read_text())
    assert set(module.__all__) - documented == set()


FOLDERS = "core|module|python|tests|docs|scripts|bench|examples"
PATH = re.compile(rf"(?<![\w/.-])(?:\.\./)?((?:{FOLDERS})/[\w./*-]*)")


@pytest.mark.parametrize("path", DOCS, ids=lambda path: path.name)
def test_every_path_named_exists(path):
    gone = []
    for match in PATH.finditer(path.read_text()):
        named = match.group(1).rstrip(".,:;)").split("#")[0]
        if not glob.glob(str(ROOT / named)):
            gone.append(named)
    assert not gone
