// Reading with worker threads (records/parallel_records.hpp) against one
// pass over the same text: the worker threads for as long as their chunks
// are whole, then one pass from the first that is not, as the package's
// reader goes on.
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

#include "records/parallel_records.hpp"
#include "records/record_reader.hpp"
#include "records/strict_records.hpp"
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
inline void readOnePass(TextScanner& scanner, LineState& lines, bool byLines, Outcome& outcome) {
    ReadProgress progress;
    if (byLines) {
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

inline Outcome onePass(const std::string& text, bool byLines, std::size_t failAt = SIZE_MAX,
                       std::size_t blockSize = kDefaultBlockSize) {
    FailingText from{text, failAt};
    TextScanner scanner = makeScanner(ByteSource{readFailingText, &from}, blockSize);
    LineState lines;
    Outcome outcome;
    readOnePass(scanner, lines, byLines, outcome);
    return outcome;
}

// The bytes handed back, then the rest of the source.
struct HandedBack {
    std::vector<char> bytes;
    std::size_t next = 0;
    ByteSource rest;
};

inline std::size_t readHandedBack(void* context, char* buffer, std::size_t size, bool& failed) {
    auto& from = *static_cast<HandedBack*>(context);
    const std::size_t held = std::min(size, from.bytes.size() - from.next);
    if (held > 0) {  // an empty vector's data() may be null, which memcpy may not be given
        std::memcpy(buffer, from.bytes.data() + from.next, held);
    }
    from.next += held;
    failed = false;
    return held + (held < size ? from.rest.read(from.rest.context, buffer + held, size - held, failed) : 0);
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
    failed = got < size && from.failAt < from.text.size();
    return got;
}

// How the workers' chunks are made: cut in order by the calling thread
// from what it reads, or read by each worker at its own offsets.
enum class Cut { inOrder, atOffsets };

// Worker threads for as long as their chunks are whole, then one pass from
// the first chunk that is not, as the package's reader goes on.
inline Outcome inParallel(const std::string& text, bool byLines, unsigned threads, std::size_t chunkBytes,
                          std::size_t failAt = SIZE_MAX, Cut cut = Cut::inOrder,
                          std::size_t sizeAtStart = SIZE_MAX) {
    FailingText failing{text, failAt};
    const ByteSource source{readFailingText, &failing};
    ParallelRecords reading;
    reading.cutter.source = source;
    reading.cutter.chunkBytes = chunkBytes;
    if (cut == Cut::atOffsets) {
        // As the package's reader does, the whole lines of what one pass
        // had read (here the first third, or less before a read error)
        // are cut first.
        const std::string read = text.substr(0, std::min(text.size() / 3, failAt));
        const std::size_t lines = read.rfind('\n') + 1;  // 0 when there is no '\n'
        readAtOffsets(reading, OffsetSource{readFailingTextAt, &failing, std::min(text.size(), sizeAtStart)},
                      0, std::vector<char>(read.begin(), read.begin() + static_cast<std::ptrdiff_t>(lines)));
    }
    reading.byLines = byLines;
    reading.maxInFlight = 2 * std::size_t{threads};
    if (startWorkers(reading.pool, threads) == 0) {
        Outcome none;
        none.end = RecordsEnd::readError;  // no thread could start: told apart from one pass
        return none;
    }
    Outcome outcome;
    auto deliver = [&outcome](const RecordChunk& chunk, std::size_t from, std::size_t to,
                              std::uint64_t lineBase) {
        for (std::size_t i = from; i < to; ++i) {
            outcome.records.push_back(chunk.records[i]);
            if (chunk.byLines) {
                outcome.lines.push_back(lineBase + chunk.lines[i]);
            }
        }
    };
    auto never = [] { return false; };
    std::size_t delivered = 0;
    // Small requests, so that chunks are also delivered in parts.
    ParallelEnd end = ParallelEnd::maxRecords;
    while (end == ParallelEnd::maxRecords) {
        end = readParallelRecords(reading, 3, deliver, never, delivered);
    }
    outcome.fromWorkers = outcome.records.size();
    if (end == ParallelEnd::endOfSource) {
        outcome.end = RecordsEnd::endOfContent;
        return outcome;
    }
    const std::uint64_t at = firstUndelivered(reading);
    if (cut == Cut::atOffsets) {
        failing.given = at;  // read again from there, as the file is
    }
    HandedBack handedBack{handBackBytes(reading), 0, source};
    TextScanner scanner = makeScanner(ByteSource{readHandedBack, &handedBack});
    scanner.bytesBefore = at;
    LineState lines;
    lines.line = reading.line;
    lines.lineStart = at;
    readOnePass(scanner, lines, byLines, outcome);
    return outcome;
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
inline std::string parallelDifference(const std::string& text, bool byLines, unsigned threads,
                                      std::size_t chunkBytes, std::size_t failAt = SIZE_MAX,
                                      Cut cut = Cut::inOrder) {
    return outcomeDifference(onePass(text, byLines, failAt),
                             inParallel(text, byLines, threads, chunkBytes, failAt, cut));
}

// How one pass in blocks of blockSize differs from one in the usual blocks.
inline std::string blockDifference(const std::string& text, bool byLines, std::size_t blockSize,
                                   std::size_t failAt = SIZE_MAX) {
    return outcomeDifference(onePass(text, byLines, failAt), onePass(text, byLines, failAt, blockSize));
}

}  // namespace brelvan_test
