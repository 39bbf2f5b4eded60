// The reading session (records/reading_session.hpp), which reads with
// worker threads, against one pass over the same text.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <istream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "records/line_records.hpp"
#include "records/reading_session.hpp"
#include "records/record_reader.hpp"
#include "support/reader_comparison.hpp"

namespace brelvan_test {

using namespace brelvan;

// What a reading gave, from its first record to where it stopped.
struct Outcome {
    std::vector<HydroData> records;
    std::vector<std::uint64_t> lines;
    RecordsEnd end = RecordsEnd::notYet;
    std::uint64_t stopOffset = 0;
    std::optional<LineProblem> problem;
    std::size_t fromWorkers = 0;  // of the records, how many the worker threads read
};

// One pass from where scanner stands, as the package's reader reads.
inline void readOnePass(TextScanner& scanner, LineState& lines, Layout layout, Outcome& outcome) {
    ReadProgress progress;
    if (layout == Layout::lines) {
        readLineRecords(scanner, progress, lines, std::numeric_limits<std::size_t>::max(),
                        [&outcome](const HydroData& record, std::uint64_t line) {
                            outcome.records.push_back(record);
                            outcome.lines.push_back(line);
                        });
    } else {
        readRecords(scanner, progress, std::numeric_limits<std::size_t>::max(),
                    [&outcome](const HydroData& record) { outcome.records.push_back(record); });
    }
    outcome.end = progress.end;
    outcome.stopOffset = progress.stopOffset;
    outcome.problem = lines.problem;
}

// A text as a source that fails with a read error after failAt bytes (or
// never, when it is shorter), and gives nothing more after it.
struct FailingText {
    const std::string& text;
    std::size_t failAt;
    std::size_t given = 0;
};

inline std::size_t readFailingText(void* context, char* buffer, std::size_t size, bool& failed) {
    auto& from = *static_cast<FailingText*>(context);
    const std::size_t end = std::min(from.text.size(), from.failAt);
    const std::size_t got = std::min(size, end - std::min(end, from.given));
    std::memcpy(buffer, from.text.data() + from.given, got);
    from.given += got;
    failed = got < size && from.given == from.failAt;
    return got;
}

inline Outcome onePass(const std::string& text, Layout layout, std::size_t failAt = SIZE_MAX,
                       std::size_t blockSize = kDefaultBlockSize) {
    FailingText from{text, failAt};
    TextScanner scanner = makeScanner(ByteSource{readFailingText, &from}, blockSize);
    LineState lines;
    Outcome outcome;
    readOnePass(scanner, lines, layout, outcome);
    return outcome;
}

// The same text read at offsets, as a file by name is: a read that
// reaches past failAt fails there.
inline std::size_t readFailingTextAt(void* context, std::uint64_t offset, char* buffer, std::size_t size,
                                     bool& failed) {
    const auto& from = *static_cast<const FailingText*>(context);
    const std::size_t end = std::min(from.text.size(), from.failAt);
    const std::size_t got = offset < end ? std::min<std::size_t>(size, end - offset) : 0;
    if (got > 0) {
        std::memcpy(buffer, from.text.data() + offset, got);
    }
    failed = got < size && from.failAt <= from.text.size();
    return got;
}

// How the workers' chunks are made: cut in order by the calling thread
// from what it reads, or read by each worker at its own offsets.
enum class Cut { inOrder, atOffsets };

// The records of a reading session, with their lines.
struct OutcomeSink {
    Outcome& outcome;
    void record(const HydroData& data) {
        outcome.records.push_back(data);
    }
    void recordOnLine(const HydroData& data, std::uint64_t line) {
        outcome.records.push_back(data);
        outcome.lines.push_back(line);
    }
    void span(const RecordChunk& chunk, std::size_t from, std::size_t to, std::uint64_t lineBase) {
        for (std::size_t i = from; i < to; ++i) {
            outcome.records.push_back(chunk.records[i]);
            if (chunk.layout == Layout::lines) {
                outcome.lines.push_back(lineBase + chunk.lines[i]);
            }
        }
    }
};

// How a reading of the session is set up beyond its text and layout.
struct SessionSetup {
    unsigned threads = 2;
    std::size_t chunkBytes = 64;
    std::size_t failAt = SIZE_MAX;
    Cut cut = Cut::inOrder;
    std::size_t sizeAtStart = SIZE_MAX;  // read at offsets: the size the file had when reading began
    std::size_t longLineBytes = 256;     // small, but more than a line of the texts here
    std::size_t recordsPerRead = 3;      // small, so that chunks are also delivered in parts
};

inline ReadingOptions optionsOf(Layout layout, const SessionSetup& setup) {
    ReadingOptions options;
    options.layout = layout;
    options.threads = setup.threads;
    options.chunkBytes = setup.chunkBytes;
    options.leastParallelBytes = 0;
    options.longLineBytes = setup.longLineBytes;
    return options;
}

// The end of a session as one pass names it.
inline RecordsEnd asRecordsEnd(SessionEnd end) {
    switch (end) {
        case SessionEnd::endOfContent:
            return RecordsEnd::endOfContent;
        case SessionEnd::malformedRecord:
        case SessionEnd::badLine:
            return RecordsEnd::malformed;
        case SessionEnd::reading:
            return RecordsEnd::notYet;
        default:
            return RecordsEnd::readError;
    }
}

// The text read by the reading session the package reads with: its
// workers for as long as their chunks are whole, one pass from the first
// that is not, the workers again further on. session, when given, is the
// session after the reading, for what else it can tell.
inline Outcome inSession(const std::string& text, Layout layout, const SessionSetup& setup,
                         ReadingSession* kept = nullptr) {
    FailingText failing{text, setup.failAt};
    ReadingSession own;
    ReadingSession& session = kept != nullptr ? *kept : own;
    std::optional<std::uint64_t> size;
    if (setup.cut == Cut::atOffsets) {
        size = std::min(text.size(), setup.sizeAtStart);
        session.bytes.offsets = OffsetSource{readFailingTextAt, &failing, *size};
    }
    openSessionSource(session, ByteSource{readFailingText, &failing}, optionsOf(layout, setup), size, true);
    Outcome outcome;
    OutcomeSink sink{outcome};
    while (session.end == SessionEnd::reading) {
        readSession(session, setup.recordsPerRead, sink);
    }
    outcome.end = asRecordsEnd(session.end);
    outcome.stopOffset = session.progress.stopOffset;
    outcome.problem = session.lines.problem;
    outcome.fromWorkers = session.workerRecords;
    return outcome;
}

inline Outcome inParallel(const std::string& text, Layout layout, unsigned threads, std::size_t chunkBytes,
                          std::size_t failAt = SIZE_MAX, Cut cut = Cut::inOrder,
                          std::size_t sizeAtStart = SIZE_MAX) {
    SessionSetup setup;
    setup.threads = threads;
    setup.chunkBytes = chunkBytes;
    setup.failAt = failAt;
    setup.cut = cut;
    setup.sizeAtStart = sizeAtStart;
    return inSession(text, layout, setup);
}

// How one reading differs from another; "" when it gives the same records
// (to the bit), lines, end, stop and problem.
inline std::string outcomeDifference(const Outcome& expected, const Outcome& got) {
    if (expected.records.size() != got.records.size()) {
        return std::to_string(got.records.size()) + " records, not " +
               std::to_string(expected.records.size());
    }
    for (std::size_t i = 0; i < expected.records.size(); ++i) {
        if (!sameRecord(expected.records[i], got.records[i])) {
            return "record " + std::to_string(i) + " differs";
        }
    }
    if (expected.lines != got.lines) {
        return "the records' lines differ";
    }
    if (expected.end != got.end ||
        (expected.end != RecordsEnd::endOfContent && expected.stopOffset != got.stopOffset)) {
        return "reading stopped elsewhere or for another reason";
    }
    if (expected.problem.has_value() != got.problem.has_value() ||
        (expected.problem &&
         (expected.problem->line != got.problem->line || expected.problem->column != got.problem->column ||
          expected.problem->message != got.problem->message))) {
        return "the problem differs";
    }
    return "";
}

// How a reading with worker threads differs from one pass. With failAt,
// the source fails with a read error after that many bytes.
inline std::string parallelDifference(const std::string& text, Layout layout, unsigned threads,
                                      std::size_t chunkBytes, std::size_t failAt = SIZE_MAX,
                                      Cut cut = Cut::inOrder) {
    return outcomeDifference(onePass(text, layout, failAt),
                             inParallel(text, layout, threads, chunkBytes, failAt, cut));
}

// How one pass in blocks of blockSize differs from one in the usual blocks.
inline std::string blockDifference(const std::string& text, Layout layout, std::size_t blockSize,
                                   std::size_t failAt = SIZE_MAX) {
    return outcomeDifference(onePass(text, layout, failAt), onePass(text, layout, failAt, blockSize));
}

}  // namespace brelvan_test
