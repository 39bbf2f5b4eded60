"""brelvan.dask's summarize and periods of a dask DataFrame read by its columns: each partition's
powers and times worked out where it lies, in parallel, then carried through a chain of small
steps in partition order, each a new state made from the one before (never changed, so that Dask
may run a step again after a worker is lost), to the bit what the same rows give in one process."""

import copy
from dataclasses import dataclass, field
from typing import Any

import numpy as np
import numpy.typing as npt
from dask.base import tokenize
from dask.delayed import Delayed

from ._clock import TimeOrderError
from ._periods import Periods
from ._summary import Summary
from ._tables import checked_fields, power_of, table_kind, unix_seconds

_Delayed: Any = Delayed


def is_dask_frame(table: object) -> bool:
    """Whether table is a dask DataFrame (told by its type, dask not asked)."""
    kind = type(table)
    return kind.__module__.split(".")[0] == "dask" and kind.__name__ == "DataFrame"


@dataclass(frozen=True)
class _Rows:
    """A partition's rows as the chain takes them: the power and the Unix time of each."""

    powers: npt.NDArray[np.float64]
    times: npt.NDArray[np.int64] | None


@dataclass
class _State:
    """The running state: the summary or periods, the rows of the periods the last step closed
    (taken out of the state carried on), and the first error."""

    gathered: Summary | Periods
    closed: dict[int, list[Any]] = field(default_factory=dict)
    error: BaseException | None = None


def _rows_of(partition: Any, fields: dict[str, str | float], time: str | None) -> _Rows:
    kind = table_kind(partition)
    assert kind is not None
    return _Rows(
        power_of(partition, kind, fields), None if time is None else unix_seconds(partition, kind, time)
    )


def _carry(given: _State, rows: _Rows) -> _State:
    """The state after one more partition: a new one, the one given left as it was."""
    if given.error is not None:
        return _State(given.gathered, {}, given.error)
    state = _State(copy.deepcopy(given.gathered))
    try:
        if isinstance(state.gathered, Periods):
            if rows.times is not None:
                state.gathered.add_rows(rows.powers, rows.times)
                state.closed = state.gathered.take_closed()
        else:
            state.gathered.add_rows(rows.powers, rows.times)
    except TimeOrderError as error:
        state.error = error
    return state


def _ended(steps: list[_State]) -> _State:
    """The last step, holding the periods every step closed (a new state)."""
    last = _State(copy.deepcopy(steps[-1].gathered), {}, steps[-1].error)
    if isinstance(last.gathered, Periods):
        for step in steps:
            last.gathered.put_closed(step.closed)
    return last


def frame_chain(frame: Any, gathered: Summary | Periods, fields: object, time: str | None) -> Any:
    """gathered, having taken the frame's rows in partition order, on the active scheduler."""
    chosen = checked_fields(fields)
    keys = frame.__dask_keys__()
    if not keys:
        return gathered
    graph: dict[Any, Any] = dict(frame.__dask_graph__())
    token = tokenize(frame, chosen, time, gathered)
    start = f"brelvan-table-start-{token}"
    graph[start] = _State(gathered)
    before = start
    steps = []
    for number, key in enumerate(keys):
        rows = f"brelvan-table-rows-{token}-{number}"
        graph[rows] = (_rows_of, key, chosen, time)
        step = f"brelvan-table-carry-{token}-{number}"
        graph[step] = (_carry, before, rows)
        steps.append(step)
        before = step
    end = f"brelvan-table-end-{token}"
    graph[end] = (_ended, steps)
    done: _State = _Delayed(end, graph).compute(optimize_graph=False)
    if done.error is not None:
        raise done.error
    return done.gathered
