"""Files as users really have them, damaged: by lines each fault is named with its line and likely
cause, skipped lines are counted, the stream layout reads as the job does, and compressed damage is
a read error however far reading got."""

import bz2
import gzip
import io
import lzma
import os
import subprocess
import sys
import warnings

import Brelvan
import brelvan
import numpy as np
import pytest
from support import brelvan_cli, brelvan_command, log_messages

ROW = "{:.2f} 9.81 2.450 24.75 1.00 89.3 96.4 98.70 {}\n"


def good_lines(count=24):
    return [ROW.format(990 + i / 4, i) for i in range(count)]


def with_line(number, text, count=24):
    lines = good_lines(count)
    lines[number - 1] = text
    return "".join(lines)


def same_bits(a, b):
    return a.dtype == b.dtype and all(a[n].tobytes() == b[n].tobytes() for n in brelvan.RECORD_DTYPE.names)


def savetxt_default(records):
    """The records as numpy.savetxt writes them by default: every column %.18e, the tag too."""
    out = io.BytesIO()
    columns = [records[name].astype(np.float64) for name in brelvan.RECORD_DTYPE.names]
    np.savetxt(out, np.column_stack(columns))
    return out.getvalue()


MISSING = "8 values, expected 9 (a value is missing or empty, as pandas writes a missing value)"
DAMAGED = {
    "missing value": (with_line(5, "995.00 9.81 2.450 24.75 1.00 89.3 96.4 4\n"), f"d.txt:5: {MISSING}"),
    # pandas' to_csv(sep=" ") writes a missing value as nothing between two separators
    "empty field": (with_line(5, "995.00 9.81  24.75 1.00 89.3 96.4 98.70 4\n"), f"d.txt:5: {MISSING}"),
    "extra value": (
        with_line(5, "995.00 9.81 2.450 24.75 1.00 89.3 96.4 98.70 4 5\n"),
        "d.txt:5: 10 values, expected 9 (more values than a record holds)",
    ),
    "real tag": (
        with_line(12, "995.00 9.81 2.450 24.75 1.00 89.3 96.4 98.70 11.0\n"),
        "d.txt:12:46: '11.0' is a real, not an integer tag (read tags written as reals of whole value with",
    ),
    "typo": (
        with_line(5, "995.00 9.81 2.48O 24.75 1.00 89.3 96.4 98.70 4\n"),
        "d.txt:5:13: '2.48O' is not a number",
    ),
    "nan": (
        with_line(5, "995.00 9.81 nan 24.75 1.00 89.3 96.4 98.70 4\n"),
        "d.txt:5:13: 'nan' is not a number: NaN and infinity are not allowed as values",
    ),
}


@pytest.mark.parametrize("fault", DAMAGED)
def test_each_damaged_file_is_an_error_at_its_line_in_the_package_and_the_command(tmp_path, fault):
    text, message = DAMAGED[fault]
    (tmp_path / "d.txt").write_text(text)
    for call in (brelvan.read, brelvan.summarize, lambda p: list(brelvan.iter_read(p, 4))):
        with pytest.raises(brelvan.DataError) as raised:
            call(str(tmp_path / "d.txt"))
        assert str(raised.value).startswith(str(tmp_path / message))
    report = brelvan_cli("report", "d.txt", cwd=tmp_path)
    assert (report.returncode, report.stdout) == (1, "")
    assert report.stderr.startswith(f"brelvan report: {message}") and report.stderr.count("\n") == 1
    check = brelvan_cli("check", "d.txt", cwd=tmp_path)
    assert check.returncode == 1 and check.stdout.startswith(message)


GOOD = "".join(good_lines()).encode()
CAUSES = {
    "header": (b"density gravity flow head avail e1 e2 e3 hour\n" + GOOD, "looks like a header"),
    "commas": (GOOD.replace(b" ", b","), "separated by commas or semicolons"),
    "byte-order mark": (b"\xef\xbb\xbf" + GOOD, "UTF-8 byte-order mark"),
    "UTF-16": (GOOD.decode().encode("utf-16"), "looks UTF-16 encoded"),
    "compressed": (gzip.compress(GOOD), "looks gzip-compressed: pass --compression gzip"),
    "CR line ends": (GOOD.replace(b"\n", b"\r"), "ended by CR alone"),
    "comment": (b"# plant A, 2026\n" + GOOD, "looks like a comment"),
    # pandas' to_csv(sep=" ") of a frame, its index first: numbers, or times (a space inside)
    "an index": (
        b"".join(b"%d " % i + line.encode() for i, line in enumerate(good_lines())),
        "an index written with the records, as pandas' to_csv writes one; write them with index=False",
    ),
    "an index of times": (
        b"".join(b"2026-01-01 %02d:00:00+01:00 " % i + line.encode() for i, line in enumerate(good_lines())),
        "an index written with the records",
    ),
}


@pytest.mark.parametrize("cause", CAUSES)
def test_check_names_the_likely_cause_in_the_commands_spelling(tmp_path, cause):
    content, expected = CAUSES[cause]
    (tmp_path / "c.txt").write_bytes(content)
    run = brelvan_cli("check", "c.txt", cwd=tmp_path)
    assert run.returncode == 1
    assert run.stdout.startswith("c.txt:1") and expected in run.stdout.splitlines()[0]
    assert "skip_lines" not in run.stdout and "compression=" not in run.stdout


# About 2.3 MB of varied records: more bytes than are held while one line is read, and compressed
# data with line breaks all through it.
LARGE = "".join(
    ROW.format(990 + q, i) for i, q in enumerate(np.random.default_rng(3).uniform(0, 9, 40_000).tolist())
).encode()
FILE_WIDE = {
    "gzip data read as text": (gzip.compress(LARGE), [], "looks gzip-compressed: pass --compression gzip"),
    "gzip data with --compression none": (
        gzip.compress(LARGE),
        ["--compression", "none"],
        "looks gzip-compressed",
    ),
    "UTF-16 without a mark": (LARGE.decode().encode("utf-16-le"), [], "looks UTF-16 encoded"),
    "NULs": (bytes(200_000), [], "holds NUL bytes: it is not text"),
    "CR line ends, a large file": (LARGE.replace(b"\n", b"\r"), [], "ended by CR alone"),
    "a byte-order mark": (b"\xef\xbb\xbf" + LARGE, [], "UTF-8 byte-order mark"),
}


@pytest.mark.parametrize("case", FILE_WIDE)
def test_a_file_wide_cause_is_named_once_and_no_line_after_it(tmp_path, case):
    content, options, expected = FILE_WIDE[case]
    (tmp_path / "c.txt").write_bytes(content)
    run = brelvan_cli("check", "c.txt", *options, cwd=tmp_path)
    assert (run.returncode, run.stderr) == (1, "")
    first, counts = run.stdout.splitlines()
    assert first.startswith("c.txt:1") and expected in first
    assert counts.startswith("c.txt: ") and counts.endswith(" records, 1 problem, 0 warnings")


def test_check_counts_each_kind_of_implausible_value_once(tmp_path):
    lines = good_lines(1000)
    for number in range(4, 1000, 5):
        lines[number] = lines[number].replace(" 1.00 ", " 0 ")
    lines[700] = lines[700].replace(" 96.4 ", " 120 ")
    (tmp_path / "w.txt").write_text("".join(lines))
    run = brelvan_cli("check", "w.txt", cwd=tmp_path)
    assert (run.returncode, run.stderr) == (0, "")
    assert run.stdout.splitlines() == [
        "w.txt:5: warning: 200 records with factor5 not above zero (the first 0.0), at lines 5, 10, 15, ...",
        "w.txt:701: warning: efficiencyPercent2 is 120.0, outside (0, 100]",
        "w.txt: 1,000 records, 0 problems, 201 warnings",
    ]


@pytest.mark.parametrize(
    "call",
    [
        lambda path: brelvan.read(path, on_bad_lines="warn"),
        lambda path: list(brelvan.iter_read(path, on_bad_lines="warn")),
        lambda path: brelvan.read_frame(path, on_bad_lines="warn"),
        lambda path: brelvan.summarize(path, on_bad_lines="warn"),
        lambda path: brelvan.summarize(path, hours_per_record=1, start="2026-01-01", on_bad_lines="warn"),
        lambda path: brelvan.periods(
            path, "day", hours_per_record=1, start="2026-01-01", on_bad_lines="warn"
        ),
    ],
    ids=["read", "iter_read", "read_frame", "summarize", "summarize timed", "periods"],
)
def test_a_skipped_line_warning_points_at_the_callers_line(tmp_path, call):
    path = tmp_path / "bad.txt"
    path.write_text("1 2 3 4 5 6 7 8 0\n1 2 3\n1 2 3 4 5 6 7 8 1\n")
    with pytest.warns(brelvan.IgnoredDataWarning, match="at lines 2 ") as caught:
        call(path)
    assert [(w.filename, w.lineno) for w in caught] == [(__file__, call.__code__.co_firstlineno)]


def test_numpy_savetxt_default_is_named_and_read_with_tags_as_reals(tmp_path):
    expected = brelvan.read(io.BytesIO("".join(good_lines()).encode()))
    (tmp_path / "s.txt").write_bytes(savetxt_default(expected))
    with pytest.raises(brelvan.DataError, match=r"s\.txt:1:\d+: '0\.0+e\+00' is a real.*numpy\.savetxt"):
        brelvan.read(tmp_path / "s.txt")
    assert same_bits(brelvan.read(tmp_path / "s.txt", tags_as_reals=True), expected)
    run = brelvan_cli("report", "s.txt", cwd=tmp_path)
    assert run.returncode == 1 and "read tags written as reals with --tags-as-reals)" in run.stderr
    assert brelvan_cli("report", "s.txt", "--tags-as-reals", cwd=tmp_path).returncode == 0
    (tmp_path / "half.txt").write_text(with_line(3, "1 2 3 4 5 6 7 8 2.5e0\n"))
    with pytest.raises(brelvan.DataError, match=r"'2\.5e0' is not a whole number in the range of a tag"):
        brelvan.read(tmp_path / "half.txt", tags_as_reals=True)


BAD_LINES = {5: "1 2 3\n", 9: "x 2 3 4 5 6 7 8 9\n", 14: "1 2 3 4 5 6 7 8 9 10\n", 20: "\x00\n"}


def test_bad_lines_are_an_error_or_skipped_with_one_warning_or_quietly(tmp_path):
    lines = good_lines(30)
    for number, text in BAD_LINES.items():
        lines[number - 1] = text
    (tmp_path / "bad.txt").write_text("".join(lines))
    kept = [line for number, line in enumerate(lines, 1) if number not in BAD_LINES]
    expected = brelvan.read(io.BytesIO("".join(kept).encode()))
    with pytest.raises(brelvan.DataError, match=r"bad\.txt:5: 3 values"):
        brelvan.read(tmp_path / "bad.txt", on_bad_lines="error")

    with pytest.warns(brelvan.IgnoredDataWarning) as caught:
        assert same_bits(brelvan.read(tmp_path / "bad.txt", on_bad_lines="warn"), expected)
    assert len(caught) == 1 and caught[0].filename == __file__
    assert "skipped 4 lines that are not one record each, at lines 5, 9, 14, 20 (line 5: 3 values" in str(
        caught[0].message
    )
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert same_bits(brelvan.read(tmp_path / "bad.txt", on_bad_lines="skip"), expected)
        chunks = list(brelvan.iter_read(tmp_path / "bad.txt", 7, on_bad_lines="skip"))
        assert same_bits(np.concatenate(chunks), expected)
        summary = brelvan.summarize(tmp_path / "bad.txt", on_bad_lines="skip")
        assert summary.records == len(kept) and summary.average == brelvan.average(expected)

    warned = brelvan_cli("report", "bad.txt", "--on-bad-lines", "warn", cwd=tmp_path)
    assert warned.returncode == 0 and warned.stderr.count("\n") == 1
    assert warned.stderr.startswith("brelvan report: warning: bad.txt: skipped 4 lines")
    quiet = brelvan_cli("report", "bad.txt", "--on-bad-lines", "skip", cwd=tmp_path)
    assert (quiet.returncode, quiet.stderr, quiet.stdout) == (0, "", warned.stdout)
    with pytest.raises(ValueError, match="on_bad_lines must be"):
        brelvan.read(tmp_path / "bad.txt", on_bad_lines="ignore")


def test_the_stream_layout_reads_exactly_as_main_func(workdir):
    # Records over several lines, two on a line, and a malformed record that ends reading.
    text = "2 3 4\n5 6 50\n50 50 1 1 1 1 1 10 100 100 100 2\n3.5 1 1 1 1 90 90 90 3 7 7 oops 7\n"
    (workdir / "hydro_input.txt").write_text(text)
    with pytest.warns(brelvan.IgnoredDataWarning, match=r"hydro_input\.txt:4:24: read 3 records"):
        records = brelvan.read("hydro_input.txt", layout="stream")
    assert records["tag"].tolist() == [1, 2, 3]
    assert Brelvan.main_func() == 0
    assert (
        log_messages(workdir)[-1] == f"Calculated average power output: {brelvan.average(records):f} watts."
    )
    with pytest.raises(brelvan.DataError):
        brelvan.read("hydro_input.txt")


COMPRESSIONS = {"gz": gzip.compress, "bz2": bz2.compress, "xz": lzma.compress}


def damaged(data):
    """64 bytes in the middle of compressed data turned to others."""
    middle = len(data) // 2
    return data[:middle] + bytes(b ^ 0x5A for b in data[middle : middle + 64]) + data[middle + 64 :]


@pytest.mark.parametrize("suffix", COMPRESSIONS)
def test_damaged_or_cut_compressed_data_is_a_read_error_never_a_prefix(tmp_path, suffix):
    rng = np.random.default_rng(3)
    text = "".join(ROW.format(v, i) for i, v in enumerate(rng.uniform(900, 1000, 20000))).encode()
    packed = COMPRESSIONS[suffix](text)
    cases = {"damaged": damaged(packed), "cut": packed[: len(packed) * 2 // 3]}
    # A bad line before the damage: the damage is what is reported.
    cases["bad line, then damage"] = damaged(COMPRESSIONS[suffix](b"1 2 3\n" + text))
    # A cause the first bytes show for the whole file (UTF-16), then the file cut: the damage too.
    utf16 = COMPRESSIONS[suffix](text.decode().encode("utf-16-le"))
    cases["UTF-16, cut"] = utf16[: len(utf16) * 2 // 3]
    for name, data in cases.items():
        path = tmp_path / f"{name.replace(' ', '-')}.txt.{suffix}"
        path.write_bytes(data)
        for layout in ("lines", "stream"):
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", brelvan.IgnoredDataWarning)
                with pytest.raises(brelvan.ReadError) as raised:
                    brelvan.summarize(path, layout=layout)
            assert raised.value.filename == str(path) and "damaged or incomplete" in str(raised.value), name
        with pytest.raises(brelvan.ReadError, match="damaged or incomplete"), brelvan.problems(path) as found:
            list(found)
        for command in (["report", path.name, "--layout", "stream"], ["check", path.name]):
            run = brelvan_cli(*command, cwd=tmp_path)
            assert run.returncode == 1, name
            assert run.stdout == "" or (command[0] == "check" and "UTF-16" not in name), name
            assert run.stderr.startswith(
                f"brelvan {command[0]}: cannot read {path.name}: damaged or incomplete"
            )
            assert "Traceback" not in run.stderr and run.stderr.count("\n") == 1


class Misbehaving(io.RawIOBase):
    """A file object whose readinto (or read) answers as told."""

    def __init__(self, answer):
        super().__init__()
        self.answer = answer

    def readable(self):
        return True

    def readinto(self, buffer):
        return self.answer(len(buffer))


class ReadOnly:
    """A file object with read alone, answering as told."""

    def __init__(self, answer):
        self.read = answer


@pytest.mark.parametrize(
    ("source", "error", "message"),
    [
        (Misbehaving(lambda size: size + 1), OSError, "readinto\\(\\) returned \\d+, not a count from 0 to"),
        (Misbehaving(lambda size: 2**40), OSError, "not a count from 0 to"),
        (Misbehaving(lambda size: -1), OSError, "readinto\\(\\) returned -1"),
        (Misbehaving(lambda size: "3"), TypeError, "readinto\\(\\) returned str, not an int"),
        (ReadOnly(lambda size: b"1" * (size + 1)), OSError, "more than the \\d+ asked for"),
        (ReadOnly(lambda size: "1 2 3"), TypeError, "read\\(\\) returned str, not bytes"),
    ],
)
def test_file_objects_that_answer_wrong_are_refused_never_read_past(source, error, message):
    for layout in ("lines", "stream"):
        with pytest.raises(error, match=message):
            brelvan.read(source, layout=layout)


def test_a_non_blocking_source_with_no_data_yet_is_waited_for():
    data = "".join(good_lines()).encode()

    class NonBlocking(io.RawIOBase):
        def __init__(self):
            super().__init__()
            self.at, self.calls = 0, 0

        def readable(self):
            return True

        def readinto(self, buffer):
            self.calls += 1
            if self.calls % 2:
                return None  # no data yet
            piece = data[self.at : self.at + min(len(buffer), 100)]
            buffer[: len(piece)] = piece
            self.at += len(piece)
            return len(piece)

    assert same_bits(brelvan.read(NonBlocking()), brelvan.read(io.BytesIO(data)))


def read_ahead_threads():
    import threading

    return [t for t in threading.enumerate() if t.name == "brelvan read-ahead"]


def open_descriptors():
    import os

    return len(os.listdir("/proc/self/fd"))


@pytest.mark.skipif(not __import__("os").path.isdir("/proc/self/fd"), reason="counts descriptors in /proc")
def test_never_started_abandoned_and_closed_readers_free_their_thread_and_file(tmp_path):
    import gc
    import time

    path = tmp_path / "big.txt.gz"
    path.write_bytes(gzip.compress("".join(good_lines()).encode() * 20000))
    before, descriptors = len(read_ahead_threads()), open_descriptors()
    never_started = [brelvan.iter_read(path) for _ in range(20)]
    abandoned = brelvan.iter_read(path, 10)
    next(abandoned)
    assert len(read_ahead_threads()) == before + 21
    del never_started, abandoned
    gc.collect()
    with brelvan.iter_read(path, 10) as chunks:
        next(chunks)
    closed = brelvan.iter_read(path, 10)
    closed.close()
    deadline = time.monotonic() + 2
    while len(read_ahead_threads()) > before and time.monotonic() < deadline:
        time.sleep(0.01)
    assert len(read_ahead_threads()) == before and open_descriptors() <= descriptors


def test_summary_update_from_several_threads_counts_every_record():
    import threading

    chunk = brelvan.read(io.BytesIO("".join(good_lines(1000)).encode()))
    together = brelvan.Summary()
    threads = [threading.Thread(target=lambda: [together.update(chunk) for _ in range(50)]) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    alone = brelvan.Summary()
    for _ in range(200):
        alone.update(chunk)
    assert together.records == alone.records == 200_000
    assert together.total_power.hex() == alone.total_power.hex()  # the same chunks in any order


def test_a_reader_carried_across_fork_raises_in_the_child(tmp_path):
    import subprocess
    import sys

    path = tmp_path / "d.txt.gz"
    path.write_bytes(gzip.compress("".join(good_lines()).encode() * 100))
    code = (
        "import os, sys, brelvan\n"
        "chunks = brelvan.iter_read(sys.argv[1], 10)\n"
        "next(chunks)\n"
        "pid = os.fork()\n"
        "if pid == 0:\n"
        "    try:\n"
        "        next(chunks)\n"
        "    except RuntimeError as error:\n"
        "        print('child:', error, flush=True)\n"
        "    os._exit(0)\n"
        "os.waitpid(pid, 0)\n"
        "print('parent:', 10 + sum(map(len, chunks)))\n"
    )
    run = subprocess.run([sys.executable, "-c", code, str(path)], capture_output=True, text=True, timeout=30)
    assert run.returncode == 0, run.stderr
    assert "was opened for reading in another process (before a fork)" in run.stdout
    assert run.stdout.endswith("parent: 2400\n")


def test_where_a_stream_stopped_is_told_without_reading_a_fifo_again(tmp_path):
    import os
    import subprocess
    import sys

    fifo = tmp_path / "data.fifo"
    os.mkfifo(fifo)
    code = (
        "import sys, warnings, brelvan\n"
        "with warnings.catch_warnings(record=True) as caught:\n"
        "    warnings.simplefilter('always')\n"
        "    print(len(brelvan.read(sys.argv[1], layout='stream')), caught[0].message)\n"
    )
    reader = subprocess.Popen([sys.executable, "-c", code, str(fifo)], stdout=subprocess.PIPE, text=True)
    with open(fifo, "w") as writer:
        writer.write("".join(good_lines(3)) + "1 2 x\n")
    out, _ = reader.communicate(timeout=30)
    assert out.startswith(f"3 {fifo}:4:1: read 3 records")


@pytest.mark.parametrize("by_name", [True, False])
def test_ctrl_c_stops_a_read_stalled_on_a_pipe(tmp_path, by_name):
    import os
    import signal
    import subprocess
    import sys
    import time

    fifo = tmp_path / "data.fifo"
    os.mkfifo(fifo)
    if by_name:
        command = [sys.executable, "-c", "import sys, brelvan; brelvan.read(sys.argv[1])", str(fifo)]
    else:  # the command reading gzip data from its standard input
        command = [brelvan_command(), "report", "-", "--compression", "gzip"]
    with open(fifo, "r+b", buffering=0) as pipe:  # held open: the reader waits for more
        stdin = None if by_name else open(fifo, "rb")  # noqa: SIM115
        process = subprocess.Popen(command, stdin=stdin, stderr=subprocess.PIPE)
        data = "".join(good_lines()).encode()
        pipe.write(gzip.compress(data)[:200] if not by_name else data)
        time.sleep(1.0)
        sent = time.monotonic()
        process.send_signal(signal.SIGINT)
        status = process.wait(timeout=10)
        elapsed = time.monotonic() - sent
        stderr = process.stderr.read().decode()
        if stdin:
            stdin.close()
    assert elapsed < 2.0
    if by_name:
        assert status != 0 and "KeyboardInterrupt" in stderr
    else:
        assert (status, stderr) == (130, "brelvan: interrupted\n")


# A thread reads a named pipe while the main thread forks: with all but the last bytes written,
# the read waits for them, inside the reading, its lock held by a thread the child does
# not have. The child must get the RuntimeError and exit; the parent reads on to the end.
FORK_WHILE_READING = """
import os, sys, threading, time, brelvan
pipe, compression, data = sys.argv[1], sys.argv[2] or None, open(sys.argv[3], "rb").read()
got, opened = [], []

def read():
    opened.append(brelvan.iter_read(pipe, 10, compression=compression))  # waits for the writer
    for chunk in opened[0]:
        got.append(len(chunk))

reader = threading.Thread(target=read)
reader.start()
with open(pipe, "wb") as writer:
    writer.write(data[:-16])
    writer.flush()
    time.sleep(0.5)  # for the reader to read what there is and come to the read that waits
    chunks = opened[0]
    pid = os.fork()
    if pid == 0:
        for step in (lambda: next(chunks), lambda: chunks.position):
            try:
                step()
            except RuntimeError as error:
                print("child:", error, flush=True)
        os._exit(0)
    os.waitpid(pid, 0)
    writer.write(data[-16:])
reader.join()
print("parent:", sum(got))
"""


@pytest.mark.skipif(not hasattr(os, "mkfifo") or not hasattr(os, "fork"), reason="needs fork() and a pipe")
@pytest.mark.parametrize("compression", ["", "gzip"])
def test_a_child_forked_while_another_thread_reads_gets_a_runtime_error_and_exits(tmp_path, compression):
    pipe = tmp_path / "pipe"
    os.mkfifo(pipe)
    values = np.random.default_rng(5).uniform(900, 1000, 100_000)  # compressed, several MiB
    text = "".join(ROW.format(value, tag) for tag, value in enumerate(values)).encode()
    data = tmp_path / "data"
    data.write_bytes(gzip.compress(text) if compression else text)
    command = [sys.executable, "-c", FORK_WHILE_READING, str(pipe), compression, str(data)]
    run = subprocess.run(command, capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert len(lines) == 3 and all("another process (before a fork)" in line for line in lines[:2]), lines
    assert lines[2] == "parent: 100000"
