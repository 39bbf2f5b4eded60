// brelvan._native: what the brelvan package needs of the core, as bindings
// that convert arguments and call it without the GIL. The records of a data
// file as numpy arrays, read by the core's reading session, and the power
// of records given as columns, computed by the core's formula.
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
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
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
#include "record_block.hpp"
#include "records/reading_session.hpp"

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

// Gives back the room reserved for values beyond twice what was read: an
// array that takes the values over (ownedArray) keeps that room while it
// lives. Called without the GIL, since it may copy them.
template <typename T>
void giveBackRoom(std::vector<T>& values) {
    if (values.capacity() / 2 > values.size()) {
        values.shrink_to_fit();
    }
}

// The values as a numpy array that owns them, moved, not copied: a copy
// of a large read would be made with the GIL held.
template <typename T>
py::array_t<T> ownedArray(std::vector<T>&& values) {
    auto owned = std::make_unique<std::vector<T>>(std::move(values));
    py::capsule owner(owned.get(), [](void* data) { delete static_cast<std::vector<T>*>(data); });
    const std::vector<T>& held = *owned.release();  // the capsule's now
    return py::array_t<T>({static_cast<py::ssize_t>(held.size())}, held.data(), owner);
}

// The records of a source, read by the core's reading session, for the
// package's Reading: a data file opened by name (read by the core), or a
// Python binary file object (read through its readinto, with the GIL taken
// for each block). The session runs with the GIL released; between blocks
// and chunks, every 20 ms at most, it asks interruptAsked, which lets
// Python handle signals, so that Ctrl-C stops a long read within moments.
struct Session {
    py::dtype dtype = moduleRecordDtype();
    brelvan::ReadingSession session;
    py::object stream;                                 // the file object, when reading from one
    std::optional<py::error_already_set> pythonError;  // raised by the stream or a signal handler
    bool signalled = false;                            // pythonError is what a signal handler raised
    std::mutex busy;                                   // the GIL is not held while the session reads
    bool forked = false;  // in a child made by fork(), where busy may be held for ever
};

// The session's interrupt callback: a signal handler that raised (Ctrl-C)
// stops the reading; what it raised is kept for the read call to raise.
bool interruptAsked(void* context) {
    auto& reader = *static_cast<Session*>(context);
    if (reader.signalled) {
        return true;
    }
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) {
        reader.signalled = true;
        reader.pythonError = py::error_already_set();
        return true;
    }
    return false;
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

// The count readinto returned, checked: an integer (anything with
// __index__, as CPython's own readers take, but a bool) from 0 to what was
// asked.
std::size_t checkedCount(const py::object& count, std::size_t asked) {
    const auto refuse = [&count] {
        throw py::type_error(std::string("readinto() returned ") + Py_TYPE(count.ptr())->tp_name +
                             ", not an int");
    };
    if (PyBool_Check(count.ptr())) {
        refuse();
    }
    PyObject* const index = PyNumber_Index(count.ptr());
    if (index == nullptr) {
        PyErr_Clear();
        refuse();
    }
    const py::object value = py::reinterpret_steal<py::object>(index);
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow != 0 || number < 0 || static_cast<unsigned long long>(number) > asked) {
        PyErr_SetString(PyExc_OSError,
                        ("readinto() returned " + py::str(value).cast<std::string>() +
                         ", not a count from 0 to the " + std::to_string(asked) + " bytes asked for")
                            .c_str());
        throw py::error_already_set();
    }
    return static_cast<std::size_t>(number);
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
void readStream(Session& reader, char* buffer, std::size_t size, std::size_t& got) {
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

// The session's byte source over the file object. A Python exception ends
// it as a read error after the bytes the stream gave before it, so that
// what precedes the error does not depend on how much was asked for at a
// time; it is raised once reading needs the bytes past it
// (raisePythonError). A KeyboardInterrupt from the stream ends it at once.
std::size_t readPythonStream(void* context, char* buffer, std::size_t size, bool& failed) {
    auto& reader = *static_cast<Session*>(context);
    std::size_t got = 0;
    failed = false;
    if (reader.pythonError) {
        failed = true;
        return 0;
    }
    py::gil_scoped_acquire gil;
    try {
        readStream(reader, buffer, size, got);
    } catch (py::error_already_set& error) {
        reader.signalled = reader.signalled || !error.matches(PyExc_Exception);
        reader.pythonError = std::move(error);
        failed = true;
        return reader.signalled ? 0 : got;
    }
    return got;
}

// The options as the package gives them: names for the layout and for what
// is done with bad lines.
brelvan::ReadingOptions toOptions(const py::dict& given) {
    brelvan::ReadingOptions options;
    for (const auto& [key, value] : given) {
        const std::string name = py::str(key);
        if (name == "layout") {
            const std::string layout = py::str(value);
            if (layout != "lines" && layout != "stream") {
                throw py::value_error("layout must be 'lines' or 'stream', not '" + layout + "'");
            }
            options.layout = layout == "lines" ? brelvan::Layout::lines : brelvan::Layout::stream;
        } else if (name == "on_bad_lines") {
            const std::string policy = py::str(value);
            if (policy != "error" && policy != "warn" && policy != "skip") {
                throw py::value_error("on_bad_lines must be 'error', 'warn' or 'skip', not '" + policy + "'");
            }
            options.badLines = policy == "error"  ? brelvan::BadLines::error
                               : policy == "warn" ? brelvan::BadLines::warn
                                                  : brelvan::BadLines::skip;
        } else if (name == "tags_as_reals") {
            options.tagsAsReals = value.cast<bool>();
        } else if (name == "skip_lines") {
            options.skipLines = value.cast<std::uint64_t>();
        } else if (name == "threads") {
            options.threads = value.cast<unsigned>();
        } else if (name == "chunk_bytes") {
            options.chunkBytes = value.cast<std::size_t>();
        } else if (name == "least_parallel_bytes") {
            options.leastParallelBytes = value.cast<std::uint64_t>();
        } else if (name == "long_line_bytes") {
            options.longLineBytes = value.cast<std::size_t>();
        } else if (name == "first_line") {
            options.firstLine = value.cast<std::uint64_t>();
        } else if (name == "first_offset") {
            options.firstOffset = value.cast<std::uint64_t>();
        } else if (name == "end_offset") {
            options.endOffset = value.cast<std::uint64_t>();
        } else {
            throw py::type_error("no reading option '" + name + "'");
        }
    }
    const std::string problem = brelvan::optionsProblem(options);
    if (!problem.empty()) {
        throw py::value_error(problem);
    }
    return options;
}

// Opens the data file at path: UTF-8, as Python's file system encoding is
// on Windows; bytes as they are elsewhere. 0, or the errno value.
int openPath(Session& reader, const std::string& path, const py::dict& options) {
    const brelvan::ReadingOptions checked = toOptions(options);
    reader.session.interrupt = brelvan::Interrupt{interruptAsked, &reader};
    py::gil_scoped_release released;
    const std::lock_guard<std::mutex> lock(reader.busy);
    return brelvan::openSessionFile(reader.session, path, checked, brelvan::NameEncoding::utf8);
}

void openStream(Session& reader, py::object stream, const py::dict& options, std::uint64_t sizeHint,
                bool wholeFile) {
    const brelvan::ReadingOptions checked = toOptions(options);
    reader.stream = std::move(stream);
    reader.session.interrupt = brelvan::Interrupt{interruptAsked, &reader};
    brelvan::openSessionSource(reader.session, brelvan::ByteSource{readPythonStream, &reader}, checked,
                               sizeHint != 0 ? std::optional<std::uint64_t>(sizeHint) : std::nullopt,
                               wholeFile);
}

[[noreturn]] void raiseClosed() {
    throw py::value_error("I/O operation on closed reader");
}

// Raises what ended the reading in Python's terms: ValueError when it was
// closed; what the stream or a signal handler raised while the GIL was
// released, a signal's at once, the stream's once reading has come to it.
// The workers' read-ahead meets a stream's error long before the records
// in front of it are delivered, which they still are; reading that stops
// before it (a problem in a line) leaves it to finish().
void raisePythonError(Session& reader, bool evenIfNotReached = false) {
    const brelvan::SessionEnd end = reader.session.end;
    if (end == brelvan::SessionEnd::closed) {
        reader.pythonError.reset();
        raiseClosed();
    }
    const bool reached = reader.signalled || reader.session.scanner.readFailed ||
                         end == brelvan::SessionEnd::readError || end == brelvan::SessionEnd::interrupted;
    if (reader.pythonError && (reached || evenIfNotReached)) {
        py::error_already_set error = std::move(*reader.pythonError);
        reader.pythonError.reset();
        throw error;
    }
}

// A value of the session, taken under its lock with the GIL released,
// since a read may be under way in another thread. In a child made by
// fork() the lock may be held for ever by a thread of the parent's, which
// the child has not: nothing of the session is to be had there.
template <typename Get>
auto snapshot(Session& reader, Get get) {
    if (reader.forked) {
        throw std::runtime_error("this reading was begun in another process (before a fork): begin it again");
    }
    py::gil_scoped_release released;
    const std::lock_guard<std::mutex> lock(reader.busy);
    return get(reader.session);
}

// Where the records of a read go: a block that becomes a numpy array, and
// with KeepLines the line of each.
template <bool KeepLines>
struct BlockSink {
    RecordBlock& block;
    std::vector<std::uint64_t>& lines;
    std::size_t maxRecords;

    BRELVAN_ALWAYS_INLINE void record(const HydroData& data) {
        append(block, data, maxRecords);
    }
    BRELVAN_ALWAYS_INLINE void recordOnLine(const HydroData& data, std::uint64_t line) {
        record(data);
        if constexpr (KeepLines) {
            lines.push_back(line);
        }
    }
    void span(const brelvan::RecordChunk& chunk, std::size_t from, std::size_t to, std::uint64_t lineBase) {
        for (std::size_t i = from; i < to; ++i) {
            record(chunk.records[i]);
        }
        if (KeepLines && chunk.layout == brelvan::Layout::lines) {
            for (std::size_t i = from; i < to; ++i) {
                lines.push_back(lineBase + chunk.lines[i]);
            }
        }
    }
};

// Up to maxRecords further records and, when KeepLines, the line of each
// (by lines; none as a stream).
template <bool KeepLines>
std::pair<py::array, py::array_t<std::uint64_t>> readChunkWithLines(Session& reader, std::size_t maxRecords) {
    RecordBlock block;
    std::vector<std::uint64_t> lines;
    {
        py::gil_scoped_release released;
        const std::lock_guard<std::mutex> lock(reader.busy);
        brelvan::ReadingSession& session = reader.session;
        const std::uint64_t position = brelvan::sessionPosition(session);
        if (session.size && *session.size >= position) {
            reserve(block, std::min(maxRecords, recordsAtMost(*session.size - position)));
        }
        if (KeepLines) {
            lines.reserve(std::min<std::size_t>(maxRecords, std::size_t{1} << 20));
        }
        BlockSink<KeepLines> sink{block, lines, maxRecords};
        session.wantLines = KeepLines;
        brelvan::readSession(session, maxRecords, sink);
        finishWriting(block);
        giveBackRoom(lines);
    }
    py::array records = toArray(block, reader.dtype);
    raisePythonError(reader);
    return {records, ownedArray(std::move(lines))};
}

// Where the records of a summarize go: the summary, in file order; the
// workers work out each record's power (workOutPowers).
struct SummarySink {
    brelvan::RecordSummary& into;

    BRELVAN_ALWAYS_INLINE void record(const HydroData& data) {
        brelvan::addRecord(into, data);
    }
    BRELVAN_ALWAYS_INLINE void recordOnLine(const HydroData& data, std::uint64_t) {
        brelvan::addRecord(into, data);
    }
    void span(const brelvan::RecordChunk& chunk, std::size_t from, std::size_t to, std::uint64_t) {
        for (std::size_t i = from; i < to; ++i) {
            brelvan::addRecord(into, chunk.records[i], chunk.values[i]);
        }
    }
};

void summarizeChunk(Session& reader, brelvan::RecordSummary& into, std::size_t maxRecords) {
    {
        py::gil_scoped_release released;
        const std::lock_guard<std::mutex> lock(reader.busy);
        SummarySink sink{into};
        reader.session.afterRead = brelvan::workOutPowers;
        reader.session.wantLines = false;
        brelvan::readSession(reader.session, maxRecords, sink);
    }
    raisePythonError(reader);
}

// Where the records of a read of powers go: the tag and the power of each,
// in file order; the workers work out each record's power (workOutPowers).
struct PowerSink {
    std::vector<int>& tags;
    std::vector<double>& powers;

    BRELVAN_ALWAYS_INLINE void record(const HydroData& data) {
        tags.push_back(data.tag);
        powers.push_back(brelvan::recordPower(data));
    }
    BRELVAN_ALWAYS_INLINE void recordOnLine(const HydroData& data, std::uint64_t) {
        record(data);
    }
    void span(const brelvan::RecordChunk& chunk, std::size_t from, std::size_t to, std::uint64_t) {
        for (std::size_t i = from; i < to; ++i) {
            tags.push_back(chunk.records[i].tag);
        }
        powers.insert(powers.end(), chunk.values.begin() + static_cast<std::ptrdiff_t>(from),
                      chunk.values.begin() + static_cast<std::ptrdiff_t>(to));
    }
};

// Up to maxRecords further records as their tags and powers, the records
// themselves kept nowhere.
std::pair<py::array_t<int>, py::array_t<double>> readPowers(Session& reader, std::size_t maxRecords) {
    std::vector<int> tags;
    std::vector<double> powers;
    {
        py::gil_scoped_release released;
        const std::lock_guard<std::mutex> lock(reader.busy);
        const std::size_t expected = std::min<std::size_t>(maxRecords, std::size_t{1} << 20);
        tags.reserve(expected);
        powers.reserve(expected);
        PowerSink sink{tags, powers};
        reader.session.afterRead = brelvan::workOutPowers;
        reader.session.wantLines = false;
        brelvan::readSession(reader.session, maxRecords, sink);
        giveBackRoom(tags);
        giveBackRoom(powers);
    }
    raisePythonError(reader);
    return {ownedArray(std::move(tags)), ownedArray(std::move(powers))};
}

const char* endName(brelvan::SessionEnd end) {
    switch (end) {
        case brelvan::SessionEnd::reading:
            return "";
        case brelvan::SessionEnd::endOfContent:
            return "end of content";
        case brelvan::SessionEnd::malformedRecord:
            return "malformed record";
        case brelvan::SessionEnd::badLine:
            return "bad line";
        case brelvan::SessionEnd::readError:
            return "read error";
        case brelvan::SessionEnd::interrupted:
            return "interrupted";
        case brelvan::SessionEnd::closed:
            return "closed";
    }
    return "";
}

py::tuple problemTuple(const brelvan::LineProblem& problem) {
    return py::make_tuple(problem.line, problem.column, problem.message);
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

// A summary's every field, for pickle: its sum and extremes as the doubles
// they are, so that a summary sent to another process is the same to the
// bit.
py::tuple extremeState(const brelvan::PowerExtreme& e) {
    return py::make_tuple(e.power, e.index, e.tag, e.found);
}

brelvan::PowerExtreme extremeFromState(const py::handle& state) {
    const auto fields = py::reinterpret_borrow<py::tuple>(state);
    if (fields.size() != 4) {
        throw py::value_error("not the state of a summary");
    }
    return {fields[0].cast<double>(), fields[1].cast<std::uint64_t>(), fields[2].cast<int>(),
            fields[3].cast<bool>()};
}

py::tuple summaryState(const brelvan::RecordSummary& s) {
    return py::make_tuple(s.total.sum, s.total.count, extremeState(s.lowest), extremeState(s.highest),
                          s.tagMin, s.tagMax, s.tagsIncrease);
}

brelvan::RecordSummary summaryFromState(const py::tuple& state) {
    if (state.size() != 7) {
        throw py::value_error("not the state of a summary");
    }
    brelvan::RecordSummary s;
    s.total.sum = state[0].cast<double>();
    s.total.count = state[1].cast<std::size_t>();
    s.lowest = extremeFromState(state[2]);
    s.highest = extremeFromState(state[3]);
    s.tagMin = state[4].cast<int>();
    s.tagMax = state[5].cast<int>();
    s.tagsIncrease = state[6].cast<bool>();
    return s;
}

}  // namespace

PYBIND11_MODULE(_native, m) {
    m.doc() = "The brelvan package's access to Brelvan's C++ core.";
    m.attr("RECORD_DTYPE") = recordDtype();
    m.attr("MOST_THREADS") = brelvan::kMostThreads;

    py::class_<Session>(m, "Session")
        .def(py::init<>())
        .def("open", &openPath, py::arg("path"), py::arg("options"),
             "Opens the data file at path (bytes) for reading with options (a dict of reading options); "
             "0, or the errno value that tells why not.")
        .def("open_stream", &openStream, py::arg("stream"), py::arg("options"), py::arg("size_hint") = 0,
             py::arg("whole_file") = false,
             "Reads from a binary file object (its readinto, or read) with options; size_hint, when not 0, "
             "is how many bytes it is expected to give; whole_file, that it is a file the package opened "
             "(a compressed one), which worker threads may then read ahead of.")
        .def(
            "request_close", [](Session& reader) { brelvan::requestClose(reader.session); },
            "Makes a read under way in another thread end, as closed, within a block.")
        .def(
            "close",
            [](Session& reader) {
                brelvan::requestClose(reader.session);
                if (reader.forked) {
                    return;  // what the session holds is let go of with the process
                }
                snapshot(reader, [](brelvan::ReadingSession& session) {
                    brelvan::closeSession(session);
                    return 0;
                });
            },
            "Stops reading: a read under way ends, the worker threads end and the file is closed.")
        .def(
            "forget_threads",
            [](Session& reader) {
                reader.forked = true;
                brelvan::forgetThreads(reader.session);
            },
            "After fork(), in the child: lets go of the worker threads, which exist in the parent alone.")
        .def(
            "raise_source_error", [](Session& reader) { raisePythonError(reader, true); },
            "Raises what the file object raised, when reading stopped before it came to it.")
        .def(
            "read",
            [](Session& reader, std::size_t maxRecords) {
                return readChunkWithLines<false>(reader, maxRecords).first;
            },
            py::arg("max_records"), "Reads up to max_records further records.")
        .def("read_with_lines", &readChunkWithLines<true>, py::arg("max_records"),
             "Reads up to max_records further records, and the line of each (by lines; none as a stream).")
        .def("summarize", &summarizeChunk, py::arg("summary"), py::arg("max_records"),
             "Adds up to max_records further records to summary, keeping none.")
        .def("read_powers", &readPowers, py::arg("max_records"),
             "Reads up to max_records further records as two arrays: the tag (int32) and the power "
             "(float64) of each.")
        .def(
            "skip_rest_of_line",
            [](Session& reader) {
                snapshot(reader, [](brelvan::ReadingSession& session) {
                    brelvan::skipBadLineAndGoOn(session);
                    return 0;
                });
                raisePythonError(reader);
            },
            "After a bad line, goes on at the next line.")
        .def_property_readonly(
            "end", [](Session& reader) { return endName(snapshot(reader, [](auto& s) { return s.end; })); },
            "Why reading ended: '' while more may follow, 'end of content', 'malformed record', 'bad line', "
            "'read error', 'interrupted' or 'closed'.")
        .def_property_readonly(
            "problem",
            [](Session& reader) -> py::object {
                const auto problem = snapshot(reader, [](auto& s) { return s.lines.problem; });
                return problem ? py::object(problemTuple(*problem)) : py::none();
            },
            "The (line, column, message) of the bad line that ended reading, or None.")
        .def_property_readonly(
            "skipped_lines",
            [](Session& reader) {
                const brelvan::SkippedLines skipped = snapshot(reader, [](auto& s) { return s.skipped; });
                py::list first;
                for (const brelvan::LineProblem& problem : skipped.first) {
                    first.append(problemTuple(problem));
                }
                return py::make_tuple(skipped.count, first);
            },
            "(count, [(line, column, message), ...]): the lines skipped so far and the first few.")
        .def_property_readonly(
            "stop_place", [](Session& reader) { return snapshot(reader, brelvan::stopPlace); },
            "(line, column) of where reading stopped; 0 for what cannot be told.")
        .def_property_readonly(
            "records_read",
            [](Session& reader) { return snapshot(reader, [](auto& s) { return s.recordsRead; }); },
            "How many records the reads so far returned.")
        .def_property_readonly(
            "worker_records",
            [](Session& reader) { return snapshot(reader, [](auto& s) { return s.workerRecords; }); },
            "Of the records returned, how many the worker threads read.")
        .def_property_readonly(
            "buffer_peak",
            [](Session& reader) { return snapshot(reader, [](auto& s) { return s.bufferPeak; }); },
            "The most bytes the session's reading buffers held at once.")
        .def_property_readonly(
            "stop_offset",
            [](Session& reader) { return snapshot(reader, [](auto& s) { return s.progress.stopOffset; }); },
            "The byte offset of the record that ended reading.")
        .def_property_readonly(
            "stop_text",
            [](Session& reader) {
                return py::bytes(snapshot(reader, [](auto& s) { return brelvan::stopText(s); }));
            },
            "Up to 256 bytes from where reading stopped, as far as they are still held.")
        .def_property_readonly(
            "position",
            [](Session& reader) {
                return snapshot(reader, [](auto& s) { return brelvan::sessionPosition(s); });
            },
            "Bytes of the source consumed so far.");
    m.def(
        "keep_for_good", [](const py::object& object) { object.inc_ref(); }, py::arg("object"),
        "Keeps object alive until the process ends, never freed: for what another thread, gone after a "
        "fork(), may have left locked.");
    m.def(
        "buffer_bound", [](const py::dict& options) { return brelvan::bufferBound(toOptions(options)); },
        py::arg("options"),
        "The most bytes a reading session's buffers hold at once with these reading options.");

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
        .def(
            "update_powers",
            [](RecordSummary& into, const py::array_t<int, py::array::c_style>& tags,
               const py::array_t<double, py::array::c_style>& powers) {
                if (tags.ndim() != 1 || powers.ndim() != 1 || tags.size() != powers.size()) {
                    throw py::value_error("tags and powers must be one-dimensional and of one length");
                }
                const int* tag = tags.data();
                const double* power = powers.data();
                const auto count = static_cast<std::size_t>(tags.size());
                py::gil_scoped_release released;
                HydroData data{};
                for (std::size_t i = 0; i < count; ++i) {
                    data.tag = tag[i];
                    brelvan::addRecord(into, data, power[i]);
                }
            },
            py::arg("tags"), py::arg("powers"),
            "Adds records given the tag and the power of each (as read_powers gives them), in order.")
        .def_property_readonly("count", [](const RecordSummary& s) { return s.total.count; })
        .def_property_readonly("sum", [](const RecordSummary& s) { return s.total.sum; })
        .def_property_readonly("average",
                               [](const RecordSummary& s) { return brelvan::averagePower(s.total); })
        .def_readonly("tag_min", &RecordSummary::tagMin)
        .def_readonly("tag_max", &RecordSummary::tagMax)
        .def_readonly("tags_increase", &RecordSummary::tagsIncrease)
        .def_property_readonly("lowest", [](const RecordSummary& s) { return extreme(s.lowest); })
        .def_property_readonly("highest", [](const RecordSummary& s) { return extreme(s.highest); })
        .def(py::pickle(&summaryState, &summaryFromState));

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
