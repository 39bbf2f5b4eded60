"""The README's examples, read from the README itself, and run as a user would: each in a scratch
folder holding a copy of examples/, the console commands with the given bin folder first on the
PATH, the Python examples with that folder's interpreter.

- a ```console block holds commands after "$ ", each followed by what it prints (standard output
  and standard error as a terminal shows them);
- a ```python block is an example, and a ```text block right after it what it prints;
- a ```sh block holds only the two set-up commands and install lines, which the test command runs
  in its own way: anything else there is an example left untested, and is refused.
"""

import os
import re
import shutil
import subprocess
from dataclasses import dataclass
from pathlib import Path

ROOT = Path(__file__).resolve().parents[3]
README = ROOT / "README.md"
FENCE = re.compile(r"^```(\w*)\n(.*?)^```\n", re.MULTILINE | re.DOTALL)
SET_UP = re.compile(r"^(scripts/run-example\.sh|scripts/test\.sh|python3\.13 -m pip install \S+)(\s+#.*)?$")


@dataclass
class Example:
    kind: str  # "console" or "python"
    code: str
    shown: str | None  # what the README shows it printing, if anything
    line: int  # where it stands in the README

    def __str__(self) -> str:
        return f"README.md:{self.line}: {self.code.splitlines()[0]}"


def examples(text: str) -> list[Example]:
    found: list[Example] = []
    blocks = list(FENCE.finditer(text))
    for index, block in enumerate(blocks):
        kind, body = block.group(1), block.group(2)
        line = text.count("\n", 0, block.start()) + 1
        if kind == "console":
            found += commands(body, line)
        elif kind == "python":
            following = blocks[index + 1] if index + 1 < len(blocks) else None
            shown = None
            if (
                following
                and following.group(1) == "text"
                and not text[block.end() : following.start()].strip()
            ):
                shown = following.group(2)
            found.append(Example("python", body, shown, line))
        elif kind == "sh":
            untested = [command for command in body.splitlines() if command and not SET_UP.match(command)]
            assert not untested, f"README.md:{line}: a sh block holds an untested example: {untested}"
    return found


def commands(body: str, line: int) -> list[Example]:
    found: list[Example] = []
    for offset, text in enumerate(body.splitlines(keepends=True)):
        if text.startswith("$ "):
            found.append(Example("console", text[2:].strip(), "", line + 1 + offset))
        else:
            assert found, f"README.md:{line + 1 + offset}: output before any command"
            found[-1].shown = (found[-1].shown or "") + text
    return found


def scratch_folder(path: Path) -> Path:
    shutil.copytree(ROOT / "examples", path / "examples")
    return path


def run(example: Example, folder: Path, bin_folder: Path) -> subprocess.CompletedProcess[str]:
    """Runs an example in folder; a console command's output is standard output and standard
    error together, in the order printed."""
    environment = {**os.environ, "PATH": f"{bin_folder}{os.pathsep}{os.environ.get('PATH', '')}"}
    environment.pop("PYTHONPATH", None)
    if example.kind == "console":
        return subprocess.run(
            ["bash", "-c", example.code],
            cwd=folder,
            env=environment,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            text=True,
            timeout=300,
        )
    script = folder / f"example_{example.line}.py"
    script.write_text(example.code)
    return subprocess.run(
        [str(bin_folder / "python"), script.name],
        cwd=folder,
        env=environment,
        capture_output=True,
        text=True,
        timeout=300,
    )


def printed(text: str | None) -> list[str]:
    """Output compared line by line, without trailing spaces or blank lines at the end."""
    return [line.rstrip() for line in (text or "").rstrip().splitlines()]
