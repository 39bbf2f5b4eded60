"""The reading session under stress: lines far longer than a chunk, Ctrl-C and close() from another
thread in the middle of a read, fork() with a read under way, a process that may start no more
threads, and file objects as CPython's own readers take them. Each case that could hang runs in a
child interpreter with a timeout."""

import gzip
import io
import os
import subprocess
import sys
import textwrap

import brelvan
import numpy as np
import pytest
from brelvan import _native
from brelvan._sources import Reading, ReadOptions
from support import brelvan_command

LINE = b"997.357 9.81 2.45 24.75 0.5 89.3 96.4 98.7 "
LINUX = sys.platform.startswith("linux")


def records_text(count, start=0):
    return b"".join(LINE + str(tag).encode() + b"\n" for tag in range(start, start + count))


@pytest.fixture(scope="module")
def big(tmp_path_factory):
    """About 200 MB of records, and 40 MB of them gzip-compressed: long enough to read that a
    signal or a close() comes in the middle."""
    folder = tmp_path_factory.mktemp("big")
    block = records_text(20_000)
    plain = folder / "big.txt"
    with open(plain, "wb") as out:
        for _ in range(230):
            out.write(block)
    packed = folder / "big.txt.gz"
    with gzip.open(packed, "wb", compresslevel=1) as out:
        for _ in range(46):
            out.write(block)
    return plain, packed


def run_child(code, *args, timeout=60, env=None):
    """Runs code in a fresh interpreter; a hang is a failure, not a stuck test run."""
    environment = {**os.environ, "OPENBLAS_NUM_THREADS": "1", **(env or {})}
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code), *map(str, args)],
        capture_output=True,
        text=True,
        timeout=timeout,
        env=environment,
    )


def options_of(reading_options, **native):
    return {
        "layout": reading_options.layout,
        "on_bad_lines": reading_options.on_bad_lines,
        "threads": reading_options.threads or 1,
        **native,
    }


# Lines far longer than a chunk: the workers leave them to one pass, which reads them in constant
# memory, and take over again after them; the buffers stay within the session's bound.
@pytest.mark.parametrize("layout", ["lines", "stream"])
@pytest.mark.parametrize("compressed", [False, True])
def test_long_lines_stay_within_the_buffer_bound(tmp_path, layout, compressed):
    spaces = b" " * (3 << 20)
    text = records_text(3000) + spaces + records_text(1, 3000) + records_text(3000, 3001)
    text += spaces + b"\n" + records_text(3000, 6001)
    path = tmp_path / ("long.txt.gz" if compressed else "long.txt")
    path.write_bytes(gzip.compress(text, 1) if compressed else text)
    native = {"chunk_bytes": 4096, "least_parallel_bytes": 0, "long_line_bytes": 16384}
    outcomes = {}
    for threads in (1, 2):
        options = ReadOptions(layout=layout, threads=threads)
        with Reading(str(path), options, **native) as reading:
            records = reading.read(10**9)
            reading.finish(stacklevel=2)
            outcomes[threads] = records.tobytes()
            peak, workers = reading.reader.buffer_peak, reading.reader.worker_records
        bound = _native.buffer_bound(
            options_of(options, chunk_bytes=4096, least_parallel_bytes=0, long_line_bytes=16384)
        )
        assert peak <= bound, (threads, peak, bound)
        # A chunk that read on to the end of a long line would hold 3 MiB: two in flight, 6 MiB.
        assert peak < 3 << 20, (threads, peak)
    assert outcomes[2] == outcomes[1]
    assert len(outcomes[1]) == 9001 * 72
    assert workers > 3000  # the workers took over again after the long lines


def test_a_line_longer_than_the_bound_is_read_once_by_one_pass(tmp_path):
    """One line of 25 MB of records as a stream: the workers hand it back at once (each chunk in
    flight reading at most the default bound of 1 MiB past its start), and one pass reads it with the
    scanner's buffers only."""
    path = tmp_path / "one-line.txt"
    path.write_bytes((LINE + b"1 ") * 570_000)
    options = ReadOptions(layout="stream", threads=2)
    with Reading(str(path), options, chunk_bytes=4096, least_parallel_bytes=0) as reading:
        assert len(reading.read(10**9)) == 570_000
        assert reading.reader.worker_records == 0
        peak = reading.reader.buffer_peak
    assert peak <= _native.buffer_bound(options_of(options, chunk_bytes=4096, least_parallel_bytes=0))
    assert peak < 8 << 20


CLOSE_DURING_A_READ = """
    import sys, threading, time
    from brelvan._reading import Summary
    from brelvan._sources import Reading, ReadOptions
    reading = Reading(sys.argv[1], ReadOptions(threads=int(sys.argv[2])))
    outcome = []
    def run():
        try:
            reading.summarize(Summary()._native, 10**12)
            outcome.append("ended normally")
        except ValueError as error:
            outcome.extend([str(error), time.monotonic()])
    reader = threading.Thread(target=run)
    reader.start()
    time.sleep(0.03)
    closed = time.monotonic()
    reading.close()
    took = time.monotonic() - closed
    reader.join(10)
    print(outcome[0], "alive" if reader.is_alive() else "ended", took < 1, outcome[-1] - closed < 1)
    try:
        reading.read(1)
    except ValueError as error:
        print("after:", error)
"""


@pytest.mark.parametrize("threads", [1, 2])
@pytest.mark.parametrize("compressed", [False, True])
def test_close_from_another_thread_ends_the_read_under_way(big, threads, compressed):
    run = run_child(CLOSE_DURING_A_READ, big[compressed], threads, timeout=60)
    assert run.stdout == (
        "I/O operation on closed reader ended True True\nafter: I/O operation on closed reader\n"
    ), run.stderr


def test_closing_iter_read_from_another_thread_is_no_normal_end(big):
    code = """
        import sys, threading, time, brelvan
        chunks = brelvan.iter_read(sys.argv[1], 1000, threads=2)
        seen = []
        def consume():
            try:
                for chunk in chunks:
                    seen.append(len(chunk))
                seen.append("ended normally")
            except ValueError as error:
                seen.append(str(error))
        reader = threading.Thread(target=consume)
        reader.start()
        time.sleep(0.05)
        chunks.close()
        reader.join(10)
        print(seen[-1], sum(seen[:-1]) < 4_600_000)
    """
    run = run_child(code, big[0])
    assert run.stdout == "I/O operation on closed reader True\n", run.stderr


def test_a_child_of_fork_with_a_compressed_read_under_way_ends_cleanly(big):
    code = """
        import os, sys, brelvan
        chunks = brelvan.iter_read(sys.argv[1], 1000, threads=2)
        first = len(next(chunks))
        pid = os.fork()
        if pid == 0:
            try:
                next(chunks)
            except RuntimeError as error:
                print("child:", "another process" in str(error), flush=True)
            chunks.close()
            del chunks
            sys.exit(0)
        _, status = os.waitpid(pid, 0)
        print("parent:", first + sum(len(chunk) for chunk in chunks), os.waitstatus_to_exitcode(status))
    """
    run = run_child(code, big[1], timeout=60)
    assert run.stdout == "child: True\nparent: 920000 0\n", run.stderr
    assert "Fatal Python error" not in run.stderr


INTERRUPTED = """
    import os, signal, sys, threading, time, brelvan
    call, threads = sys.argv[2], int(sys.argv[3])
    if call == "read_frame":
        import pandas  # its own imports may start threads (pyarrow's): not the reading's
    def counts():
        return len(os.listdir("/proc/self/task")), len(os.listdir("/proc/self/fd"))
    before = counts()
    sent = []
    def interrupt():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)
    timer = threading.Timer(0.05, interrupt)
    timer.start()
    try:
        if call == "iter_read":
            for chunk in brelvan.iter_read(sys.argv[1], threads=threads):
                pass
        else:
            getattr(brelvan, call)(sys.argv[1], threads=threads)
        time.sleep(5)  # read before the signal came: it is taken here, late
    except KeyboardInterrupt:
        late = time.monotonic() - sent[0]
    timer.join()
    print(late < 1, counts() == before)
"""


@pytest.mark.skipif(not LINUX, reason="threads and descriptors are counted in /proc")
@pytest.mark.parametrize("threads", [1, 2])
@pytest.mark.parametrize("call", ["read", "summarize", "iter_read", "read_frame"])
def test_ctrl_c_ends_every_reading_within_a_second(big, call, threads):
    run = run_child(INTERRUPTED, big[0], call, threads)
    assert run.stdout == "True True\n", run.stderr


@pytest.mark.skipif(not LINUX, reason="the shim is preloaded on Linux")
@pytest.mark.parametrize("allowed", [0, 1])
def test_a_thread_limit_means_fewer_threads_not_a_failure(tmp_path, shim, allowed):
    """pthread_create fails after `allowed` threads: the workers that start read, the CSV rows are
    made on the command's own thread, and the report and CSV are those of one thread."""
    path = tmp_path / "data.txt"
    path.write_bytes(records_text(200_000))  # over the 8 MiB that workers are started for
    command = brelvan_command()

    def report(threads, **env):
        csv = tmp_path / f"out-{threads}-{len(env)}.csv"
        run = subprocess.run(
            [command, "report", str(path), "--threads", str(threads), "--csv", str(csv)],
            capture_output=True,
            text=True,
            timeout=120,
            env={**os.environ, "OPENBLAS_NUM_THREADS": "1", **env},
        )
        return run.returncode, run.stdout, run.stderr, csv.read_bytes() if csv.exists() else None

    limited = report(2, LD_PRELOAD=str(shim), BRELVAN_FAIL_THREADS_AFTER=str(allowed))
    assert limited == report(1)
    assert limited[0] == 0


def test_running_out_of_memory_is_one_line(tmp_path, monkeypatch, capsys):
    from brelvan.cli import main

    def no_memory(*args, **kwargs):
        raise MemoryError

    path = tmp_path / "data.txt"
    path.write_bytes(records_text(10))
    monkeypatch.setattr(Reading, "summarize", no_memory)
    monkeypatch.setattr(Reading, "read", no_memory)
    assert main(["report", str(path)]) == 1
    assert capsys.readouterr().err == "brelvan report: out of memory\n"


@pytest.mark.skipif(not LINUX, reason="an address-space limit as prlimit --as sets it")
def test_at_an_address_space_limit_one_thread_works_in_the_default_threads_work(tmp_path):
    """Worker threads are started only as far as the address space holds them, their stacks and
    what the C library maps for each: where glibc aborted the process ("cannot allocate memory
    for thread-local data", status 127) once it had started more threads than fit."""
    import resource

    path = tmp_path / "data.txt"
    path.write_bytes(records_text(400_000))  # 20 MB: read by threads
    # numpy's OpenBLAS maps room for its own threads when it loads: one, so that the limits
    # tried are ours to meet.
    env = {**os.environ, "OPENBLAS_NUM_THREADS": "1", "BRELVAN_THREADS": "15"}

    def under(megabytes, *args):
        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (megabytes << 20, megabytes << 20))

        command = [brelvan_command(), "report", str(path), *args]
        return subprocess.run(command, capture_output=True, text=True, timeout=120, preexec_fn=limit, env=env)

    least = next((mb for mb in range(100, 2000, 10) if under(mb, "--threads", "1").returncode == 0), None)
    assert least is not None, "one thread works under no limit tried"
    for megabytes in range(least, least + 400, 20):
        run = under(megabytes)
        assert (run.returncode, run.stderr) == (0, ""), (megabytes, run.returncode, run.stderr)


@pytest.mark.skipif(not LINUX, reason="an address-space limit as prlimit --as sets it")
def test_an_address_space_limit_is_at_most_one_line_with_threads(tmp_path):
    """From the least address space the interpreter starts in, upwards: a report on two threads
    of a file of long lines either succeeds or ends in one line, exit 1; never a traceback."""
    import resource

    path = tmp_path / "long.txt"
    path.write_bytes(records_text(500_000).replace(b"\n", b" ") + b"\n")  # one line of 22 MB

    def under(megabytes, *args):
        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (megabytes << 20, megabytes << 20))

        command = [brelvan_command(), *args] if args else [sys.executable, "-c", "import brelvan.cli.command"]
        return subprocess.run(command, capture_output=True, text=True, timeout=120, preexec_fn=limit)

    least = next((mb for mb in range(60, 1000, 10) if under(mb).returncode == 0), None)
    assert least is not None, "the interpreter starts under no limit tried"
    outcomes = set()
    for megabytes in range(least + 10, least + 200, 10):
        run = under(megabytes, "report", str(path), "--threads", "2", "--layout", "stream")
        assert "Traceback" not in run.stderr, megabytes
        assert run.returncode == 0 or (run.returncode == 1 and run.stderr.count("\n") == 1), run.stderr
        outcomes.add(run.returncode)
    assert 0 in outcomes


class CountingStream(io.RawIOBase):
    """A file object whose readinto returns its count as numpy's int64, as a numpy-backed reader
    may; or as a bool, which is refused."""

    def __init__(self, data, kind):
        self.data, self.kind = memoryview(data), kind

    def readable(self):
        return True

    def readinto(self, buffer):
        count = min(len(buffer), len(self.data))
        buffer[:count] = self.data[:count]
        self.data = self.data[count:]
        return self.kind(count)


def _heap_bytes():
    """The bytes glibc's allocator has handed out, mapped blocks included."""
    import ctypes

    names = "arena ordblks smblks hblks hblkhd usmblks fsmblks uordblks fordblks keepcost"

    class Mallinfo2(ctypes.Structure):
        _fields_ = [(name, ctypes.c_size_t) for name in names.split()]

    libc = ctypes.CDLL("libc.so.6")
    libc.mallinfo2.restype = Mallinfo2
    info = libc.mallinfo2()
    return info.hblkhd + info.uordblks


@pytest.mark.skipif(not LINUX, reason="the heap is measured by glibc's mallinfo2")
@pytest.mark.parametrize("read", ["read_powers", "read_with_lines"])
def test_a_small_reads_arrays_hold_no_room_reserved_for_a_large_one(tmp_path, read):
    # Reading up to any number of records reserves room for a million of them at first; the arrays
    # that take the values over must not keep that room for the few read.
    path = tmp_path / "small.txt"
    path.write_bytes(records_text(10))
    before = _heap_bytes()
    kept = []
    for _ in range(20):
        with Reading(str(path), ReadOptions()) as reading:
            kept.append(getattr(reading, read)(sys.maxsize))
    assert all(len(arrays[1]) == 10 for arrays in kept)
    assert _heap_bytes() - before < 4 << 20


@pytest.mark.skipif(not LINUX, reason="glibc's allocator, its thresholds fixed as Dask's workers fix them")
def test_a_loop_over_files_in_a_dask_worker_faults_in_no_fresh_buffer_each(tmp_path):
    # A worker's allocator maps every allocation of 128 KiB or more afresh: a reading's buffer must
    # be smaller, or each file read costs its pages faulted in again.
    path = tmp_path / "small.txt"
    path.write_bytes(records_text(10))
    count = textwrap.dedent(
        """
        import resource, sys, brelvan
        brelvan.summarize(sys.argv[1], threads=1)
        before = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
        for _ in range(50):
            brelvan.summarize(sys.argv[1], threads=1)
        print((resource.getrusage(resource.RUSAGE_SELF).ru_minflt - before) / 50)
        """
    )
    environment = {**os.environ, "MALLOC_TRIM_THRESHOLD_": "65536"}
    done = subprocess.run(
        [sys.executable, "-c", count, str(path)], env=environment, capture_output=True, text=True, check=True
    )
    assert float(done.stdout) < 8  # pages faulted in for each file read


def test_file_objects_as_cpythons_readers_take_them():
    data = records_text(5)
    assert len(brelvan.read(CountingStream(data, np.int64))) == 5
    with pytest.raises(TypeError, match="readinto\\(\\) returned bool, not an int"):
        brelvan.read(CountingStream(data, bool))

    class ReadintoOnly:
        def readinto(self, buffer):
            return 0

    with pytest.raises(TypeError, match="needs a file object with read\\(\\)"):
        brelvan.read(ReadintoOnly(), compression="gzip")


@pytest.mark.parametrize("data", [records_text(2), b"x" * 5000], ids=["lines", "over 4 KiB"])
def test_bytes_that_are_data_are_not_taken_for_a_file_name(data):
    with pytest.raises(TypeError) as raised:
        brelvan.read(data)
    message = str(raised.value)
    assert "io.BytesIO(data)" in message and len(message) < 200


def test_the_workers_give_each_power_its_line_as_one_pass_does(tmp_path):
    # Blank lines and a header among chunks of 4 KiB: the lines the workers count are the file's.
    text = b"header\n" + b"".join(records_text(700, start) + b"\n" for start in range(0, 7000, 700))
    path = tmp_path / "lines.txt"
    path.write_bytes(text)
    read = {}
    for threads in (1, 3):
        options = ReadOptions(threads=threads, skip_lines=1)
        with Reading(str(path), options, chunk_bytes=4096, least_parallel_bytes=0) as reading:
            read[threads] = reading.read_powers_with_lines(10**9)
            workers = reading.reader.worker_records
    with Reading(str(path), ReadOptions(threads=1, skip_lines=1)) as reading:
        records, lines = reading.read_with_lines(10**9)
    assert workers > 5000
    for tags, powers, powers_lines in read.values():
        assert tags.tolist() == records["tag"].tolist() and powers_lines.tolist() == lines.tolist()
        assert powers.tobytes() == brelvan.power(records).tobytes()
    assert lines[0] == 2 and lines[700] == 703  # after the header, and after a blank line
