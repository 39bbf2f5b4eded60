// Reading with worker threads against one pass, over generated inputs and
// chosen ones, by lines and as a stream: for any number of threads and any
// chunk size, the records, their lines and where and why reading stopped
// are those of one pass. Chunks of a byte or a few put seams in tokens, in
// records, in runs of whitespace and at line starts within records.
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/parallel_records.hpp"
#include "records/record_reader.hpp"
#include "records/strict_records.hpp"
#include "support/input_generator.hpp"
#include "support/reader_comparison.hpp"

namespace {

using namespace brelvan;

// What a reading gave, from its first record to where it stopped.
struct Outcome {
    std::vector<HydroData> records;
    std::vector<std::uint64_t> lines;
    RecordsEnd end = RecordsEnd::notYet;
    std::uint64_t stopOffset = 0;
    std::optional<LineProblem> problem;
};

// One pass from where scanner stands, as the package's reader reads.
void readOnePass(TextScanner& scanner, LineState& lines, bool byLines, Outcome& outcome) {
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

Outcome onePass(const std::string& text, bool byLines) {
    std::istringstream in(text);
    TextScanner scanner = makeScanner(in);
    LineState lines;
    Outcome outcome;
    readOnePass(scanner, lines, byLines, outcome);
    return outcome;
}

// The bytes handed back, then the rest of the source.
struct HandedBack {
    std::vector<char> bytes;
    std::size_t next = 0;
    std::istream* rest;
};

std::size_t readHandedBack(void* context, char* buffer, std::size_t size, bool& failed) {
    auto& from = *static_cast<HandedBack*>(context);
    const std::size_t held = std::min(size, from.bytes.size() - from.next);
    std::memcpy(buffer, from.bytes.data() + from.next, held);
    from.next += held;
    from.rest->read(buffer + held, static_cast<std::streamsize>(size - held));
    failed = false;
    return held + static_cast<std::size_t>(from.rest->gcount());
}

// Worker threads for as long as their chunks are whole, then one pass from
// the first chunk that is not, as the package's reader goes on.
Outcome inParallel(const std::string& text, bool byLines, unsigned threads, std::size_t chunkBytes) {
    std::istringstream in(text);
    ParallelRecords reading;
    reading.cutter.source = sourceOf(in);
    reading.cutter.chunkBytes = chunkBytes;
    reading.byLines = byLines;
    reading.maxInFlight = 2 * std::size_t{threads};
    EXPECT_EQ(threads, startWorkers(reading.pool, threads));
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
    if (end == ParallelEnd::endOfSource) {
        outcome.end = RecordsEnd::endOfContent;
        return outcome;
    }
    EXPECT_EQ(ParallelEnd::handBack, end);
    const std::uint64_t at = firstUndelivered(reading);
    HandedBack handedBack{handBackBytes(reading), 0, &in};
    TextScanner scanner = makeScanner(ByteSource{readHandedBack, &handedBack});
    scanner.bytesBefore = at;
    LineState lines;
    lines.line = reading.line;
    lines.lineStart = at;
    readOnePass(scanner, lines, byLines, outcome);
    return outcome;
}

void expectSame(const Outcome& expected, const Outcome& got, const std::string& what) {
    ASSERT_EQ(expected.records.size(), got.records.size()) << what;
    for (std::size_t i = 0; i < expected.records.size(); ++i) {
        ASSERT_TRUE(brelvan_test::sameRecord(expected.records[i], got.records[i]))
            << what << ", record " << i;
    }
    EXPECT_EQ(expected.lines, got.lines) << what;
    EXPECT_EQ(expected.end, got.end) << what;
    if (expected.end == RecordsEnd::malformed) {
        EXPECT_EQ(expected.stopOffset, got.stopOffset) << what;
    }
    ASSERT_EQ(expected.problem.has_value(), got.problem.has_value()) << what;
    if (expected.problem) {
        EXPECT_EQ(expected.problem->line, got.problem->line) << what;
        EXPECT_EQ(expected.problem->column, got.problem->column) << what;
        EXPECT_EQ(expected.problem->message, got.problem->message) << what;
    }
}

const unsigned kThreads[] = {1, 2, 3, 7};
const std::size_t kChunkBytes[] = {1, 7, 64, 1000};

TEST(ParallelRecords, ChosenInputsReadAsOnePassDoes) {
    const std::string record = "997.357 9.81 2.45 24.75 0.5 89.3 96.4 98.7 ";
    const std::string texts[] = {
        // One record a line, blank lines and runs of whitespace, no last newline.
        record + "1\n" + record + "2\n\n \t\n" + record + "3\r\n" + record + "4",
        // Records over several lines, and two on a line.
        "1 2 3 4\n5 6 7 8\n9\n1 2 3 4 5 6 7 8 9 1 2 3 4 5 6 7 8 9\n" + record + "5\n",
        // A bad line late: too few values, then a word, then more records.
        record + "1\n" + record + "2\n" + record + "3\n1 2 3 4 5 6 7 8\n" + record + "5\nx\n" + record +
            "6\n",
        // A malformed record late in the stream, and a tag written as a real.
        record + "1\n" + record + "2\n" + record + "3.5\n" + record + "4\n",
        // Nothing but whitespace, and nothing at all.
        "\n\n  \n",
        "",
    };
    for (const std::string& text : texts) {
        for (const bool byLines : {true, false}) {
            const Outcome expected = onePass(text, byLines);
            for (const unsigned threads : kThreads) {
                for (const std::size_t chunkBytes : kChunkBytes) {
                    expectSame(expected, inParallel(text, byLines, threads, chunkBytes),
                               (byLines ? "by lines, " : "as a stream, ") + std::to_string(threads) +
                                   " threads, chunks of " + std::to_string(chunkBytes) + ": " + text);
                }
            }
        }
    }
}

TEST(ParallelRecords, GeneratedInputsReadAsOnePassDoes) {
    brelvan_test::InputGenerator generator(11);
    for (int i = 0; i < 300; ++i) {
        const std::string text = generator.text();
        const unsigned threads = kThreads[i % 4];
        const std::size_t chunkBytes = kChunkBytes[(i / 4) % 4];
        for (const bool byLines : {true, false}) {
            expectSame(onePass(text, byLines), inParallel(text, byLines, threads, chunkBytes),
                       "case " + std::to_string(i) + (byLines ? " by lines, " : " as a stream, ") +
                           std::to_string(threads) + " threads, chunks of " + std::to_string(chunkBytes));
        }
    }
}

}  // namespace
