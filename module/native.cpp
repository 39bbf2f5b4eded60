// brelvan._native: what the brelvan package needs of the core. The records
// of a data file as numpy arrays, read by the core's reader, and the power
// of records given as columns, computed by the core's formula. The GIL is
// released while files are opened and read and while power is computed.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "brelvan.hpp"
#include "hydro/csv_rows.hpp"
#include "hydro/plausibility.hpp"
#include "hydro/power_formula.hpp"
#include "hydro/power_sum.hpp"
#include "hydro/record_summary.hpp"
#include "platform/file_offsets.hpp"
#include "record_block.hpp"
#include "records/parallel_records.hpp"
#include "records/record_reader.hpp"
#include "records/strict_records.hpp"

namespace py = pybind11;

namespace {

using namespace brelvan_native;

// The record as a numpy structured dtype: the core's field names, in file
// order, at the record's own offsets. Marked as an aligned struct, so that
// numpy keeps the layout (and the dtype) when it concatenates or promotes.
py::dtype recordDtype() {
    py::list names, formats, offsets;
    const auto field = [&](const char* name, const char* format, std::size_t offset) {
        names.append(name);
        formats.append(format);
        offsets.append(offset);
    };
    field("factor1", "f8", offsetof(HydroData, factor1));
    field("factor2", "f8", offsetof(HydroData, factor2));
    field("factor3", "f8", offsetof(HydroData, factor3));
    field("factor4", "f8", offsetof(HydroData, factor4));
    field("factor5", "f8", offsetof(HydroData, factor5));
    field("efficiencyPercent1", "f8", offsetof(HydroData, efficiencyPercent1));
    field("efficiencyPercent2", "f8", offsetof(HydroData, efficiencyPercent2));
    field("efficiencyPercent3", "f8", offsetof(HydroData, efficiencyPercent3));
    field("tag", "i4", offsetof(HydroData, tag));
    py::dict layout;
    layout["names"] = names;
    layout["formats"] = formats;
    layout["offsets"] = offsets;
    layout["itemsize"] = sizeof(HydroData);
    return py::module_::import("numpy").attr("dtype")(layout, py::arg("align") = true);
}

// RECORD_DTYPE as the module holds it, made once when it was loaded.
py::dtype moduleRecordDtype() {
    return py::module_::import("brelvan._native").attr("RECORD_DTYPE").cast<py::dtype>();
}

// The block's records as a numpy array that owns and frees the block.
py::array toArray(RecordBlock& block, const py::dtype& dtype) {
    if (block.size == 0) {
        return py::array(dtype, std::vector<py::ssize_t>{0});
    }
    resize(block, block.size);
    py::capsule owner(block.data, [](void* data) { std::free(data); });
    block.data = nullptr;
    return py::array(dtype, {static_cast<py::ssize_t>(block.size)},
                     {static_cast<py::ssize_t>(sizeof(HydroData))}, owner.get_pointer(), owner);
}

// What reading by lines does with a line that is not one record: stop
// with the problem, or skip the line (and, for warn, tell at the end).
enum class BadLines { error, warn, skip };

// The lines skipped: how many, and the first few, for the warning.
struct SkippedLines {
    static constexpr std::size_t kKept = 5;
    std::uint64_t count = 0;
    std::vector<brelvan::LineProblem> first;
};

// Line breaks among the bytes read so far, counted as they arrive when
// reading as a stream, so that where reading stopped can be told by line
// and column without reading the source again (a pipe cannot be).
struct LineCount {
    std::uint64_t newlines = 0;         // '\n' in every byte delivered
    std::uint64_t delivered = 0;        // bytes delivered
    std::uint64_t lineStart = 0;        // where the last line delivered begins
    std::uint64_t lastBlockStart = 0;   // where the last block delivered begins
    std::uint64_t lineStartBefore = 0;  // where the line open at that block's start begins
};

void countLines(LineCount& count, const char* bytes, std::size_t size) {
    count.lastBlockStart = count.delivered;
    count.lineStartBefore = count.lineStart;
    count.newlines += static_cast<std::uint64_t>(std::count(bytes, bytes + size, '\n'));
    for (std::size_t i = size; i > 0; --i) {
        if (bytes[i - 1] == '\n') {
            count.lineStart = count.delivered + i;
            break;
        }
    }
    count.delivered += size;
}

constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

// A source of records read a chunk at a time: a data file opened by name
// (read through the C library), or a Python binary file object (read
// through its readinto, with the GIL taken for each block). The scanner
// runs with the GIL released; between blocks it takes the GIL to let
// Python handle signals, so that Ctrl-C stops a long read within a block.
struct RecordReader {
    py::dtype dtype = moduleRecordDtype();
    brelvan::RecordFile file;
    py::object stream;                                 // the file object, when reading from one
    std::optional<py::error_already_set> pythonError;  // raised by the stream or a signal handler
    bool strict = false;
    BadLines badLines = BadLines::error;
    SkippedLines skipped;
    LineCount lineCount;
    bool countOnRead = true;  // a regular file by name is counted only if asked, by reading it again
    brelvan::LineState lines;
    std::uint64_t recordsRead = 0;
    std::optional<std::uint64_t> fileSize;  // when the file has one (a pipe has not)
    std::mutex busy;                        // the GIL is not held while the file is used
    // Reading with worker threads (parallel_records.hpp): a regular
    // file by name of at least minParallelBytes, when threads > 1.
    unsigned threads = 1;
    std::size_t chunkBytes = std::size_t{1} << 18;
    std::uint64_t minParallelBytes = std::uint64_t{8} << 20;
    bool parallelDecided = false;
    std::unique_ptr<brelvan::ParallelRecords> parallel;
    // After the workers hand back by lines (at a line at fault, when such
    // lines are skipped), one pass reads at least to resumeAt before they
    // are tried again; each hand back doubles the stretch, so that a file
    // of many such lines is not read by threads started and stopped at each.
    std::uint64_t resumeAt = kNever;
    std::uint64_t resumeStretch = 0;
    std::vector<char> replay;  // bytes the workers' reading handed back, read before the file's next
    std::size_t replayNext = 0;
    std::atomic<bool> closing{false};  // close() was called, perhaps from another thread
    bool signalled = false;            // pythonError is what a signal handler raised
    bool wholeFile = false;            // the stream is a whole file the package opened
    bool summarizing = false;          // the records are summarised, not kept
    bool wantLines = true;             // the read under way keeps each record's line
};

// Each record's power, worked out by the worker thread that read the chunk.
void powersOf(brelvan::RecordChunk& chunk) {
    chunk.values.resize(chunk.records.size());
    for (std::size_t i = 0; i < chunk.records.size(); ++i) {
        chunk.values[i] = brelvan::recordPower(chunk.records[i]);
    }
}

// A non-blocking source with no data yet: wait a little, GIL released,
// and let a signal handler raise.
void waitForData() {
    {
        py::gil_scoped_release released;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (PyErr_CheckSignals() != 0) {
        throw py::error_already_set();
    }
}

// The count readinto returned, checked: an int from 0 to what was asked.
std::size_t checkedCount(const py::object& count, std::size_t asked) {
    if (!PyLong_Check(count.ptr()) || PyBool_Check(count.ptr())) {
        throw py::type_error(std::string("readinto() returned ") + Py_TYPE(count.ptr())->tp_name +
                             ", not an int");
    }
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(count.ptr(), &overflow);
    if (overflow != 0 || value < 0 || static_cast<unsigned long long>(value) > asked) {
        PyErr_SetString(PyExc_OSError,
                        ("readinto() returned " + py::str(count).cast<std::string>() +
                         ", not a count from 0 to the " + std::to_string(asked) + " bytes asked for")
                            .c_str());
        throw py::error_already_set();
    }
    return static_cast<std::size_t>(value);
}

// The bytes read returned, copied to buffer: a bytes-like object of at
// most what was asked (a contiguous one, as bytes and bytearray are).
std::size_t copyRead(const py::object& chunk, char* buffer, std::size_t asked) {
    Py_buffer view;
    if (PyObject_GetBuffer(chunk.ptr(), &view, PyBUF_SIMPLE) != 0) {
        PyErr_Clear();
        throw py::type_error(std::string("read() returned ") + Py_TYPE(chunk.ptr())->tp_name + ", not bytes");
    }
    const auto size = static_cast<std::size_t>(view.len);
    if (size <= asked) {
        std::memcpy(buffer, view.buf, size);
    }
    PyBuffer_Release(&view);
    if (size > asked) {
        PyErr_SetString(PyExc_OSError, ("read() returned " + std::to_string(size) + " bytes, more than the " +
                                        std::to_string(asked) + " asked for")
                                           .c_str());
        throw py::error_already_set();
    }
    return size;
}

// Bytes from the file object's readinto (or read) into buffer after the
// got already there, as many as asked for unless the stream ends. A Python
// exception leaves got at the bytes the stream gave before it. None (a
// non-blocking source with nothing yet) is not the end.
void readStream(RecordReader& reader, char* buffer, std::size_t size, std::size_t& got) {
    const bool hasReadinto = py::hasattr(reader.stream, "readinto");
    while (got < size) {
        const std::size_t asked = size - got;
        const py::object result =
            hasReadinto ? reader.stream.attr("readinto")(py::memoryview::from_memory(
                              buffer + got, static_cast<py::ssize_t>(asked), /*readonly=*/false))
                        : reader.stream.attr("read")(asked);
        if (result.is_none()) {
            waitForData();
            continue;
        }
        const std::size_t more =
            hasReadinto ? checkedCount(result, asked) : copyRead(result, buffer + got, asked);
        if (more == 0) {
            break;
        }
        got += more;
    }
}

// Up to size bytes from the source itself, the file or the stream, as many
// as asked for unless it ends. A Python exception from the stream ends the
// source as a read error after the bytes it gave before it, so that what
// precedes the error does not depend on how much was asked for at a time;
// it is raised once reading needs the bytes past it (raisePythonError).
// One from a signal handler run between blocks (or a KeyboardInterrupt
// from the stream) ends it at once: that block's bytes are dropped, since
// the reading is over.
std::size_t fetchBlock(RecordReader& reader, char* buffer, std::size_t size, bool& failed) {
    std::size_t got = 0;
    failed = false;
    if (reader.pythonError) {
        failed = true;
        return 0;
    }
    if (!reader.stream) {
        got = std::fread(buffer, 1, size, reader.file.file.get());
        failed = got < size && std::ferror(reader.file.file.get()) != 0;
    }
    py::gil_scoped_acquire gil;
    try {
        if (reader.stream) {
            readStream(reader, buffer, size, got);
        }
        if (PyErr_CheckSignals() != 0) {
            reader.signalled = true;
            throw py::error_already_set();
        }
    } catch (py::error_already_set& error) {
        // Ctrl-C met inside the stream's own read is a signal too.
        reader.signalled = reader.signalled || !error.matches(PyExc_Exception);
        reader.pythonError = std::move(error);
        failed = true;
        return reader.signalled ? 0 : got;
    }
    return got;
}

// The source as the worker threads' chunks are cut from it.
std::size_t fetchForChunks(void* context, char* buffer, std::size_t size, bool& failed) {
    return fetchBlock(*static_cast<RecordReader*>(context), buffer, size, failed);
}

// The scanner's source: the bytes the worker threads handed back, if any,
// then the source itself; as a stream, the lines of what it gives are
// counted.
std::size_t readBlock(void* context, char* buffer, std::size_t size, bool& failed) {
    auto& reader = *static_cast<RecordReader*>(context);
    std::size_t got = std::min(size, reader.replay.size() - reader.replayNext);
    if (got > 0) {  // an empty vector's data() may be null, which memcpy may not be given
        std::memcpy(buffer, reader.replay.data() + reader.replayNext, got);
    }
    reader.replayNext += got;
    failed = false;
    if (got < size) {
        got += fetchBlock(reader, buffer + got, size - got, failed);
    }
    if (!reader.strict && reader.countOnRead) {
        countLines(reader.lineCount, buffer, got);
    }
    return got;
}

void startScanner(RecordReader& reader) {
    reader.file.scanner = brelvan::makeScanner(brelvan::ByteSource{readBlock, &reader});
}

// Opens the data file at path: UTF-8, as Python's file system encoding is
// on Windows; bytes as they are elsewhere.
int openReader(RecordReader& reader, const std::string& path) {
    py::gil_scoped_release released;
    const std::lock_guard<std::mutex> lock(reader.busy);
    const int error = brelvan::openRecordFile(path, reader.file, brelvan::NameEncoding::utf8);
    if (error != 0) {
        reader.file.progress.end = brelvan::RecordsEnd::readError;
        return error;
    }
    startScanner(reader);
    std::error_code unknown;
    const std::uintmax_t size = std::filesystem::file_size(path, unknown);
    if (!unknown) {
        reader.fileSize = size;
        reader.countOnRead = false;
    }
    return 0;
}

// sizeHint, when not 0, is how many bytes the stream is expected to give:
// room for records is reserved from it as from a file's size.
void openStream(RecordReader& reader, py::object stream, std::uint64_t sizeHint, bool wholeFile) {
    reader.stream = std::move(stream);
    reader.wholeFile = wholeFile;
    if (sizeHint != 0) {
        reader.fileSize = sizeHint;
    }
    startScanner(reader);
}

// Record places or line numbers as a numpy array.
py::array_t<std::uint64_t> toNumbers(const std::vector<std::uint64_t>& numbers) {
    py::array_t<std::uint64_t> array(static_cast<py::ssize_t>(numbers.size()));
    std::copy(numbers.begin(), numbers.end(), array.mutable_data());
    return array;
}

// Raises what the stream or a signal handler raised while the GIL was
// released: a signal's at once, the stream's once reading has come to it.
// The worker threads' read-ahead meets a stream's error long before the
// records in front of it are delivered, which they still are; reading
// that stops before it (a problem in a line) leaves it to finish().
void raisePythonError(RecordReader& reader, bool evenIfNotReached = false) {
    const bool reached = reader.signalled || reader.file.scanner.readFailed ||
                         reader.file.progress.end == brelvan::RecordsEnd::readError;
    if (reader.pythonError && (reached || evenIfNotReached)) {
        py::error_already_set error = std::move(*reader.pythonError);
        reader.pythonError.reset();
        throw error;
    }
}

// The two ways of reading, each a function of its own, so that the
// compiler weighs the inlining of each reader's loop apart from the other.
// visit(record) is called with each record; reading strictly, withLine
// (record, line) instead, when one is given.
template <typename Visit>
BRELVAN_NOINLINE void readAsStream(RecordReader& reader, std::size_t maxRecords, Visit& visit) {
    brelvan::readRecords(reader.file.scanner, reader.file.progress, maxRecords, visit);
}

template <typename VisitWithLine>
BRELVAN_NOINLINE std::size_t readByLines(RecordReader& reader, std::size_t maxRecords, VisitWithLine& visit) {
    return brelvan::readLineRecords(reader.file.scanner, reader.file.progress, reader.lines, maxRecords,
                                    visit);
}

// Reading by lines under warn or skip: the line at fault is counted (the
// first few kept for the warning) and reading goes on at the next line.
// False when reading stopped for anything else.
bool skipBadLine(RecordReader& reader) {
    brelvan::ReadProgress& progress = reader.file.progress;
    if (reader.badLines == BadLines::error || progress.end != brelvan::RecordsEnd::malformed ||
        !reader.lines.problem) {
        return false;
    }
    SkippedLines& skipped = reader.skipped;
    ++skipped.count;
    if (skipped.first.size() < SkippedLines::kKept) {
        skipped.first.push_back(*reader.lines.problem);
    }
    progress.end = brelvan::RecordsEnd::notYet;
    brelvan::skipRestOfLine(reader.file.scanner, reader.lines);
    return true;
}

// Whether to read with worker threads from here on: decided at the first
// read, for a regular file by name or a compressed one the package opened,
// with more than one thread asked for and enough of it left at a line
// start.
bool startParallel(RecordReader& reader) {
    if (reader.parallelDecided) {
        return reader.parallel != nullptr;
    }
    reader.parallelDecided = true;
    brelvan::TextScanner& scanner = reader.file.scanner;
    const std::uint64_t at = brelvan::position(scanner);
    const bool ownSource = reader.stream ? reader.wholeFile : reader.file.file != nullptr;
    // A stream of unknown size is found out below, by reading ahead.
    const bool largeEnough = reader.fileSize
                                 ? *reader.fileSize >= at && *reader.fileSize - at >= reader.minParallelBytes
                                 : static_cast<bool>(reader.stream);
    if (!ownSource || !largeEnough || reader.threads < 2 || reader.lines.lineStart != at ||
        reader.lines.recordOnLine || reader.file.progress.end != brelvan::RecordsEnd::notYet ||
        scanner.sourceFailed || reader.pythonError) {
        return false;
    }
    auto parallel = std::make_unique<brelvan::ParallelRecords>();
    brelvan::ChunkCutter& cutter = parallel->cutter;
    cutter.chunkBytes = reader.chunkBytes;
    // A file by name is read by the workers themselves, each its chunk at
    // its offset, where the platform allows; else the calling thread reads
    // on from the scanner's bytes and cuts.
    std::FILE* const file = reader.file.file.get();
    const bool atOffsets = !reader.stream && brelvan::canReadAt(file);
    if (atOffsets) {
        // The lines the scanner holds are cut from its bytes first.
        const auto heldEnd = scanner.buffer.begin() + static_cast<std::ptrdiff_t>(scanner.end);
        const auto lastLine =
            std::find(std::make_reverse_iterator(heldEnd),
                      scanner.buffer.rend() - static_cast<std::ptrdiff_t>(scanner.next), '\n');
        brelvan::readAtOffsets(
            *parallel, brelvan::offsetSourceOf(file, *reader.fileSize), at,
            std::vector<char>(scanner.buffer.begin() + static_cast<std::ptrdiff_t>(scanner.next),
                              lastLine.base()));
    } else {
        cutter.source =
            reader.stream ? brelvan::ByteSource{fetchForChunks, &reader} : brelvan::sourceOf(file);
        cutter.carried.assign(scanner.buffer.begin() + static_cast<std::ptrdiff_t>(scanner.next),
                              scanner.buffer.begin() + static_cast<std::ptrdiff_t>(scanner.end));
        cutter.nextStart = at;
        cutter.sourceDone = scanner.sourceDone;
        parallel->undelivered = at;
    }
    // Where one pass reads on instead: first what was read ahead past the
    // scanner's own bytes, which it still holds (at offsets, nothing: the
    // cutter holds some of those bytes, and no more).
    const std::size_t held = atOffsets ? cutter.carried.size() : scanner.end - scanner.next;
    const auto readOnAlone = [&reader, &cutter, held] {
        reader.replay.assign(cutter.carried.begin() + static_cast<std::ptrdiff_t>(held),
                             cutter.carried.end());
        reader.replayNext = 0;
        return false;
    };
    if (!reader.fileSize && !brelvan::holdsAtLeast(cutter, reader.minParallelBytes)) {
        return readOnAlone();  // too short to share
    }
    parallel->byLines = reader.strict;
    parallel->afterRead = reader.summarizing ? powersOf : nullptr;
    parallel->tagsAsReals = reader.lines.tagsAsReals;
    parallel->keepLines = reader.wantLines;
    parallel->line = reader.lines.line;
    // A thread that cannot start means fewer: with none, one pass reads on.
    if (brelvan::startWorkers(parallel->pool, reader.threads) == 0) {
        return readOnAlone();
    }
    parallel->maxInFlight = 2 * parallel->pool.workers.size();
    reader.parallel = std::move(parallel);
    return true;
}

// The one-pass reader from where the workers' reading handed back: its
// scanner reads the bytes they held, then the rest of the file, from that
// offset and line on (a file read at offsets is read again from there).
void handBack(RecordReader& reader) {
    brelvan::ParallelRecords& parallel = *reader.parallel;
    const std::uint64_t at = brelvan::firstUndelivered(parallel);
    reader.resumeStretch = 2 * std::max<std::uint64_t>(reader.resumeStretch, reader.chunkBytes);
    reader.resumeAt = at + reader.resumeStretch;
    reader.replay = brelvan::handBackBytes(parallel);
    reader.replayNext = 0;
    if (parallel.offsets && !brelvan::seekFile(reader.file.file.get(), at)) {
        reader.file.progress.end = brelvan::RecordsEnd::readError;
    }
    brelvan::LineState lines;
    lines.line = parallel.line;
    lines.lineStart = at;
    lines.tagsAsReals = reader.lines.tagsAsReals;
    reader.lines = lines;
    if (reader.countOnRead) {
        // The lines before `at`, a line start, as if counted as they came.
        reader.lineCount = LineCount{parallel.line - 1, at, at, at, at};
    }
    reader.parallel.reset();
    startScanner(reader);
    reader.file.scanner.bytesBefore = at;
}

// Reads with the worker threads; the records read, and whether the
// one-pass reader is to go on from where they stopped.
template <typename DeliverSpan>
std::size_t readInParallel(RecordReader& reader, std::size_t maxRecords, DeliverSpan& deliver, bool& goOn) {
    auto interrupted = [&reader] {
        if (reader.closing || reader.signalled) {
            return true;
        }
        py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() != 0) {
            reader.signalled = true;
            reader.pythonError = py::error_already_set();
            return true;
        }
        return false;
    };
    std::size_t delivered = 0;
    reader.parallel->needLines = reader.wantLines;
    const brelvan::ParallelEnd end =
        brelvan::readParallelRecords(*reader.parallel, maxRecords, deliver, interrupted, delivered);
    goOn = false;
    switch (end) {
        case brelvan::ParallelEnd::maxRecords:
            break;
        case brelvan::ParallelEnd::endOfSource: {
            brelvan::TextScanner& scanner = reader.file.scanner;
            scanner.bytesBefore = brelvan::firstUndelivered(*reader.parallel);
            scanner.next = scanner.end = 0;
            scanner.sourceDone = true;
            reader.lines.line = reader.parallel->line;
            reader.parallel.reset();
            reader.file.progress.end = brelvan::RecordsEnd::endOfContent;
            break;
        }
        case brelvan::ParallelEnd::interrupted:
            reader.parallel.reset();
            reader.file.progress.end = brelvan::RecordsEnd::readError;
            break;
        case brelvan::ParallelEnd::handBack:
            handBack(reader);
            goOn = true;
            break;
    }
    return delivered;
}

// Reads up to maxRecords records by lines with one pass, skipping lines at
// fault as the reader's rules say; resume says whether it stopped early, at
// a line start past resumeAt, for the workers to read on.
template <typename VisitWithLine>
std::size_t readLinesAlone(RecordReader& reader, std::size_t maxRecords, VisitWithLine& withLine,
                           bool& resume) {
    constexpr std::uint64_t kRecordBytes = 64;  // about a record of short decimals
    brelvan::TextScanner& scanner = reader.file.scanner;
    std::size_t count = 0;
    resume = false;
    while (count < maxRecords) {
        std::size_t batch = maxRecords - count;
        if (reader.resumeAt != kNever && reader.file.progress.end == brelvan::RecordsEnd::notYet) {
            const std::uint64_t at = brelvan::position(scanner);
            if (at >= reader.resumeAt && brelvan::toLineStart(scanner, reader.lines)) {
                resume = true;
                return count;
            }
            // About as many records as fit before resumeAt: shorter ones
            // take a few batches, longer ones pass it by a little.
            batch = static_cast<std::size_t>(std::min<std::uint64_t>(
                batch, (at < reader.resumeAt ? reader.resumeAt - at : 0) / kRecordBytes + 1));
        }
        const std::size_t got = readByLines(reader, batch, withLine);
        count += got;
        if (got < batch && !skipBadLine(reader)) {
            break;
        }
    }
    return count;
}

// Reads with the reader's rules: visit(record) for each record, or
// withLine(record, line) when reading by lines; deliverSpan(chunk, from,
// to, lineBase) takes the records the worker threads read, a run of one
// chunk's at a time (parallel_records.hpp).
template <typename Visit, typename VisitWithLine, typename DeliverSpan>
void readInto(RecordReader& reader, std::size_t maxRecords, Visit& visit, VisitWithLine& withLine,
              DeliverSpan& deliverSpan) {
    brelvan::RecordFile& file = reader.file;
    if (startParallel(reader)) {
        bool goOn = false;
        const std::size_t count = readInParallel(reader, maxRecords, deliverSpan, goOn);
        if (goOn && count < maxRecords) {
            readInto(reader, maxRecords - count, visit, withLine, deliverSpan);
        } else if (file.progress.end != brelvan::RecordsEnd::notYet) {
            brelvan::closeRecordFile(file);
        }
        return;
    }
    if (reader.strict) {
        bool resume = false;
        const std::size_t count = readLinesAlone(reader, maxRecords, withLine, resume);
        if (resume) {
            reader.parallelDecided = false;
            reader.resumeAt = kNever;
            readInto(reader, maxRecords - count, visit, withLine, deliverSpan);
            return;
        }
    } else {
        readAsStream(reader, maxRecords, visit);
    }
    if (file.progress.end == brelvan::RecordsEnd::endOfContent ||
        file.progress.end == brelvan::RecordsEnd::readError) {
        brelvan::closeRecordFile(file);
    }
}

// The line and column (from 1; 0 when it cannot be told) of an offset of a
// regular file read by name, counted from its start through the same open
// file, which then goes back to where it was. Reading it twice costs only
// when reading stopped early, where counting as blocks arrive would cost
// every reading.
std::pair<std::uint64_t, std::uint64_t> lineAndColumnOfFile(RecordReader& reader, std::uint64_t offset) {
    std::FILE* const file = reader.file.file.get();
    std::fpos_t where;
    if (file == nullptr || std::fgetpos(file, &where) != 0) {
        return {0, 0};
    }
    std::rewind(file);
    std::vector<char> block(std::size_t{1} << 20);
    std::uint64_t done = 0, line = 1, lineStart = 0;
    while (done < offset) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), offset - done));
        const std::size_t got = std::fread(block.data(), 1, want, file);
        for (std::size_t i = 0; i < got; ++i) {
            if (block[i] == '\n') {
                ++line;
                lineStart = done + i + 1;
            }
        }
        done += got;
        if (got < want) {
            break;
        }
    }
    const bool complete = done == offset;
    std::fsetpos(file, &where);
    return complete ? std::make_pair(line, offset - lineStart + 1)
                    : std::make_pair(std::uint64_t{0}, std::uint64_t{0});
}

// The line and column (from 1; 0 when it cannot be told) of an offset
// among the bytes held, from the line breaks counted as blocks arrived.
std::pair<std::uint64_t, std::uint64_t> lineAndColumn(const RecordReader& reader, std::uint64_t offset) {
    const brelvan::TextScanner& scanner = reader.file.scanner;
    const LineCount& count = reader.lineCount;
    if (offset < scanner.bytesBefore || offset - scanner.bytesBefore > scanner.end ||
        scanner.bytesBefore + scanner.end != count.delivered) {
        return {0, 0};
    }
    const char* const bytes = scanner.buffer.data();
    const char* const at = bytes + (offset - scanner.bytesBefore);
    const auto after = static_cast<std::uint64_t>(std::count(at, bytes + scanner.end, '\n'));
    std::uint64_t lineStart = 0;
    bool found = false;
    for (const char* p = at; p > bytes; --p) {
        if (p[-1] == '\n') {
            lineStart = scanner.bytesBefore + static_cast<std::uint64_t>(p - bytes);
            found = true;
            break;
        }
    }
    if (!found && count.lineStartBefore <= offset) {
        lineStart = count.lineStartBefore;  // no break between the bytes held and offset
        found = true;
    }
    return {count.newlines - after + 1, found ? offset - lineStart + 1 : 0};
}

// Up to maxRecords further records and, when KeepLines, the line of each
// (reading strictly; 0 otherwise).
template <bool KeepLines>
std::pair<py::array, py::array_t<std::uint64_t>> readChunkWithLines(RecordReader& reader,
                                                                    std::size_t maxRecords) {
    RecordBlock block;
    std::vector<std::uint64_t> lines;
    {
        py::gil_scoped_release released;
        const std::lock_guard<std::mutex> lock(reader.busy);
        const std::uint64_t position = brelvan::position(reader.file.scanner);
        if (reader.fileSize && *reader.fileSize >= position) {
            reserve(block, std::min(maxRecords, recordsAtMost(*reader.fileSize - position)));
        }
        if (KeepLines) {
            lines.reserve(std::min<std::size_t>(maxRecords, std::size_t{1} << 20));
        }
        auto store = [&block, maxRecords](const HydroData& record)
                         BRELVAN_LAMBDA_INLINE { append(block, record, maxRecords); };
        auto storeWithLine = [&](const HydroData& record, std::uint64_t line) BRELVAN_LAMBDA_INLINE {
            store(record);
            if constexpr (KeepLines) {
                lines.push_back(line);
            }
        };
        auto storeSpan = [&](const brelvan::RecordChunk& chunk, std::size_t from, std::size_t to,
                             std::uint64_t lineBase) {
            for (std::size_t i = from; i < to; ++i) {
                store(chunk.records[i]);
            }
            if (KeepLines && chunk.byLines) {
                for (std::size_t i = from; i < to; ++i) {
                    lines.push_back(lineBase + chunk.lines[i]);
                }
            }
        };
        reader.wantLines = KeepLines;
        readInto(reader, maxRecords, store, storeWithLine, storeSpan);
        finishWriting(block);
        reader.recordsRead += block.size;
    }
    py::array records = toArray(block, reader.dtype);
    raisePythonError(reader);
    return {records, toNumbers(lines)};
}

py::array readChunk(RecordReader& reader, std::size_t maxRecords) {
    return readChunkWithLines<false>(reader, maxRecords).first;
}

// Adds up to maxRecords further records to a summary gathered by the core.
void summarizeChunk(RecordReader& reader, brelvan::RecordSummary& into, std::size_t maxRecords) {
    {
        py::gil_scoped_release released;
        const std::lock_guard<std::mutex> lock(reader.busy);
        std::uint64_t count = 0;
        auto add = [&into, &count](const HydroData& record) {
            brelvan::addRecord(into, record);
            ++count;
        };
        auto addWithLine = [&add](const HydroData& record, std::uint64_t) { add(record); };
        // The worker threads work out each record's power (powersOf); the
        // sums are taken here, in file order.
        auto addSpan = [&into, &count](const brelvan::RecordChunk& chunk, std::size_t from, std::size_t to,
                                       std::uint64_t) {
            for (std::size_t i = from; i < to; ++i) {
                brelvan::addRecord(into, chunk.records[i], chunk.values[i]);
            }
            count += to - from;
        };
        reader.summarizing = true;
        reader.wantLines = false;
        readInto(reader, maxRecords, add, addWithLine, addSpan);
        reader.recordsRead += count;
    }
    raisePythonError(reader);
}

// Up to 256 bytes from where reading stopped, as far as they are still
// held: what a warning can show and tell the likely cause from.
std::string stopText(RecordReader& reader) {
    const brelvan::TextScanner& scanner = reader.file.scanner;
    const std::uint64_t stop = reader.file.progress.stopOffset;
    std::size_t from = std::min(scanner.next, scanner.end);
    if (stop >= scanner.bytesBefore && stop - scanner.bytesBefore <= scanner.end) {
        from = static_cast<std::size_t>(stop - scanner.bytesBefore);
    }
    return std::string(scanner.buffer.data() + from, std::min<std::size_t>(256, scanner.end - from));
}

// A value of the reader's state, taken under its lock with the GIL
// released, since a read may be under way in another thread.
template <typename Get>
auto snapshot(RecordReader& reader, Get get) {
    py::gil_scoped_release released;
    const std::lock_guard<std::mutex> lock(reader.busy);
    return get(reader);
}

const char* endName(brelvan::RecordsEnd end) {
    switch (end) {
        case brelvan::RecordsEnd::notYet:
            return "";
        case brelvan::RecordsEnd::endOfContent:
            return "end of content";
        case brelvan::RecordsEnd::malformed:
            return "malformed";
        case brelvan::RecordsEnd::readError:
            return "read error";
    }
    return "";
}

// The eight fields that power depends on, as float64 columns of one length.
using Column = py::array_t<double, py::array::forcecast>;
using Columns = std::array<Column, 8>;

struct ColumnView {
    std::array<const char*, 8> start;
    std::array<py::ssize_t, 8> stride;
    std::size_t length;
};

ColumnView viewOf(const Columns& columns) {
    ColumnView view{};
    view.length = static_cast<std::size_t>(columns[0].size());
    for (std::size_t k = 0; k < columns.size(); ++k) {
        if (columns[k].ndim() != 1 || static_cast<std::size_t>(columns[k].shape(0)) != view.length) {
            throw py::value_error("the columns must be one-dimensional and of one length");
        }
        view.start[k] = reinterpret_cast<const char*>(columns[k].data());
        view.stride[k] = columns[k].strides(0);
    }
    return view;
}

// Record i of the columns; its tag plays no part in power.
HydroData recordAt(const ColumnView& view, std::size_t i) {
    double field[8];
    for (std::size_t k = 0; k < 8; ++k) {
        // memcpy: a field of a packed structured array need not be aligned
        std::memcpy(&field[k], view.start[k] + static_cast<py::ssize_t>(i) * view.stride[k], sizeof(double));
    }
    return HydroData{field[0], field[1], field[2], field[3], field[4], field[5], field[6], field[7], 0};
}

// Records as the core lays them out: a one-dimensional C-contiguous array
// of RECORD_DTYPE, read in place.
struct RecordSpan {
    const HydroData* data;
    std::size_t length;
};

RecordSpan spanOf(const py::array& records) {
    if (!records.dtype().equal(moduleRecordDtype()) || records.ndim() != 1 ||
        !(records.flags() & py::array::c_style)) {
        throw py::value_error("records must be a one-dimensional C-contiguous array of RECORD_DTYPE");
    }
    return {static_cast<const HydroData*>(records.data()), static_cast<std::size_t>(records.size())};
}

HydroData recordAt(const RecordSpan& span, std::size_t i) {
    return span.data[i];
}

// Power and average over columns or over records in place; the same loop
// for both, and the core's formula and running sum.
template <typename Records>
py::array_t<double> powerOf(const Records& records) {
    py::array_t<double> result(static_cast<py::ssize_t>(records.length));
    double* out = result.mutable_data();
    py::gil_scoped_release released;
    for (std::size_t i = 0; i < records.length; ++i) {
        out[i] = brelvan::recordPower(recordAt(records, i));
    }
    return result;
}

template <typename Records>
double averageOf(const Records& records) {
    py::gil_scoped_release released;
    brelvan::PowerSum total;
    for (std::size_t i = 0; i < records.length; ++i) {
        brelvan::addPower(total, recordAt(records, i));
    }
    return brelvan::averagePower(total);
}

// (power, index, tag) of an extreme, or None when there is none.
py::object extreme(const brelvan::PowerExtreme& e) {
    if (!e.found) {
        return py::none();
    }
    return py::make_tuple(e.power, e.index, e.tag);
}

}  // namespace

PYBIND11_MODULE(_native, m) {
    m.doc() = "The brelvan package's access to Brelvan's C++ core.";
    m.attr("RECORD_DTYPE") = recordDtype();

    py::class_<RecordReader>(m, "RecordReader")
        .def(py::init<>())
        .def("open", &openReader, py::arg("path"),
             "Opens the data file at path (bytes); 0, or the errno value that tells why not.")
        .def("open_stream", &openStream, py::arg("stream"), py::arg("size_hint") = 0,
             py::arg("whole_file") = false,
             "Reads from a binary file object (its readinto, or read) instead of a named file; "
             "size_hint, when not 0, is how many bytes it is expected to give; whole_file, that it is "
             "a file the package opened (a compressed one), which worker threads may then read ahead of.")
        .def(
            "set_strict", [](RecordReader& reader, bool strict) { reader.strict = strict; },
            py::arg("strict"), "Reads one record per line, stopping at the first line that is not one.")
        .def(
            "set_bad_lines",
            [](RecordReader& reader, const std::string& policy) {
                if (policy != "error" && policy != "warn" && policy != "skip") {
                    throw py::value_error("bad lines: 'error', 'warn' or 'skip'");
                }
                reader.badLines = policy == "error"  ? BadLines::error
                                  : policy == "warn" ? BadLines::warn
                                                     : BadLines::skip;
            },
            py::arg("policy"),
            "Reading by lines: 'error' stops at a line that is not one record; 'warn' and 'skip' skip it.")
        .def(
            "set_tags_as_reals", [](RecordReader& reader, bool accept) { reader.lines.tagsAsReals = accept; },
            py::arg("accept"), "Reading by lines: accepts a tag written as a real of whole value.")
        .def(
            "set_threads",
            [](RecordReader& reader, unsigned threads, std::size_t chunkBytes, std::uint64_t minBytes) {
                if (threads < 1 || chunkBytes < 1) {
                    throw py::value_error("threads and chunk_bytes must be 1 or more");
                }
                reader.threads = threads;
                reader.chunkBytes = chunkBytes;
                reader.minParallelBytes = minBytes;
            },
            py::arg("threads"), py::arg("chunk_bytes") = std::size_t{1} << 18,
            py::arg("min_bytes") = std::uint64_t{8} << 20,
            "Reading a file by name: with this many threads, in chunks of about chunk_bytes, "
            "when at least min_bytes are left to read.")
        .def(
            "close",
            [](RecordReader& reader) {
                reader.closing = true;
                snapshot(reader, [](RecordReader& r) {
                    r.parallel.reset();
                    if (r.file.file && r.file.progress.end == brelvan::RecordsEnd::notYet) {
                        r.file.progress.end = brelvan::RecordsEnd::readError;  // nothing more is read
                    }
                    brelvan::closeRecordFile(r.file);
                    return 0;
                });
            },
            "Stops reading: the worker threads end and the file is closed.")
        .def(
            "forget_threads",
            [](RecordReader& reader) {
                // In a child made by fork(), where the workers do not exist
                // and their locks may be held for ever: their reading is
                // let go of unfreed, and this reader reads no more.
                (void)reader.parallel.release();
                reader.parallelDecided = true;
                reader.closing = true;
            },
            "After fork(), in the child: lets go of the worker threads, which exist in the parent alone.")
        .def(
            "raise_source_error", [](RecordReader& reader) { raisePythonError(reader, true); },
            "Raises what the file object raised, when reading stopped before it came to it.")
        .def(
            "skip_lines",
            [](RecordReader& reader, std::uint64_t count) {
                snapshot(reader, [count](RecordReader& r) {
                    brelvan::skipLines(r.file.scanner, r.lines, count);
                    return 0;
                });
                raisePythonError(reader);
            },
            py::arg("count"), "Skips count lines before any record is read.")
        .def("read", &readChunk, py::arg("max_records"), "Reads up to max_records further records.")
        .def(
            "read_with_lines",
            [](RecordReader& reader, std::size_t maxRecords) {
                return readChunkWithLines<true>(reader, maxRecords);
            },
            py::arg("max_records"),
            "Reads up to max_records further records, and the line of each (reading strictly; 0 otherwise).")
        .def("summarize", &summarizeChunk, py::arg("summary"), py::arg("max_records"),
             "Adds up to max_records further records to summary, keeping none.")
        .def(
            "skip_rest_of_line",
            [](RecordReader& reader) {
                snapshot(reader, [](RecordReader& r) {
                    if (r.file.progress.end == brelvan::RecordsEnd::malformed) {
                        r.file.progress.end = brelvan::RecordsEnd::notYet;
                        brelvan::skipRestOfLine(r.file.scanner, r.lines);
                    }
                    return 0;
                });
                raisePythonError(reader);
            },
            "After a problem found reading strictly, goes on at the next line.")
        .def_property_readonly(
            "end",
            [](RecordReader& reader) {
                return endName(snapshot(reader, [](RecordReader& r) { return r.file.progress.end; }));
            },
            "Why reading ended: '' while more may follow, 'end of content', 'malformed' or 'read error'.")
        .def_property_readonly(
            "problem",
            [](RecordReader& reader) -> py::object {
                const auto problem = snapshot(reader, [](RecordReader& r) { return r.lines.problem; });
                if (!problem) {
                    return py::none();
                }
                return py::make_tuple(problem->line, problem->column, problem->message);
            },
            "The (line, column, message) of the problem that stopped a strict reading, or None.")
        .def_property_readonly(
            "skipped_lines",
            [](RecordReader& reader) {
                const SkippedLines skipped = snapshot(reader, [](RecordReader& r) { return r.skipped; });
                py::list first;
                for (const brelvan::LineProblem& problem : skipped.first) {
                    first.append(py::make_tuple(problem.line, problem.column, problem.message));
                }
                return py::make_tuple(skipped.count, first);
            },
            "(count, [(line, column, message), ...]): the lines skipped so far and the first few.")
        .def_property_readonly(
            "stop_place",
            [](RecordReader& reader) {
                return snapshot(reader, [](RecordReader& r) {
                    const std::uint64_t stop = r.file.progress.stopOffset;
                    return r.countOnRead ? lineAndColumn(r, stop) : lineAndColumnOfFile(r, stop);
                });
            },
            "(line, column) of where a reading as a stream stopped; 0 for what cannot be told.")
        .def_property_readonly(
            "records_read",
            [](RecordReader& reader) {
                return snapshot(reader, [](RecordReader& r) { return r.recordsRead; });
            },
            "How many records the reads so far returned.")
        .def_property_readonly(
            "stop_offset",
            [](RecordReader& reader) {
                return snapshot(reader, [](RecordReader& r) { return r.file.progress.stopOffset; });
            },
            "The byte offset of the record that ended reading.")
        .def_property_readonly(
            "stop_text",
            [](RecordReader& reader) {
                return py::bytes(snapshot(reader, [](RecordReader& r) { return stopText(r); }));
            },
            "Up to 256 bytes from where reading stopped, as far as they are still held.")
        .def_property_readonly(
            "position",
            [](RecordReader& reader) {
                return snapshot(reader, [](RecordReader& r) {
                    return r.parallel ? brelvan::firstUndelivered(*r.parallel)
                                      : brelvan::position(r.file.scanner);
                });
            },
            "Bytes of the file consumed so far.");

    using brelvan::RecordSummary;
    py::class_<RecordSummary>(m, "Summary")
        .def(py::init<>())
        .def(
            "copy", [](const RecordSummary& s) { return s; },
            "A summary of the same records, apart from this one.")
        .def(
            "update",
            [](RecordSummary& into, const py::array& records) {
                const RecordSpan span = spanOf(records);
                py::gil_scoped_release released;
                for (std::size_t i = 0; i < span.length; ++i) {
                    brelvan::addRecord(into, span.data[i]);
                }
            },
            py::arg("records"), "Adds records (a one-dimensional C-contiguous array of RECORD_DTYPE).")
        .def_property_readonly("count", [](const RecordSummary& s) { return s.total.count; })
        .def_property_readonly("sum", [](const RecordSummary& s) { return s.total.sum; })
        .def_property_readonly("average",
                               [](const RecordSummary& s) { return brelvan::averagePower(s.total); })
        .def_readonly("tag_min", &RecordSummary::tagMin)
        .def_readonly("tag_max", &RecordSummary::tagMax)
        .def_readonly("tags_increase", &RecordSummary::tagsIncrease)
        .def_property_readonly("lowest", [](const RecordSummary& s) { return extreme(s.lowest); })
        .def_property_readonly("highest", [](const RecordSummary& s) { return extreme(s.highest); });

    m.def(
        "csv_rows",
        [](const py::array& records,
           const std::optional<py::array_t<std::int64_t, py::array::c_style>>& seconds,
           const std::string& zone) {
            const RecordSpan span = spanOf(records);
            if (seconds && static_cast<std::size_t>(seconds->size()) != span.length) {
                throw py::value_error("seconds must hold one time per record");
            }
            const std::int64_t* times = seconds ? seconds->data() : nullptr;
            std::string rows;
            {
                py::gil_scoped_release released;
                rows = brelvan::csvRows(span.data, span.length, times, zone);
            }
            return py::bytes(rows);
        },
        py::arg("records"), py::arg("seconds") = py::none(), py::arg("zone") = "",
        "CSV rows of records ([time,]tag, the eight fields, power), every real in its shortest exact "
        "form; seconds (since 1970, on the clock zone names) gives each record's time, zone (an offset "
        "from UTC such as +01:00, or nothing) follows it.");
    m.def(
        "flag_implausible",
        [](const py::array& records, std::optional<std::int64_t> previousTag, std::size_t kept) {
            const RecordSpan span = spanOf(records);
            brelvan::Flagged flagged;
            {
                py::gil_scoped_release released;
                flagged = brelvan::flagRecords(span.data, span.length, previousTag, kept);
            }
            py::list result;
            for (std::size_t kind = 0; kind < brelvan::kFlagKinds; ++kind) {
                result.append(py::make_tuple(flagged.count[kind], flagged.first[kind]));
            }
            return result;
        },
        py::arg("records"), py::arg("previous_tag"), py::arg("kept"),
        "For each kind of implausible value (factor1-5 not above zero, efficiencyPercent1-3 outside "
        "(0, 100], a tag that repeats, one that goes backwards): (count, the first kept records' places).");
    m.def(
        "power", [](const Columns& columns) { return powerOf(viewOf(columns)); }, py::arg("columns"),
        "The power of each record, from its eight float64 columns.");
    m.def(
        "average", [](const Columns& columns) { return averageOf(viewOf(columns)); }, py::arg("columns"),
        "The average power of the records, from their eight float64 columns.");
    m.def(
        "record_power", [](const py::array& records) { return powerOf(spanOf(records)); }, py::arg("records"),
        "The power of each record of a one-dimensional C-contiguous array of RECORD_DTYPE.");
    m.def(
        "record_average", [](const py::array& records) { return averageOf(spanOf(records)); },
        py::arg("records"), "The average power of a one-dimensional C-contiguous array of RECORD_DTYPE.");
}
