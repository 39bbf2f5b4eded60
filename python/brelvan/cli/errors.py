"""What the command says when something goes wrong: errors as one line, sources by name, hints in the
command's own spelling."""

import io
import sys
import warnings
from collections.abc import Callable
from typing import IO

from .. import DataError, TimeRangeError


class CommandError(Exception):
    """A problem the command reports as one line on standard error, exiting 1."""


def source_of(path: str) -> str | IO[bytes]:
    """The data file a command names: '-' is standard input, read through a raw file of its own: a
    read-ahead thread may be left waiting on it at exit, and the interpreter, which flushes
    sys.stdin's buffer at exit under a lock, would wait for that thread."""
    if path != "-":
        return path
    try:
        stdin = io.FileIO(sys.stdin.fileno(), "rb", closefd=False)
    except (OSError, ValueError, AttributeError):
        raise CommandError("cannot read <stdin>: standard input is closed") from None
    stdin.name = "<stdin>"
    return stdin


def display_name(path: str) -> str:
    """An input as a message names it: <stdin> for '-', else escaped."""
    return "<stdin>" if path == "-" else escaped(path)


def escaped(name: str) -> str:
    """A file's name as a message shows it: a control character (a line feed that could fake a
    line of the output), or a byte the name does not decode, escaped as Python writes it."""
    return "".join(part if part.isprintable() else repr(part)[1:-1] for part in name)


# The package's spelling of a hint, and the command's.
COMMAND_SPELLING = (
    ("skip_lines=1", "--skip-lines 1"),
    ("with skip_lines", "with --skip-lines"),
    ("tags_as_reals=True", "--tags-as-reals"),
    ("pass compression=", "pass --compression "),
    ("duplicates='first'", "--duplicates first"),
    ("duplicates='keep'", "--duplicates keep"),
    ("decimal=','", "--decimal ,"),
)


def in_command_spelling(text: str) -> str:
    """A message of the package with its hints as the command's options."""
    for package, command in COMMAND_SPELLING:
        text = text.replace(package, command)
    return (
        text.replace("--compression 'gzip'", "--compression gzip")
        .replace("--compression 'bz2'", "--compression bz2")
        .replace("--compression 'xz'", "--compression xz")
    )


def reading[T](command: str, path: str, attempt: Callable[[], T]) -> T:
    """attempt's result, with its warnings shown as one line each on standard error; CommandError
    when the file cannot be read or is not as it must be."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            return attempt()
        except DataError as error:
            raise CommandError(in_command_spelling(str(error))) from None
        except BrokenPipeError:
            raise  # the output's reader went away: not a problem of the input
        except TimeRangeError as error:  # the data read, timed as asked, runs past the calendar
            raise CommandError(f"{display_name(path)}: {error}") from None
        except (OSError, ValueError, EOFError) as error:
            raise CommandError(
                f"cannot read {display_name(path)}: {in_command_spelling(reason(error))}"
            ) from None
        finally:
            for warning in caught:
                message = in_command_spelling(str(warning.message))
                print(f"brelvan {command}: warning: {message}", file=sys.stderr)


def reason(error: BaseException) -> str:
    return error.strerror if isinstance(error, OSError) and error.strerror else str(error)


class OutputError(CommandError):
    """An output could not be written: reported once, and the command stops."""
