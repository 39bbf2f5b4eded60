"""Reading with several threads gives the one-thread result to the bit, by lines and as a stream: the
same records, lines, sums, warnings and errors for any number of threads and wherever the chunks'
seams fall (in tokens, in records, in runs of blank lines, at line starts within a record); and the
threads stop when reading stops."""

import bz2
import gzip
import os
import signal
import subprocess
import sys
import threading
import time
import warnings
from pathlib import Path

import brelvan
import pytest
from brelvan import DataError, ReadError, Summary
from brelvan._sources import Reading, ReadOptions
from support import full_precision_rows, write_rows

THREADS = (1, 2, 3, 7)
# Seams inside tokens, inside records, in runs of blank lines and at every line start (1 byte).
CHUNK_BYTES = (1, 7, 64, 1000)


def read_all(path, threads, chunk_bytes, before_error, **options):
    """Records, lines and warnings of one reading, and the summary of another, with seams every
    chunk_bytes. The records and lines read are also put in before_error, for when reading fails."""

    def reading():
        return Reading(
            str(path),
            ReadOptions(threads=threads, **options),
            chunk_bytes=chunk_bytes,
            least_parallel_bytes=0,
        )

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with reading() as whole:
            records, lines = whole.read_with_lines(10**12)
            before_error.extend((records.tobytes(), lines.tolist()))
            whole.finish(stacklevel=2)
        summary = Summary()
        with reading() as streamed:
            while not streamed.end:
                streamed.summarize(summary._native, 1000)
            streamed.finish(stacklevel=2)
    totals = (summary.records, summary.total_power.hex(), summary.lowest, summary.highest, summary.tags)
    return records.tobytes(), lines.tolist(), totals, [str(w.message) for w in caught]


def outcome(path, threads, chunk_bytes, **options):
    """What read_all gives, or the error and the records read before it."""
    before_error = []
    try:
        return read_all(path, threads, chunk_bytes, before_error, **options)
    except (DataError, ReadError) as error:
        return (type(error).__name__, str(error), before_error)


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("parallel")
    rows = full_precision_rows(300)
    text = "".join(" ".join(map(repr, row)) + "\n" for row in rows)
    made = {}

    def make(name, content):
        made[name] = folder / name
        made[name].write_text(content) if isinstance(content, str) else made[name].write_bytes(content)

    make("repr", text)
    make("short", "".join(f"{i % 997}.5 9.8 2 3 1 90 95 99 {i}\n" for i in range(400)))
    make("blank lines and spaces", text.replace("\n", "\n\n  \t\n", 40).replace(" ", "   ", 200))
    make("crlf, no last newline", text.replace("\n", "\r\n").rstrip())
    make("real tags", "".join(f"1.5 2 3 4 5 90 90 90 {i}.000000000000000000e+00\n" for i in range(200)))
    lines = text.splitlines(keepends=True)
    values = [line.split() for line in lines]
    make("spread over lines", "".join(" ".join(v[:4]) + "\n  " + " ".join(v[4:]) + "\n" for v in values))
    make(
        "two a line", "".join(" ".join(a + b) + "\n" for a, b in zip(values[::2], values[1::2], strict=True))
    )
    make("bad line late", "".join(lines[:250]) + "1 2 3 4 5 6 7 8\n" + "".join(lines[250:]))
    make("two bad lines", "".join(lines[:100]) + "x\n" + "".join(lines[100:280]) + "1 2 nan 4 5 6 7 8 9\n")
    return made


@pytest.mark.parametrize(
    "name, options",
    [
        ("repr", {}),
        ("short", {}),
        ("blank lines and spaces", {}),
        ("crlf, no last newline", {}),
        ("real tags", {"tags_as_reals": True}),
        ("real tags", {}),
        ("bad line late", {}),
        ("bad line late", {"on_bad_lines": "warn"}),
        ("two bad lines", {"on_bad_lines": "skip"}),
        ("two bad lines", {"on_bad_lines": "warn"}),
        ("repr", {"layout": "stream"}),
        ("short", {"layout": "stream"}),
        ("spread over lines", {"layout": "stream"}),
        ("two a line", {"layout": "stream"}),
        ("bad line late", {"layout": "stream"}),
        ("two bad lines", {"layout": "stream"}),
        ("spread over lines", {}),
        ("repr", {"skip_lines": 3}),
    ],
)
def test_every_thread_count_and_seam_gives_the_one_thread_result(files, name, options):
    expected = outcome(files[name], 1, 1 << 20, **options)
    assert expected[0]  # records, or the error: never nothing
    for threads in THREADS[1:]:
        for chunk_bytes in CHUNK_BYTES:
            assert outcome(files[name], threads, chunk_bytes, **options) == expected, (threads, chunk_bytes)


@pytest.mark.parametrize("name", ["repr", "bad line late", "spread over lines"])
@pytest.mark.parametrize("layout", ["lines", "stream"])
@pytest.mark.parametrize("packer, suffix", [(gzip, ".gz"), (bz2, ".bz2")], ids=["gzip", "bz2"])
def test_compressed_files_read_by_threads_as_by_one(files, tmp_path, name, layout, packer, suffix):
    """Decompressed on the read-ahead thread, read by the workers: the one-thread result, and a file cut
    short is the same ReadError after the same records, every one whole before the cut."""
    whole = tmp_path / f"data.txt{suffix}"
    whole.write_bytes(packer.compress(files[name].read_bytes()))
    cut = tmp_path / f"cut.txt{suffix}"
    cut.write_bytes(whole.read_bytes()[: len(whole.read_bytes()) * 3 // 4])
    for path in (whole, cut):
        expected = outcome(path, 1, 1 << 20, layout=layout)
        for threads in THREADS[1:]:
            for chunk_bytes in (1, 64, 1000):
                assert outcome(path, threads, chunk_bytes, layout=layout) == expected, (
                    path,
                    threads,
                    chunk_bytes,
                )
    assert outcome(cut, 2, 64, layout=layout)[0] == "ReadError"


def records_before_the_error(path, threads, chunk_bytes, per_call, layout):
    """The records of each read call (as iter_read makes them) until the one that raises."""
    calls = []
    options = ReadOptions(threads=threads, layout=layout)
    reading = Reading(str(path), options, chunk_bytes=chunk_bytes, least_parallel_bytes=0)
    with reading, pytest.raises(ReadError, match="damaged or incomplete gzip data"):
        while not reading.end:
            calls.append(reading.read(per_call).tobytes())
        reading.finish(stacklevel=2)
    return calls


@pytest.mark.parametrize("layout", ["lines", "stream"])
def test_a_late_read_error_comes_after_the_same_records(tmp_path, layout):
    """The workers' read-ahead meets the damage of a compressed file long before the records in
    front of it are delivered: they still are, and the error comes in the same read call as on one
    thread, past the first blocks that were decompressed."""
    rows = "".join(f"{i % 997}.25 9.81 2 3 1 90 95 99 {i}\n" for i in range(100_000))
    packed = gzip.compress(rows.encode())
    cut = tmp_path / "cut.txt.gz"
    cut.write_bytes(packed[: len(packed) * 3 // 4])
    for per_call in (7, 1000):
        expected = records_before_the_error(cut, 1, 1 << 20, per_call, layout)
        assert len(expected) * per_call > 40_000
        for threads, chunk_bytes in ((2, 1000), (3, 1 << 16)):
            assert records_before_the_error(cut, threads, chunk_bytes, per_call, layout) == expected


def test_the_package_functions_agree_with_one_thread(files):
    path = files["repr"]
    one = brelvan.read(path, threads=1)
    assert brelvan.read(path, threads=2).tobytes() == one.tobytes()
    chunks = list(brelvan.iter_read(path, 37, threads=3))
    assert b"".join(chunk.tobytes() for chunk in chunks) == one.tobytes()
    assert (
        brelvan.summarize(path, threads=2).average.hex() == brelvan.summarize(path, threads=1).average.hex()
    )


@pytest.mark.parametrize(
    "setting, error",
    [("0", ValueError), ("two", ValueError), ("-1", ValueError), ("1.5", ValueError), ("257", ValueError)],
)
def test_a_bad_thread_setting_is_a_clear_error_at_the_first_read(files, monkeypatch, setting, error):
    monkeypatch.setenv("BRELVAN_THREADS", setting)
    with pytest.raises(error, match="BRELVAN_THREADS must be a whole number"):
        brelvan.read(files["short"])
    assert len(brelvan.read(files["short"], threads=2)) == 400  # threads= wins over the setting
    # over the bound: refused, where it was taken as the bound without a word
    for bad, kind in (
        (0, ValueError),
        (brelvan.MAX_THREADS + 1, ValueError),
        (True, TypeError),
        ("2", TypeError),
    ):
        with pytest.raises(kind, match="threads must be"):
            brelvan.read(files["short"], threads=bad)


def test_the_command_says_a_bad_thread_setting_in_one_line(files, tmp_path):
    from support import brelvan_command

    run = subprocess.run(
        [brelvan_command(), "report", str(files["short"])],
        env={**os.environ, "BRELVAN_THREADS": "many"},
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert run.returncode == 1 and run.stdout == ""
    assert (
        run.stderr
        == "brelvan report: BRELVAN_THREADS must be a whole number of threads from 1 to 256, not 'many'\n"
    )


def thread_count():
    return len(os.listdir("/proc/self/task"))


@pytest.fixture(scope="module")
def large(tmp_path_factory):
    path = tmp_path_factory.mktemp("large") / "data.txt"
    write_rows(path, full_precision_rows(20_000))
    return path


@pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="threads are counted in /proc")
def test_closing_a_reader_stops_its_workers(large):
    before = thread_count()
    reading = Reading(str(large), ReadOptions(threads=2), chunk_bytes=4096, least_parallel_bytes=0)
    first = reading.read(10)
    assert len(first) == 10 and thread_count() == before + 2
    started = time.monotonic()
    reading.close()
    assert thread_count() == before and time.monotonic() - started < 0.2
    with brelvan.iter_read(large, 100, threads=2) as chunks:
        next(chunks)
    assert thread_count() == before


@pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="threads are counted in /proc")
def test_ctrl_c_stops_a_parallel_read_and_its_workers(large, tmp_path):
    # A file that takes long enough to read that the interrupt comes in the middle of it.
    path = tmp_path / "long.txt"
    with open(path, "wb") as out:
        block = large.read_bytes()
        for _ in range(20):
            out.write(block)
    before = thread_count()
    timer = threading.Timer(0.05, lambda: os.kill(os.getpid(), signal.SIGINT))
    timer.start()
    started = time.monotonic()
    options = ReadOptions(threads=2)
    with (
        pytest.raises(KeyboardInterrupt),
        Reading(str(path), options, chunk_bytes=1 << 16, least_parallel_bytes=0) as reading,
    ):
        reading.summarize(Summary()._native, 10**12)
        time.sleep(5)  # the read ended before the interrupt: it is then taken here, and the test fails
    assert time.monotonic() - started < 4
    timer.join()
    assert thread_count() == before


def test_a_parallel_reader_carried_across_fork_lets_the_child_end(large):
    """The workers exist in the parent alone: the child's reads raise, and closing or dropping the
    reader there does not wait for them."""
    code = (
        "import os, sys\n"
        "from brelvan._sources import Reading, ReadOptions\n"
        "reading = Reading(sys.argv[1], ReadOptions(threads=2), chunk_bytes=4096, least_parallel_bytes=0)\n"
        "first = len(reading.read(10))\n"
        "pid = os.fork()\n"
        "if pid == 0:\n"
        "    try:\n"
        "        reading.read(10)\n"
        "    except RuntimeError as error:\n"
        "        print('child:', error, flush=True)\n"
        "    reading.close()\n"
        "    del reading\n"
        "    sys.exit(0)\n"
        "_, status = os.waitpid(pid, 0)\n"
        "print('parent:', first + len(reading.read(10**9)), os.waitstatus_to_exitcode(status))\n"
    )
    run = subprocess.run([sys.executable, "-c", code, str(large)], capture_output=True, text=True, timeout=30)
    assert run.returncode == 0, run.stderr
    assert "was opened for reading in another process (before a fork)" in run.stdout
    assert run.stdout.endswith("parent: 20000 0\n")


def test_lines_asked_for_midway_are_those_of_one_thread(files):
    """Records first read without their lines, then with them: the workers noted none for the chunks
    already read, which are read again for their lines."""

    def mixed(threads):
        options = ReadOptions(threads=threads)
        with Reading(
            str(files["blank lines and spaces"]), options, chunk_bytes=64, least_parallel_bytes=0
        ) as reading:
            first = reading.read(50)
            rest, lines = reading.read_with_lines(10**9)
        return first.tobytes() + rest.tobytes(), lines.tolist()

    one = mixed(1)
    assert len(one[1]) > 100
    assert mixed(2) == one
    assert mixed(3) == one


PIDS_CGROUP = "/sys/fs/cgroup/pids"


@pytest.mark.skipif(
    not (os.path.isdir(PIDS_CGROUP) and os.access(PIDS_CGROUP, os.W_OK)),
    reason="needs a writable pids cgroup (v1) to refuse threads",
)
def test_no_thread_to_be_had_means_one_pass(tmp_path):
    """In a cgroup that allows no further task, no worker starts: one pass reads on from the bytes
    its scanner holds (here, past a header line, more than one block of them), once each."""
    path = tmp_path / "data.txt"
    path.write_text("header\n" + "".join(f"{i}.5 9.8 2 3 1 90 95 99 {i}\n" for i in range(60_000)))
    group = Path(PIDS_CGROUP) / f"brelvan-test-{os.getpid()}"
    group.mkdir()
    code = (
        "import os, sys, threading\n"
        "from brelvan._sources import Reading, ReadOptions\n"
        "open(sys.argv[2] + '/pids.max', 'w').write('1')\n"
        "open(sys.argv[2] + '/cgroup.procs', 'w').write(str(os.getpid()))\n"
        "try:\n"
        "    threading.Thread(target=print).start()\n"
        "except RuntimeError:\n"
        "    print('no thread')\n"
        "for threads in (1, 2):\n"
        "    options = ReadOptions(threads=threads, skip_lines=1)\n"
        "    with Reading(sys.argv[1], options, chunk_bytes=64, least_parallel_bytes=0) as reading:\n"
        "        print(reading.read(10**9)['tag'].sum())\n"
    )
    try:
        env = {**os.environ, "OPENBLAS_NUM_THREADS": "1"}
        run = subprocess.run(
            [sys.executable, "-c", code, str(path), str(group)],
            capture_output=True,
            text=True,
            env=env,
            timeout=60,
        )
    finally:
        group.rmdir()
    total = sum(range(60_000))
    assert run.stdout == f"no thread\n{total}\n{total}\n", run.stderr
