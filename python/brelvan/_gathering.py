"""The one loop that reads sources in order into what gathers their records (a Summary, Periods):
each source opened, read a step at a time, checked to its end, and the next one begun after it."""

from collections.abc import Callable
from typing import Protocol

from ._clock import TimeOrderError, located
from ._options import ReadOptions
from ._sources import Reading, each_source


class Gatherer(Protocol):
    """What gathers records as they are read: told where a source begins, then given each step."""

    def new_source(self) -> None:
        """The next records are another source's, read after the last."""

    def _gather(self, reading: Reading) -> None:
        """Reads the next step of records from reading and adds them."""


def gather(
    sources: object,
    gatherer: Gatherer,
    options: ReadOptions,
    *,
    progress: Callable[[int], None] | None = None,
    stacklevel: int,
) -> None:
    """Reads each source (a list, or one) in order into gatherer; progress, if given, is called after
    each step with the bytes of the source read so far. A source's warnings and errors are raised
    at its end, before the next is opened; stacklevel is the user's call's, counted from here (1)."""
    for source in each_source(sources):
        gatherer.new_source()
        with Reading(source, options) as reading:
            while not reading.end:
                try:
                    gatherer._gather(reading)
                except TimeOrderError as error:
                    raise located(error, reading.name) from None
                if progress is not None:
                    progress(reading.position)
            reading.finish(stacklevel=stacklevel + 1)
