"""The files the command writes: committed only when the whole command succeeded, special targets written
in place, and standard output whose failures are named."""

import contextlib
import io
import os
import secrets
import stat
import sys
from typing import IO, Any, cast

from .errors import OutputError, escaped, reason
from .start import COMMIT, PENDING


class StandardOutput(io.RawIOBase):
    """Standard output for the command's text: a write error (a full device) is an OutputError that
    names it, never an OSError that could pass for a problem of an input. Once the command has
    reported how its output ended, writes are dropped, so that nothing more fails at exit."""

    def __init__(self, descriptor: int) -> None:
        super().__init__()
        self.descriptor = descriptor
        self.dropping = False

    def writable(self) -> bool:
        return True

    def fileno(self) -> int:
        return self.descriptor

    def write(self, data: Any) -> int:
        if self.dropping:
            return len(data)
        try:
            return os.write(self.descriptor, data)
        except BrokenPipeError:
            raise
        except OSError as error:
            raise OutputError(f"cannot write standard output: {reason(error)}") from None


def guard_standard_output() -> StandardOutput | None:
    """Puts StandardOutput under sys.stdout, when that is the process's own standard output; an
    OutputError when standard output is closed; None when something else (a test's capture) stands
    in for it."""
    stdout = sys.stdout
    if stdout is None:
        raise OutputError("cannot write standard output: it is closed")
    if stdout is not sys.__stdout__:
        return None
    stdout = cast(io.TextIOWrapper, stdout)
    try:
        descriptor = stdout.fileno()
        os.fstat(descriptor)
    except (OSError, ValueError) as error:
        raise OutputError(f"cannot write standard output: {reason(error)}") from None
    stdout.flush()
    raw = StandardOutput(descriptor)
    sys.stdout = io.TextIOWrapper(
        io.BufferedWriter(raw),
        encoding=stdout.encoding,
        errors=stdout.errors,
        line_buffering=stdout.line_buffering,
    )
    return raw


def make_temporary(folder: str, base: str, suffix: str) -> tuple[int, str]:
    """A new file beside base in folder, created exclusively and open for writing, whose name is noted
    in PENDING before it exists."""
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_NOFOLLOW", 0) | getattr(os, "O_BINARY", 0)
    base = shortened(base, name_max(folder) - len(os.fsencode(f"..{'0' * 8}{suffix}")))
    while True:
        path = os.path.join(folder, f".{base}.{secrets.token_hex(4)}{suffix}")
        PENDING.add(path)
        try:
            return os.open(path, flags, 0o600), path
        except FileExistsError:
            PENDING.discard(path)  # another's file: never ours to remove
        except OSError:
            PENDING.discard(path)
            raise


def name_max(folder: str) -> int:
    """The longest file name, in bytes, the folder's file system takes."""
    try:
        return os.pathconf(folder or ".", "PC_NAME_MAX")
    except (AttributeError, OSError, ValueError):
        return 255


def shortened(base: str, most_bytes: int) -> str:
    """base cut to at most most_bytes bytes (in the file system's encoding), whole characters kept:
    a temporary name beside a long output name must be no longer than the file system takes."""
    while base and len(os.fsencode(base)) > max(most_bytes, 1):
        base = base[:-1]
    return base


def refuse_input_as_output(output: str, inputs: list[str]) -> None:
    """An OutputError, before any work, when the file output names (through links; '-' for
    standard output) is one of the inputs (standard input for '-'): writing it would replace, or
    grow while it is read, the data being read."""
    output_file = _identity(output)
    if output_file is None:
        return
    for name in inputs:
        if _identity(name, reading=True) == output_file:
            shown = "<stdin>" if name == "-" else name
            target = "standard output" if output == "-" else output
            raise OutputError(f"cannot write {escaped(target)}: it is the input {escaped(shown)}")


def _identity(name: str, *, reading: bool = False) -> tuple[int, int] | None:
    """(device, inode) of a named file, or of standard input or output for '-'; None when it does
    not exist, or is standard output and no regular file (a pipe or terminal is never an input)."""
    try:
        if name != "-":
            status = os.stat(name)
        else:
            status = os.fstat(0 if reading else 1)
            if not reading and not stat.S_ISREG(status.st_mode):
                return None
    except (OSError, ValueError):
        return None
    return status.st_dev, status.st_ino


class Output:
    """A file the command writes, opened before any work is done, so that a name that cannot be
    written is told at once.

    A regular file (or a missing one) is written beside its final target, through links, and put in
    its place only by done(), keeping its mode and, as root, its owner: a failed run leaves it as it
    was, and discard() removes what was written. A file whose owner may not write it is refused. '-'
    (standard output) and every other kind of target (a FIFO, a device, /dev/fd/N) are written in
    place, as they stand: a failed run may leave part of its output there."""

    def __init__(self, name: str, suffix: str | None = None) -> None:
        self.name = name
        suffix = os.path.splitext(name)[1] if suffix is None else suffix  # the temporary's, too
        self.temporary: str | None = None
        self.target = name
        if name == "-":
            sys.stdout.flush()
            buffer = getattr(sys.stdout, "buffer", None)
            if buffer is None:
                raise OutputError("cannot write standard output: it takes no bytes")
            self.file: IO[bytes] = buffer
            return
        try:
            status: os.stat_result | None = os.stat(name)
        except FileNotFoundError:
            status = None
        except OSError as error:
            raise OutputError(f"cannot write {escaped(name)}: {reason(error)}") from None
        if status is not None and not stat.S_ISREG(status.st_mode):
            self.file = self._open_in_place()
            return
        if status is not None and not status.st_mode & stat.S_IWUSR:
            raise OutputError(f"cannot write {escaped(name)}: it is read-only (its owner may not write it)")
        self.target = os.path.realpath(name)  # a link stays, its final target is replaced
        folder, base = os.path.split(self.target)
        try:
            handle, self.temporary = make_temporary(folder, base, suffix)
        except OSError as error:
            raise OutputError(f"cannot write {escaped(name)}: {reason(error)}") from None
        keep_mode_and_owner(self.temporary, status)
        self.file = os.fdopen(handle, "wb")

    def _open_in_place(self) -> IO[bytes]:
        try:
            return open(self.name, "wb")
        except OSError as error:
            raise OutputError(f"cannot write {escaped(self.name)}: {reason(error)}") from None

    def write(self, data: bytes) -> None:
        try:
            self.file.write(data)
        except BrokenPipeError:
            raise
        except OSError as error:
            raise OutputError(f"cannot write {escaped(self.name)}: {reason(error)}") from None

    def done(self) -> None:
        """Puts the file in its place (or flushes what is written in place)."""
        commit([self])

    def finish(self) -> None:
        """Writes out what is left and closes the file, so that a full disk is found before any
        output is put in place."""
        try:
            self.file.flush()
            if self.name != "-":
                self.file.close()
        except BrokenPipeError:
            raise
        except OSError as error:
            raise OutputError(f"cannot write {escaped(self.name)}: {reason(error)}") from None

    def put_in_place(self) -> None:
        try:
            if self.temporary is not None:
                os.replace(self.temporary, self.target)
                PENDING.discard(self.temporary)
                self.temporary = None
        except OSError as error:
            raise OutputError(f"cannot write {escaped(self.name)}: {reason(error)}") from None

    def discard(self) -> None:
        """Drops what was written to a temporary file, when the run failed."""
        if self.name != "-":
            with contextlib.suppress(OSError):
                self.file.close()
        if self.temporary is not None:
            with contextlib.suppress(OSError):
                os.remove(self.temporary)
            PENDING.discard(self.temporary)
            self.temporary = None


def commit(outputs: "list[Output | None]") -> None:
    """Puts every output in its place once each is written out completely: when one cannot be
    written (a full disk), none has been put in place. From then on a signal is held (COMMIT)."""
    chosen = [output for output in outputs if output is not None]
    for output in chosen:
        output.finish()
    COMMIT.committing = True
    for output in chosen:
        output.put_in_place()


def refuse_one_file_twice(outputs: "dict[str, str | None]") -> None:
    """An OutputError, before any work, when two outputs (by option) name one file, through links:
    the second would replace the first."""
    seen: dict[object, str] = {}
    for option, name in outputs.items():
        if not name or name == "-":
            continue
        try:
            status = os.stat(name)
            key: object = (status.st_dev, status.st_ino)
        except OSError:
            key = os.path.realpath(name)
        if key in seen:
            raise OutputError(f"cannot write {escaped(name)}: {seen[key]} writes the same file")
        seen[key] = option


def keep_mode_and_owner(path: str, status: os.stat_result | None) -> None:
    """The new file's mode as the old one's (or as open() would give a new one) and, where it may,
    the old one's owner and group."""
    with contextlib.suppress(OSError):
        os.chmod(path, stat.S_IMODE(status.st_mode) if status is not None else new_file_mode())
    if status is not None and hasattr(os, "chown"):
        with contextlib.suppress(OSError):
            os.chown(path, status.st_uid, status.st_gid)


def new_file_mode() -> int:
    """What the umask leaves of rw-rw-rw-, as open() gives a new file."""
    mask = os.umask(0)
    os.umask(mask)
    return 0o666 & ~mask


def silence_standard_output() -> None:
    """Drops what is left for standard output, so that flushing it at exit, into a pipe nobody reads
    any more (or a full device), fails no more."""
    raw = getattr(getattr(sys.stdout, "buffer", None), "raw", None)
    if isinstance(raw, StandardOutput):
        raw.dropping = True
