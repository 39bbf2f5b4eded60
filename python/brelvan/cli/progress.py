"""A progress bar of the bytes read, on a terminal."""

import os
import sys
from collections.abc import Callable
from types import TracebackType

# Files larger than this show a progress bar while they are read, when
# standard error is a terminal.
PROGRESS_FROM_BYTES = 64 * 2**20


class ProgressBar:
    """A callback that draws a bar of the bytes read, when standard error is a terminal and the file
    is large; None otherwise. The bar is cleared at the end."""

    def __init__(self, path: str) -> None:
        self.total = 0
        try:
            if path != "-" and sys.stderr.isatty():
                size = os.path.getsize(path)
                self.total = size if size > PROGRESS_FROM_BYTES else 0
        except OSError:
            pass  # reading will say why

    def __enter__(self) -> Callable[[int], None] | None:
        return self.draw if self.total else None

    def draw(self, done: int) -> None:
        width = 40
        filled = min(width, width * done // max(self.total, 1))
        bar = "#" * filled + "." * (width - filled)
        sys.stderr.write(f"\rreading [{bar}] {done / 1e6:.0f} of {self.total / 1e6:.0f} MB")
        sys.stderr.flush()

    def __exit__(
        self, kind: type[BaseException] | None, error: BaseException | None, trace: TracebackType | None
    ) -> None:
        if self.total:
            sys.stderr.write("\r\033[K")
            sys.stderr.flush()
