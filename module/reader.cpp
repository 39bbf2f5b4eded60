#include "reader.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "hydro/power_formula.hpp"
#include "hydro/power_sum.hpp"
#include "python_stream.hpp"
#include "record_block.hpp"
#include "records/reading_place.hpp"

namespace brelvan_native {

namespace {

[[noreturn]] void raiseClosed() {
    throw py::value_error("I/O operation on closed reader");
}

// Raises what ended the reading in Python's terms: ValueError when it was
// closed; what the stream or a signal handler raised while the GIL was
// released, a signal's at once, the stream's once reading has come to it.
// The workers' read-ahead meets a stream's error long before the records
// in front of it are delivered, which they still are; reading that stops
// before it (a problem in a line) leaves it to finish().
void raisePythonError(Reader& reader, bool evenIfNotReached = false) {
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
auto snapshot(Reader& reader, Get get) {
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
std::pair<py::array, py::array_t<std::uint64_t>> readChunk(Reader& reader, std::size_t maxRecords) {
    RecordBlock block;
    std::vector<std::uint64_t> lines;
    {
        py::gil_scoped_release released;
        const std::lock_guard<std::mutex> lock(reader.busy);
        brelvan::ReadingSession& session = reader.session;
        const std::uint64_t position = brelvan::sessionPosition(session);
        if (session.bytes.size && *session.bytes.size >= position) {
            reserve(block, std::min(maxRecords, recordsAtMost(*session.bytes.size - position)));
        }
        if (KeepLines) {
            lines.reserve(std::min<std::size_t>(maxRecords, std::size_t{1} << 20));
        }
        BlockSink<KeepLines> sink{block, lines, maxRecords};
        brelvan::readSession(session, maxRecords, sink, brelvan::ReadWants{KeepLines, nullptr});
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

// Where the records of a read of powers go: the tag and the power of each,
// in file order, and with KeepLines the line of each (by lines); the
// workers work out each record's power (workOutPowers).
template <bool KeepLines>
struct PowerSink {
    std::vector<int>& tags;
    std::vector<double>& powers;
    std::vector<std::uint64_t>& lines;

    BRELVAN_ALWAYS_INLINE void record(const HydroData& data) {
        tags.push_back(data.tag);
        powers.push_back(brelvan::recordPower(data));
    }
    BRELVAN_ALWAYS_INLINE void recordOnLine(const HydroData& data, std::uint64_t line) {
        record(data);
        if constexpr (KeepLines) {
            lines.push_back(line);
        }
    }
    void span(const brelvan::RecordChunk& chunk, std::size_t from, std::size_t to, std::uint64_t lineBase) {
        for (std::size_t i = from; i < to; ++i) {
            tags.push_back(chunk.records[i].tag);
        }
        powers.insert(powers.end(), chunk.values.begin() + static_cast<std::ptrdiff_t>(from),
                      chunk.values.begin() + static_cast<std::ptrdiff_t>(to));
        if (KeepLines && chunk.layout == brelvan::Layout::lines) {
            for (std::size_t i = from; i < to; ++i) {
                lines.push_back(lineBase + chunk.lines[i]);
            }
        }
    }
};

// What a read of powers gives: the tag and power of each record and, when
// asked for, the line of each.
struct PowerColumns {
    std::vector<int> tags;
    std::vector<double> powers;
    std::vector<std::uint64_t> lines;
};

// Up to maxRecords further records as their tags and powers and, when
// KeepLines, the line of each (by lines; none as a stream).
template <bool KeepLines>
PowerColumns readPowersOf(Reader& reader, std::size_t maxRecords) {
    PowerColumns read;
    {
        py::gil_scoped_release released;
        const std::lock_guard<std::mutex> lock(reader.busy);
        const std::size_t expected = std::min<std::size_t>(maxRecords, std::size_t{1} << 20);
        read.tags.reserve(expected);
        read.powers.reserve(expected);
        if (KeepLines) {
            read.lines.reserve(expected);
        }
        PowerSink<KeepLines> sink{read.tags, read.powers, read.lines};
        brelvan::readSession(reader.session, maxRecords, sink,
                             brelvan::ReadWants{KeepLines, brelvan::workOutPowers});
        giveBackRoom(read.tags);
        giveBackRoom(read.powers);
        giveBackRoom(read.lines);
    }
    raisePythonError(reader);
    return read;
}

py::tuple problemTuple(const brelvan::LineProblem& problem) {
    return py::make_tuple(problem.line, problem.column, problem.message);
}

}  // namespace

int openPath(Reader& reader, const std::string& path, const brelvan::ReadingOptions& options) {
    reader.session.interrupt = brelvan::Interrupt{interruptAsked, &reader};
    py::gil_scoped_release released;
    const std::lock_guard<std::mutex> lock(reader.busy);
    return brelvan::openSessionFile(reader.session, path, options, brelvan::NameEncoding::utf8);
}

void openStream(Reader& reader, py::object stream, const brelvan::ReadingOptions& options,
                std::uint64_t sizeHint, bool wholeFile) {
    reader.stream = std::move(stream);
    reader.session.interrupt = brelvan::Interrupt{interruptAsked, &reader};
    brelvan::openSessionSource(reader.session, brelvan::ByteSource{readPythonStream, &reader}, options,
                               sizeHint != 0 ? std::optional<std::uint64_t>(sizeHint) : std::nullopt,
                               wholeFile);
}

void requestClose(Reader& reader) {
    brelvan::requestClose(reader.session);
}

void closeReader(Reader& reader) {
    brelvan::requestClose(reader.session);
    if (reader.forked) {
        return;  // what the session holds is let go of with the process
    }
    snapshot(reader, [](brelvan::ReadingSession& session) {
        brelvan::closeSession(session);
        return 0;
    });
}

void forgetThreads(Reader& reader) {
    reader.forked = true;
    brelvan::forgetThreads(reader.session);
}

void raiseSourceError(Reader& reader) {
    raisePythonError(reader, true);
}

py::array readRecords(Reader& reader, std::size_t maxRecords) {
    return readChunk<false>(reader, maxRecords).first;
}

std::pair<py::array, py::array_t<std::uint64_t>> readRecordsWithLines(Reader& reader,
                                                                      std::size_t maxRecords) {
    return readChunk<true>(reader, maxRecords);
}

void summarizeRecords(Reader& reader, brelvan::RecordSummary& into, std::size_t maxRecords) {
    {
        py::gil_scoped_release released;
        const std::lock_guard<std::mutex> lock(reader.busy);
        SummarySink sink{into};
        brelvan::readSession(reader.session, maxRecords, sink,
                             brelvan::ReadWants{false, brelvan::workOutPowers});
    }
    raisePythonError(reader);
}

std::pair<py::array_t<int>, py::array_t<double>> readPowers(Reader& reader, std::size_t maxRecords) {
    PowerColumns read = readPowersOf<false>(reader, maxRecords);
    return {ownedArray(std::move(read.tags)), ownedArray(std::move(read.powers))};
}

PowersRead readPowersWithLines(Reader& reader, std::size_t maxRecords) {
    PowerColumns read = readPowersOf<true>(reader, maxRecords);
    return {ownedArray(std::move(read.tags)), ownedArray(std::move(read.powers)),
            ownedArray(std::move(read.lines))};
}

void skipRestOfLine(Reader& reader) {
    snapshot(reader, [](brelvan::ReadingSession& session) {
        brelvan::skipBadLineAndGoOn(session);
        return 0;
    });
    raisePythonError(reader);
}

brelvan::SessionEnd readerEnd(Reader& reader) {
    return snapshot(reader, [](const brelvan::ReadingSession& s) { return s.end; });
}

bool ended(brelvan::SessionEnd end) {
    return end != brelvan::SessionEnd::reading;
}

py::object problem(Reader& reader) {
    const auto found = snapshot(reader, [](const brelvan::ReadingSession& s) { return s.lines.problem; });
    return found ? py::object(problemTuple(*found)) : py::none();
}

py::tuple skippedLines(Reader& reader) {
    const brelvan::SkippedLines skipped =
        snapshot(reader, [](const brelvan::ReadingSession& s) { return s.skipped; });
    py::list first;
    for (const brelvan::LineProblem& line : skipped.first) {
        first.append(problemTuple(line));
    }
    return py::make_tuple(skipped.count, first);
}

std::pair<std::uint64_t, std::uint64_t> stopPlace(Reader& reader) {
    return snapshot(reader, brelvan::stopPlace);
}

std::uint64_t recordsRead(Reader& reader) {
    return snapshot(reader, [](const brelvan::ReadingSession& s) { return s.recordsRead; });
}

std::uint64_t workerRecords(Reader& reader) {
    return snapshot(reader, [](const brelvan::ReadingSession& s) { return s.workerRecords; });
}

std::uint64_t bufferPeak(Reader& reader) {
    return snapshot(reader, [](const brelvan::ReadingSession& s) { return s.bufferPeak; });
}

std::uint64_t stopOffset(Reader& reader) {
    return snapshot(reader, [](const brelvan::ReadingSession& s) { return s.progress.stopOffset; });
}

std::uint64_t nextLine(Reader& reader) {
    return snapshot(reader, [](const brelvan::ReadingSession& s) { return s.lines.line; });
}

std::uint64_t firstOffset(Reader& reader) {
    return snapshot(reader, [](const brelvan::ReadingSession& s) { return s.options.firstOffset; });
}

py::bytes stopText(Reader& reader) {
    return py::bytes(snapshot(reader, [](const brelvan::ReadingSession& s) { return brelvan::stopText(s); }));
}

std::uint64_t position(Reader& reader) {
    return snapshot(reader, [](const brelvan::ReadingSession& s) { return brelvan::sessionPosition(s); });
}

}  // namespace brelvan_native
