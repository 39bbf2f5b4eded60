"""brelvan.dask on a real cluster on the loopback address (two worker processes of one thread each):
the same records, summaries and periods, to the bit, as on one machine, from files cut into many
small partitions; errors with their type and the file's own line; a worker lost mid-way."""

import concurrent.futures
import gzip
import math
import os
import pickle
import subprocess
import sys
import textwrap
import time
import warnings
from unittest import mock

import brelvan
import brelvan.dask as bd
import dask
import dask.dataframe as dd
import distributed
import fsspec
import numpy as np
import pandas as pd
import pytest
from dask.callbacks import Callback
from fsspec.implementations.memory import MemoryFileSystem

ROW = "999.7 9.81 {:.6f} 24.75 1 89.3 96.4 98.7 {}\n"
BLOCK = 64 * 1024  # bytes a partition: many partitions in a few MB
TIME = {"hours_per_record": "15min", "start": "2026-01-01T00:00", "tz": "Europe/Zurich"}

DYING_FS = '''
import os
from fsspec.implementations.local import LocalFileSystem


class DyingFileSystem(LocalFileSystem):
    """Files whose first opening, anywhere, ends its process: the marker file says it happened."""

    protocol = "dying"

    def _open(self, path, *args, **kwargs):
        try:
            os.close(os.open(os.environ["BRELVAN_DYING_MARKER"], os.O_CREAT | os.O_EXCL))
        except FileExistsError:
            return super()._open(path, *args, **kwargs)
        os._exit(1)
'''


def within(call, seconds=180):
    """call's result, or a failure when it takes longer than seconds."""
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        return pool.submit(call).result(timeout=seconds)


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    """Three files of a plant's quarter-hours, about 1 MB each, the second with a day missing."""
    folder = tmp_path_factory.mktemp("fleet")
    rng = np.random.default_rng(3)
    tags = 0
    paths = []
    for number in range(3):
        count = 17_000
        steps = np.ones(count, dtype=np.int64)
        if number == 1:
            steps[5000] = 97
        written = tags + np.cumsum(steps)
        tags = int(written[-1])
        flows = rng.uniform(0.5, 40, count) * 10.0 ** rng.integers(-2, 3, count)
        path = folder / f"plant-{number}.txt"
        path.write_text(
            "".join(ROW.format(q, t) for q, t in zip(flows.tolist(), written.tolist(), strict=True))
        )
        paths.append(path)
    return paths


@pytest.fixture(scope="module")
def client(tmp_path_factory):
    folder = tmp_path_factory.mktemp("dying")
    (folder / "dyingfs.py").write_text(DYING_FS)
    os.environ["PYTHONPATH"] = os.pathsep.join(filter(None, [str(folder), os.environ.get("PYTHONPATH")]))
    os.environ["BRELVAN_DYING_MARKER"] = str(folder / "died")
    sys.path.insert(0, str(folder))
    fsspec.register_implementation("dying", "dyingfs.DyingFileSystem", clobber=True)
    cluster = distributed.LocalCluster(
        host="127.0.0.1", n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None
    )
    with distributed.Client(cluster) as connected:
        yield connected
    cluster.close()


def told(caught):
    """The package's warnings among those caught (a collected subprocess's ResourceWarning aside)."""
    ours = (brelvan.IgnoredDataWarning, brelvan.TimingWarning)
    return [str(w.message) for w in caught if issubclass(w.category, ours)]


def same_summary(got, expected):
    for name in ("records", "tags", "tags_increase", "lowest", "highest", "span", "expected", "gaps"):
        assert getattr(got, name) == getattr(expected, name), name
    for name in ("average", "total_power", "energy", "coverage", "capacity_factor_recorded"):
        value, wanted = getattr(got, name), getattr(expected, name)
        assert value == wanted if value is None else (value.hex() == wanted.hex() or math.isnan(wanted)), name


def test_a_frame_read_in_partitions_is_the_one_read_at_once(client, files):
    frame = within(lambda: bd.read_frame(files[0], blocksize=BLOCK).compute())
    assert bd.read_frame(files[0], blocksize=BLOCK).npartitions > 10
    whole = brelvan.read_frame(files[0])
    whole["power"] = brelvan.power(whole)
    for column in whole.columns:
        assert np.array_equal(frame[column].to_numpy(), whole[column].to_numpy()), column


@pytest.mark.parametrize("given", ["one file", "a glob", "a list"])
def test_summaries_and_periods_are_the_one_machines_to_the_bit(client, files, given):
    urlpath = {
        "one file": str(files[1]),
        "a glob": str(files[0].parent / "plant-*.txt"),
        "a list": [str(files[2]), str(files[0])],
    }[given]
    sources = {"one file": [files[1]], "a glob": files, "a list": [files[2], files[0]]}[given]
    with warnings.catch_warnings(record=True) as here:
        warnings.simplefilter("always")
        expected = brelvan.summarize(sources, rated_power="800kW", **TIME)
        frames = [brelvan.periods(sources, per, rated_power=800e3, **TIME) for per in ("day", "month")]
    with warnings.catch_warnings(record=True) as there:
        warnings.simplefilter("always")
        got = within(lambda: bd.summarize(urlpath, blocksize=BLOCK, rated_power="800kW", **TIME))
        plain = within(lambda: bd.summarize(urlpath, blocksize=BLOCK))
        for per, wanted in zip(("day", "month"), frames, strict=True):
            frame = within(
                lambda per=per: bd.periods(urlpath, per, blocksize=BLOCK, rated_power=800e3, **TIME)
            )
            pd.testing.assert_frame_equal(frame, wanted, check_exact=True)
    same_summary(got, expected)
    same_summary(plain, brelvan.summarize(sources))
    assert told(there) == told(here)  # none: the files follow on


def test_compressed_files_are_one_partition_each_and_each_summary_is_the_files(client, files, tmp_path):
    packed = []
    for path in files:
        packed.append(tmp_path / (path.name + ".gz"))
        packed[-1].write_bytes(gzip.compress(path.read_bytes()))
    assert bd.read_frame(packed, blocksize=BLOCK).npartitions == len(packed)
    same_summary(within(lambda: bd.summarize(packed, blocksize=BLOCK)), brelvan.summarize(files))
    each = within(lambda: bd.summarize_each([str(path) for path in packed], **TIME))
    assert list(each) == [str(path) for path in packed]
    for path, summary in zip(files, each.values(), strict=True):
        same_summary(summary, brelvan.summarize(path, **TIME))


@pytest.mark.parametrize(
    ("sizes", "block", "threads"),
    [
        ([5] * 200, 70, 2),  # many small files: 15 blocks, made 16 batches, 8 a thread
        ([5] * 200, 1000, 2),  # all fit one block: still a batch a thread
        ([5] * 7, 1000, 4),  # fewer files than batches wanted
        ([100, 1, 1, 1], 50, 2),  # one file far larger than the rest
        ([0, 0, 0], 10, 2),  # empty files
        ([3, 9, 27, 81, 243, 729], 100, 3),
    ],
)
def test_files_are_batched_in_order_and_shared_evenly_among_the_threads(sizes, block, threads):
    batches = bd._batches(sizes, block, threads)
    assert [number for batch in batches for number in batch] == list(range(len(sizes)))
    assert all(batches)
    wanted = math.ceil(max(1, sum(sizes)) / block)
    if len(sizes) >= -(-wanted // threads) * threads and len(set(sizes)) == 1 and sizes[0]:
        assert len(batches) % threads == 0 and len(batches) >= wanted
    even = sum(sizes) / len(batches)
    assert all(abs(sum(sizes[n] for n in batch) - even) <= max(sizes) for batch in batches)


def with_a_short_line(source, index, folder):
    """A copy of source whose line index + 1 holds 8 values, not 9: a bad line in a later partition."""
    lines = source.read_text().splitlines(keepends=True)
    lines[index] = "999.7 9.81 1.0 24.75 1 89.3 96.4 98.7\n"
    bad = folder / "bad.txt"
    bad.write_text("".join(lines))
    return bad


@pytest.mark.parametrize("where", ["local", "memory"])
def test_a_later_partitions_lines_are_counted_along_the_chain_not_read_again(files, tmp_path, where):
    # Each range counts the line breaks it read; the chain adds them up, so that a bad line or a
    # skipped one deep in a file is named by the file's own line without reading the file again.
    bad = with_a_short_line(files[2], 14_000, tmp_path)
    name = str(bad)
    if where == "memory":
        fsspec.filesystem("memory").pipe("/brelvan-lines/bad.txt", bad.read_bytes())
        name = "memory://brelvan-lines/bad.txt"
    with (
        dask.config.set(scheduler="threads"),
        mock.patch("brelvan._partitions._lines_before", side_effect=AssertionError("read again")),
    ):
        with pytest.raises(brelvan.DataError) as raised:
            within(lambda: bd.summarize(name, blocksize=BLOCK))
        with pytest.warns(brelvan.IgnoredDataWarning, match=r"at lines 14001 \(line 14001: 8 values"):
            got = within(lambda: bd.periods(name, "day", blocksize=BLOCK, on_bad_lines="warn", **TIME))
    assert raised.value.line == 14_001 and "bad.txt:14001: 8 values" in str(raised.value)
    assert got["records"].sum() == brelvan.summarize(bad, on_bad_lines="skip").records


def test_a_repeated_unix_time_deep_in_a_file_is_named_by_its_line_or_counted_once(tmp_path):
    tags = [1_767_225_600 + 600 * i for i in range(20_000)]
    tags.insert(14_000, tags[13_999])  # lines 14000 and 14001: far past the first partition
    path = tmp_path / "unix.txt"
    path.write_text("".join(ROW.format(1.0 + i % 7, tag) for i, tag in enumerate(tags)))
    unix = {"hours_per_record": "10min", "tags": "unix"}
    with dask.config.set(scheduler="threads"):
        with pytest.raises(brelvan.DataError) as raised:
            within(lambda: bd.summarize(str(path), blocksize=BLOCK, **unix))
        got = within(lambda: bd.summarize(str(path), blocksize=BLOCK, duplicates="first", **unix))
        days = within(lambda: bd.periods(str(path), "day", blocksize=BLOCK, duplicates="first", **unix))
    assert raised.value.line == 14_001 and "line 14001 has the time of line 14000" in raised.value.reason
    same_summary(got, brelvan.summarize(path, duplicates="first", **unix))
    assert got.records == 20_000 and got.gap_count == 0
    pd.testing.assert_frame_equal(
        days, brelvan.periods(path, "day", duplicates="first", **unix), check_exact=True
    )


def test_a_dask_frame_read_by_its_columns_gives_the_one_machine_figures(client):
    rng = np.random.default_rng(4)
    count = 20_000
    frame = pd.DataFrame(
        {
            "timestamp": pd.date_range("2026-03-28", periods=count, freq="5min", tz="Europe/Zurich"),
            "flow": rng.uniform(0.5, 40, count) * 10.0 ** rng.integers(-3, 4, count),
            "head": rng.uniform(10, 30, count),
        }
    )
    fields = {
        "factor1": 999.7, "factor2": 9.81, "factor3": "flow", "factor4": "head", "factor5": 1.0,
        "efficiencyPercent1": 90.5, "efficiencyPercent2": 96.5, "efficiencyPercent3": 98.7,
    }  # fmt: skip
    table = {"time": "timestamp", "fields": fields, "hours_per_record": "5min", "tz": "Europe/Zurich"}
    parts = dd.from_pandas(frame, npartitions=13)
    got = within(lambda: bd.summarize(parts, rated_power="800kW", **table))
    same_summary(got, brelvan.summarize(frame, rated_power="800kW", **table))
    assert (
        got.capacity_factor.hex()
        == brelvan.summarize(frame, rated_power="800kW", **table).capacity_factor.hex()
    )
    days = within(lambda: bd.periods(parts, "day", **table))
    pd.testing.assert_frame_equal(days, brelvan.periods(frame, "day", **table), check_exact=True)


def test_the_callers_warnings_are_still_caught_after_a_call_on_the_threads_scheduler(files, tmp_path):
    # The tasks keep the package's warnings on their own thread: catch_warnings on several worker
    # threads at once undid each other's and the caller's, whose warnings then went to a task's list.
    bad = with_a_short_line(files[2], 14_000, tmp_path)
    with dask.config.set(scheduler="threads", num_workers=4), warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        within(lambda: bd.summarize([files[0], bad], blocksize=BLOCK, on_bad_lines="warn", **TIME))
        within(lambda: bd.summarize_each(files, blocksize=BLOCK))
        warnings.warn("after the calls", UserWarning, stacklevel=1)
    assert [str(w.message) for w in caught if w.category is UserWarning] == ["after the calls"]
    assert len(told(caught)) == 1 and "at lines 14001" in told(caught)[0]


def test_the_same_call_on_unchanged_files_names_the_same_tasks_and_a_changed_file_new_ones(files, tmp_path):
    copy = tmp_path / "plant.txt"
    copy.write_bytes(files[0].read_bytes())

    def keys():
        seen = []
        with dask.config.set(scheduler="threads"), Callback(pretask=lambda key, dsk, state: seen.append(key)):
            within(lambda: bd.summarize(copy, blocksize=BLOCK))
        return {key for key in seen if key.startswith("brelvan-parse-")}

    first, again = keys(), keys()
    assert first == again and len(first) > 5
    os.utime(copy, ns=(os.stat(copy).st_atime_ns, os.stat(copy).st_mtime_ns + 10**9))  # touched
    assert keys().isdisjoint(first)


def test_the_processes_scheduler_gives_the_same_figures_errors_and_warnings(files, tmp_path):
    # Every partition and every step of the chain is pickled to a process of the pool and back.
    bad = with_a_short_line(files[1], 9_000, tmp_path)
    glob_path = str(files[0].parent / "plant-*.txt")
    with warnings.catch_warnings(record=True) as here:
        warnings.simplefilter("always")
        expected = brelvan.summarize([files[0], bad], on_bad_lines="warn", **TIME)
        wanted = brelvan.periods(files, "day", **TIME)
    with dask.config.set(scheduler="processes", num_workers=2), warnings.catch_warnings(record=True) as there:
        warnings.simplefilter("always")
        got = within(lambda: bd.summarize([files[0], bad], blocksize=BLOCK, on_bad_lines="warn", **TIME))
        frame = within(lambda: bd.periods(glob_path, "day", blocksize=BLOCK, **TIME))
        with pytest.raises(brelvan.DataError) as raised:
            within(lambda: bd.summarize([str(files[0]), str(bad)], blocksize=BLOCK))
    same_summary(got, expected)
    assert told(there) == told(here) != []
    pd.testing.assert_frame_equal(frame, wanted, check_exact=True)
    assert (raised.value.filename, raised.value.line) == (str(bad), 9_001)


def test_memory_paths_read_on_the_threads_scheduler(files):
    memory = fsspec.filesystem("memory")
    for path in files:
        memory.pipe(f"/brelvan/{path.name}", path.read_bytes())
    with dask.config.set(scheduler="threads"):
        got = within(lambda: bd.summarize("memory://brelvan/plant-*.txt", blocksize=BLOCK, **TIME))
        frame = within(lambda: bd.read_frame("memory://brelvan/plant-1.txt", blocksize=BLOCK).compute())
    same_summary(got, brelvan.summarize(files, **TIME))
    assert len(frame) == brelvan.summarize(files[1]).records


class SizelessFileSystem(MemoryFileSystem):
    """Memory files whose sizes the filesystem does not know, as a web server may not say them."""

    protocol = ("sizeless", "memory")

    @classmethod
    def _strip_protocol(cls, path):
        return super()._strip_protocol(str(path).removeprefix("sizeless://"))

    def info(self, path, **kwargs):
        return {**super().info(path, **kwargs), "size": None}


def test_files_of_unknown_size_are_read_whole_and_named_as_given(files):
    fsspec.register_implementation("sizeless", SizelessFileSystem, clobber=True)
    memory = fsspec.filesystem("memory")
    for path in files:
        memory.pipe(f"/sizeless/{path.name}", path.read_bytes())
    names = [f"sizeless://sizeless/{path.name}" for path in files]
    with dask.config.set(scheduler="threads"):
        frame = within(lambda: bd.read_frame(names, blocksize=BLOCK))
        records = len(within(frame.compute))
        got = within(lambda: bd.summarize(names, blocksize=BLOCK, **TIME))
        each = within(lambda: bd.summarize_each(names, blocksize=BLOCK))
    assert frame.npartitions == len(files)
    assert records == brelvan.summarize(files).records
    same_summary(got, brelvan.summarize(files, **TIME))
    assert list(each) == names  # named as given, not as the filesystem strips them
    for name, path in zip(names, files, strict=True):
        same_summary(each[name], brelvan.summarize(path))


def test_a_worker_that_dies_on_its_first_attempt_changes_nothing(client, files):
    got = within(lambda: bd.summarize(f"dying://{files[1]}", blocksize=BLOCK, **TIME))
    assert os.path.exists(os.environ["BRELVAN_DYING_MARKER"])
    same_summary(got, brelvan.summarize(files[1], **TIME))


def test_a_bad_line_in_a_later_partition_names_its_file_and_line(client, files, tmp_path):
    bad = with_a_short_line(files[2], 14_000, tmp_path)
    with pytest.raises(brelvan.DataError) as raised:
        within(lambda: bd.summarize([str(files[0]), str(bad)], blocksize=BLOCK))
    assert (raised.value.filename, raised.value.line) == (str(bad), 14_001)
    assert str(raised.value).startswith(f"{bad}:14001: 8 values, expected 9")
    with pytest.raises(brelvan.DataError, match=":14001: 8 values"):
        within(lambda: bd.read_frame(bad, blocksize=BLOCK).compute())
    # skipped and told once, with the file's own lines, as on one machine
    with warnings.catch_warnings(record=True) as here:
        warnings.simplefilter("always")
        expected = brelvan.summarize(bad, on_bad_lines="warn")
    with warnings.catch_warnings(record=True) as there:
        warnings.simplefilter("always")
        got = within(lambda: bd.summarize(bad, blocksize=BLOCK, on_bad_lines="warn"))
    same_summary(got, expected)
    assert told(there) == told(here)
    # read_frame's partitions tell theirs where they are read; the client gives them too, as they come
    with warnings.catch_warnings(record=True) as there:
        warnings.simplefilter("always")
        frame = within(lambda: bd.read_frame(bad, blocksize=BLOCK, on_bad_lines="warn").compute())
        for _ in range(100):
            if told(there):
                break
            time.sleep(0.05)
    assert len(frame) == expected.records
    assert told(there) == told(here)


def test_the_rest_of_the_package_imports_nothing_of_dask():
    code = (
        "import sys, brelvan, brelvan.cli\n"
        "print(sorted(m for m in sys.modules if m.split('.')[0] in ('dask', 'distributed')))"
    )
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert (run.returncode, run.stdout) == (0, "[]\n")


def test_calls_at_once_on_one_cluster_keep_to_their_own_files(client, files):
    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        running = [pool.submit(bd.summarize, path, blocksize=BLOCK) for path in files]
        got = [call.result(timeout=180) for call in running]
    for summary, path in zip(got, files, strict=True):
        same_summary(summary, brelvan.summarize(path))


def test_partitions_are_parsed_within_a_window_of_the_chain(files):
    """A partition is parsed only once the chain has taken the one a partition a thread before it,
    so that the powers held at once stay bounded however long the files."""
    events = []
    started = lambda key, dsk, state: events.append(("start", key))  # noqa: E731
    ended = lambda key, result, dsk, state, worker: events.append(("end", key))  # noqa: E731
    with dask.config.set(scheduler="threads", num_workers=2), Callback(pretask=started, posttask=ended):
        got = within(lambda: bd.summarize(files, blocksize=BLOCK))
    same_summary(got, brelvan.summarize(files))
    carried = 0
    parsed = []
    for event, key in events:
        step, number = key.split("-")[1], int(key.rsplit("-", 1)[1])
        if (event, step) == ("end", "carry"):
            assert number == carried
            carried += 1
        elif (event, step) == ("start", "parse"):
            assert number < carried + 2, f"partition {number} parsed with only {carried} carried"
            parsed.append(number)
    assert sorted(parsed) == list(range(carried)) and carried > 20


def test_each_step_of_the_chain_runs_where_its_partition_was_parsed(client, files):
    """Only the running state moves: a partition's tags and powers stay on the worker that parsed
    them, and the parsing keeps to both workers."""
    with distributed.get_task_stream(client) as stream:
        same_summary(within(lambda: bd.summarize(files, blocksize=BLOCK)), brelvan.summarize(files))
    where = {}
    for task in stream.data:
        step, number = task["key"].split("-")[1], int(task["key"].rsplit("-", 1)[1])
        where[step, number] = task["worker"]
    parts = sorted(number for step, number in where if step == "parse")
    assert len(parts) > 30
    assert [where["carry", number] for number in parts] == [where["parse", number] for number in parts]
    assert len({where["parse", number] for number in parts}) == 2


def test_a_step_of_the_chain_changes_nothing_it_was_given_and_gives_the_same_when_run_again(files):
    # Dask runs a step again from the state it was given when the worker that held its result is
    # lost; a step that changed that state would then add a partition twice.
    fs, paths = bd._files([str(path) for path in files])
    options = brelvan.ReadOptions(on_bad_lines="warn")
    parts = bd._ranges(fs, paths, 256 * 1024, options)
    assert len(parts) > 6
    for gathered in (brelvan.Summary(**TIME), brelvan.Periods("day", **TIME)):
        state = bd._Chain(gathered, warn_skipped=True)
        for part in parts:
            parsed = bd._parse(fs, part, options, False)
            before = pickle.dumps(state)
            once, again = bd._carry(state, part, parsed), bd._carry(state, part, parsed)
            assert pickle.dumps(state) == before
            assert pickle.dumps(once) == pickle.dumps(again)
            state = once
        if isinstance(gathered, brelvan.Summary):
            same_summary(state.gathered, brelvan.summarize(files, **TIME))


def test_the_chain_carries_the_open_period_alone(files):
    """Each step of a chain of periods gives the periods it closed and carries on the open one, so
    that what moves from step to step stays small however many periods the files hold."""
    carried = []

    def ended(key, result, dsk, state, worker):
        if "-carry-" in key:
            carried.append(len(result.gathered._rows))

    with dask.config.set(scheduler="threads"), Callback(posttask=ended):
        frame = within(lambda: bd.periods(files, "hour", blocksize=BLOCK, **TIME))
    pd.testing.assert_frame_equal(frame, brelvan.periods(files, "hour", **TIME), check_exact=True)
    assert len(frame) > 10_000 and len(carried) > 30 and max(carried) == 1


# Each function's runs with a worker killed at a random moment (bench/run.sh --killed runs 100).
KILLED_RUNS = int(os.environ.get("BRELVAN_KILLED_RUNS", "20"))


class LosingCluster:
    """Three one-thread workers on the loopback address, one of which each run kills: their nannies
    start a killed worker again, and where one gives up (a worker killed as it started), the
    cluster is made anew."""

    def __init__(self) -> None:
        self.cluster: distributed.LocalCluster | None = None
        self.client: distributed.Client | None = None

    def ready(self) -> distributed.Client:
        if self.client is not None:
            try:
                self.client.wait_for_workers(3, timeout=15)
                return self.client
            except (TimeoutError, distributed.exceptions.WorkerStartTimeoutError):
                self.close()
        self.cluster = distributed.LocalCluster(
            host="127.0.0.1", n_workers=3, threads_per_worker=1, processes=True, dashboard_address=None
        )
        self.client = distributed.Client(self.cluster)
        return self.client

    def close(self) -> None:
        if self.client is not None:
            self.client.close()
        if self.cluster is not None:
            self.cluster.close()
        self.client = self.cluster = None


@pytest.fixture(scope="module")
def losing_cluster():
    losing = LosingCluster()
    yield losing
    losing.close()


@pytest.mark.parametrize("call", ["summarize", "periods", "summarize_each"])
def test_a_worker_killed_at_any_moment_leaves_figures_right_or_a_clear_error(losing_cluster, files, call):
    rng = np.random.default_rng(["summarize", "periods", "summarize_each"].index(call))
    run = {
        "summarize": lambda: bd.summarize(files, blocksize=BLOCK, **TIME),
        "periods": lambda: bd.periods(files, "hour", blocksize=BLOCK, **TIME),
        "summarize_each": lambda: bd.summarize_each(files, blocksize=BLOCK, **TIME),
    }[call]
    expected = {
        "summarize": lambda: brelvan.summarize(files, **TIME),
        "periods": lambda: brelvan.periods(files, "hour", **TIME),
        "summarize_each": lambda: {str(path): brelvan.summarize(path, **TIME) for path in files},
    }[call]()
    for _ in range(KILLED_RUNS):
        client = losing_cluster.ready()
        victim = int(rng.choice(sorted(client.run(os.getpid, on_error="ignore").values())))
        delay = float(rng.uniform(0.0, 0.5))
        with concurrent.futures.ThreadPoolExecutor(1) as killer:
            killed = killer.submit(lambda delay=delay, victim=victim: (time.sleep(delay), os.kill(victim, 9)))
            try:
                got = within(run)
            except (distributed.client.FutureCancelledError, distributed.scheduler.KilledWorker):
                continue  # a clear error of the cluster's
            finally:
                killed.result()
        if call == "periods":
            pd.testing.assert_frame_equal(got, expected, check_exact=True)
        elif call == "summarize":
            same_summary(got, expected)
        else:
            assert list(got) == list(expected)
            for path in expected:
                same_summary(got[path], expected[path])


@pytest.mark.parametrize("where", ["local", "memory"])
def test_a_file_that_changed_after_it_was_cut_into_partitions_is_a_read_error(files, tmp_path, where):
    # The partitions are cut by the file's size; the file then grows by whole and half lines
    # before they are read, so that the last ones would read past what was cut.
    path = tmp_path / "growing.txt"
    path.write_bytes(files[0].read_bytes())
    memory = fsspec.filesystem("memory")
    name = str(path) if where == "local" else "memory://brelvan-growing/growing.txt"
    memory.pipe("/brelvan-growing/growing.txt", path.read_bytes())
    cut = bd._ranges

    def cut_then_grow(*args):
        ranges = cut(*args)
        more = ROW.format(1.0, 10**6) * 100 + "999.7 9.81 1.0 24.75 1 89.3 96.4 98.7 306"
        with path.open("a") as appended:
            appended.write(more)
        memory.pipe("/brelvan-growing/growing.txt", path.read_bytes())
        return ranges

    with (
        dask.config.set(scheduler="threads"),
        mock.patch.object(bd, "_ranges", cut_then_grow),
        pytest.raises(brelvan.ReadError, match="changed while it was read"),
    ):
        within(lambda: bd.summarize(name, blocksize=BLOCK))


def test_the_graph_and_the_clients_memory_grow_linearly_with_the_partitions(tmp_path):
    # 50,000 partitions of one line each: a graph built up from delayed calls held every step's
    # graph of the steps before it, 22 GB at 20,000 partitions.
    path = tmp_path / "lines.txt"
    path.write_text("".join(f"1 2 3 4 5 60 70 80 {tag}\n" for tag in range(50_000)))
    code = textwrap.dedent("""
        import resource, sys, dask, brelvan, brelvan.dask
        def resident():
            with open("/proc/self/statm") as statm:
                return int(statm.read().split()[1]) * resource.getpagesize()
        before = resident()
        with dask.config.set(scheduler="threads"):
            time = {"hours_per_record": 1, "start": "2026-01-01"}
            got = brelvan.dask.periods(sys.argv[1], "day", blocksize=24, **time)
        peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
        print(int(got["records"].sum()), peak - before)
    """)
    run = subprocess.run([sys.executable, "-c", code, str(path)], capture_output=True, text=True, timeout=600)
    assert run.returncode == 0, run.stderr
    records, grown = map(int, run.stdout.split())
    assert records == 50_000
    assert grown < 500 * 2**20


@pytest.mark.parametrize(
    "call",
    [
        lambda path: bd.summarize(path, thread=2),
        lambda path: bd.periods(path, "day", **TIME, layuot="lines"),
        lambda path: bd.read_frame(path, header=1),
        lambda path: bd.summarize_each([path], hours=1),
    ],
)
def test_a_keyword_that_is_no_option_is_a_type_error_before_any_task(files, call):
    with dask.config.set(scheduler="sync"), pytest.raises(TypeError, match="unexpected keyword argument"):
        call(str(files[0]))
