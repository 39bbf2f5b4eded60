"""How the command starts and ends: its signal handlers go in place first, before numpy and the
core are loaded, so that a signal at any moment ends it with one line and its status; then the
command runs. This module imports nothing heavy, nor anything that does."""

import contextlib
import os
import signal
import sys
from collections.abc import Sequence

EXIT_INTERRUPTED = 130  # 128 + SIGINT, as shells report a command Ctrl-C ended

EXIT_BROKEN_PIPE = 141  # 128 + SIGPIPE, as shells report a tool whose reader went away

# The signals that end the command, cleaning up first: each is taken for an exception
# (KeyboardInterrupt for Ctrl-C), so that outputs not yet complete are discarded on the way out.
ENDING_SIGNALS = tuple(
    getattr(signal, name) for name in ("SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT") if hasattr(signal, name)
)

# The temporary files not yet put in place or removed. A name is noted
# before its file is made, so that a signal that ends the command at any
# moment (its handler runs between any two steps) finds every file it
# must remove here: remove_pending() does that.
PENDING: set[str] = set()


class CommitHold:
    """From just before the first output is put in place to the end of the command, a signal that
    would end the command is held, not acted on: the outputs are then complete (or being put in
    place, which a signal must not cut short), and the status says so."""

    def __init__(self) -> None:
        self.committing = False
        self.held: list[int] = []

    def reset(self) -> None:
        self.committing = False
        self.held.clear()


COMMIT = CommitHold()


def remove_pending() -> None:
    """Removes the temporary files that were neither put in place nor removed: what a command ended
    by a signal leaves."""
    for path in list(PENDING):
        with contextlib.suppress(OSError):
            os.remove(path)
        PENDING.discard(path)


class Ended(BaseException):
    """The command was asked to end by a signal."""

    def __init__(self, number: int) -> None:
        super().__init__(number)
        self.number = number


def end_on_signal(number: int, frame: object) -> None:
    if COMMIT.committing:
        COMMIT.held.append(number)  # the outputs are being put in place: the command completes
        return
    if number == signal.SIGINT:
        raise KeyboardInterrupt
    raise Ended(number)


def console() -> int:
    """The brelvan command as a process runs it: once its outputs are being put in place, a signal
    is held until the process exits, so that its status says what it did."""
    return main(hold_to_exit=True)


def main(argv: Sequence[str] | None = None, *, hold_to_exit: bool = False) -> int:
    """Runs the command; returns its exit status. What a user can cause ends in one line on
    standard error, never a traceback. A signal ignored when the command started (nohup's SIGHUP,
    SIGINT in a background job) stays ignored. The signal handlers are put back as they were,
    but with hold_to_exit once the outputs were put in place: then a signal stays held."""
    COMMIT.reset()
    previous = {
        number: signal.signal(number, end_on_signal)
        for number in ENDING_SIGNALS
        if signal.getsignal(number) is not signal.SIG_IGN
    }
    try:
        from .command import run_command  # numpy and the core, with the handlers in place

        return run_command(argv)
    except KeyboardInterrupt:
        remove_pending()
        print("brelvan: interrupted", file=sys.stderr)
        return EXIT_INTERRUPTED
    except BrokenPipeError:
        from .outputs import silence_standard_output

        silence_standard_output()
        return EXIT_BROKEN_PIPE
    except Ended as ended:
        remove_pending()
        print(f"brelvan: ended by {signal.Signals(ended.number).name}", file=sys.stderr)
        return 128 + ended.number
    finally:
        if not (hold_to_exit and COMMIT.committing):
            for number, handler in previous.items():
                signal.signal(number, handler)
            COMMIT.reset()
