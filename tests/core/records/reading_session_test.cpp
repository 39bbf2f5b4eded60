// The reading session with worker threads against one pass, over generated
// inputs and chosen ones, by lines and as a stream: for any number of
// threads, any chunk size and a small long-line bound, the records, their
// lines and where and why reading stopped are those of one pass. Chunks of a byte or a few put seams in
// tokens, in records, in runs of whitespace and at line starts within records.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/input_generator.hpp"
#include "support/session_comparison.hpp"
#include "support/test_support.hpp"

namespace {

using brelvan::Layout;
using brelvan::RecordsEnd;
using brelvan_test::Cut;
using brelvan_test::parallelDifference;

const Cut kCuts[] = {Cut::inOrder, Cut::atOffsets};

const char* nameOf(Cut cut) {
    return cut == Cut::atOffsets ? ", read at offsets" : ", cut in order";
}

const unsigned kThreads[] = {1, 2, 3, 7};
const std::size_t kChunkBytes[] = {1, 7, 64, 1000};

TEST(ReadingSession, ChosenInputsReadAsOnePassDoes) {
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
        for (const Layout layout : {Layout::lines, Layout::stream}) {
            for (const unsigned threads : kThreads) {
                for (const std::size_t chunkBytes : kChunkBytes) {
                    for (const Cut cut : kCuts) {
                        EXPECT_EQ("", parallelDifference(text, layout, threads, chunkBytes, SIZE_MAX, cut))
                            << (layout == Layout::lines ? "by lines, " : "as a stream, ") << threads
                            << " threads, chunks of " << chunkBytes << nameOf(cut) << ": " << text;
                    }
                }
            }
        }
    }
}

// The workers read every chunk that holds whole lines, either way; read at
// offsets, a last line with no '\n' is left to one pass, since the file
// may have grown past the end it had.
TEST(ReadingSession, WorkersReadTheWholeLines) {
    std::string text;
    for (int i = 0; i < 40; ++i) {
        text += "997.357 9.81 2.45 24.75 0.5 89.3 96.4 98.7 " + std::to_string(i) + "\n";
    }
    for (const Layout layout : {Layout::lines, Layout::stream}) {
        for (const Cut cut : kCuts) {
            for (const std::size_t chunkBytes : {std::size_t{1}, std::size_t{100}, std::size_t{5000}}) {
                const std::string how = std::string(layout == Layout::lines ? "by lines" : "as a stream") +
                                        nameOf(cut) + ", chunks of " + std::to_string(chunkBytes);
                brelvan_test::SessionSetup setup;
                setup.chunkBytes = chunkBytes;
                setup.cut = cut;
                setup.longLineBytes = 10000;
                EXPECT_EQ(40u, brelvan_test::inSession(text, layout, setup).fromWorkers) << how;
                const brelvan_test::Outcome unended =
                    brelvan_test::inSession(text + "1 2 3 4 5 6 7 8 9", layout, setup);
                EXPECT_EQ(41u, unended.records.size()) << how;
                // Read at offsets, the chunk with the last line goes to one pass.
                EXPECT_EQ(cut == Cut::inOrder  ? 41u
                          : chunkBytes == 5000 ? 0u
                                               : 40u,
                          unended.fromWorkers)
                    << how;
            }
        }
    }
}

// A file that grew after its size was taken: what lies past that size,
// and a last line cut by it, are read by one pass, as they would have been.
TEST(ReadingSession, AFileThatGrewIsReadToItsNewEnd) {
    brelvan_test::InputGenerator generator(5);
    for (int i = 0; i < 40; ++i) {
        const std::string text = generator.text();
        const Layout layout = i % 2 == 0 ? Layout::lines : Layout::stream;
        const brelvan_test::Outcome expected = brelvan_test::onePass(text, layout);
        const std::size_t sizeAtStart = text.size() * static_cast<std::size_t>(1 + i % 7) / 8;
        const brelvan_test::Outcome got = brelvan_test::inParallel(
            text, layout, 2, static_cast<std::size_t>(1 + i % 64), SIZE_MAX, Cut::atOffsets, sizeAtStart);
        EXPECT_EQ("", brelvan_test::outcomeDifference(expected, got))
            << "case " << i << ", the size taken at " << sizeAtStart << " of " << text.size();
    }
}

// Every other input also fails with a read error, somewhere past its first
// quarter; one pass then reads as much in blocks of 7 bytes as of 1 MiB.
TEST(ReadingSession, GeneratedInputsReadAsOnePassDoes) {
    brelvan_test::InputGenerator generator(11);
    for (int i = 0; i < 300; ++i) {
        const std::string text = generator.text();
        const unsigned threads = kThreads[i % 4];
        const std::size_t chunkBytes = kChunkBytes[(i / 4) % 4];
        const std::size_t failAt =
            i % 2 == 0 ? SIZE_MAX : text.size() * static_cast<std::size_t>(2 + i % 5) / 8;
        for (const Layout layout : {Layout::lines, Layout::stream}) {
            const std::string where = "case " + std::to_string(i) +
                                      (layout == Layout::lines ? " by lines" : " as a stream") +
                                      ", read error at " + std::to_string(failAt);
            for (const Cut cut : kCuts) {
                EXPECT_EQ("", parallelDifference(text, layout, threads, chunkBytes, failAt, cut))
                    << where << ", " << threads << " threads, chunks of " << chunkBytes << nameOf(cut);
            }
            EXPECT_EQ("", brelvan_test::blockDifference(text, layout, 7, failAt)) << where << ", blocks of 7";
        }
    }
}

}  // namespace

// A read error late in the source, wherever it falls (in a token, between
// tokens, at a line start): every record that reading took whole before it
// and nothing else, the same end at the same place, whether one pass reads
// the source in blocks of 7 bytes or of 1 MiB, and whatever the threads
// and chunks.
TEST(ReadingSession, AReadErrorLateInTheSourceEndsReadingAsInOnePass) {
    std::string text;
    for (int i = 0; i < 40; ++i) {
        text += "997.357 9.81 2.45 24.75 0.5 89.3 96.4 98.7 " + std::to_string(i) + "\n";
    }
    text += "1 2 3 4 5 6 7 8\n9 1 2 3 4 5 6 7 8 9 x\n";  // across lines, then two on a line
    const brelvan_test::Outcome all = brelvan_test::onePass(text, Layout::stream);
    for (const Layout layout : {Layout::lines, Layout::stream}) {
        for (std::size_t failAt = text.size() / 2; failAt < text.size(); failAt += 3) {
            const brelvan_test::Outcome onePass = brelvan_test::onePass(text, layout, failAt);
            const std::string where = "a read error at " + std::to_string(failAt) +
                                      (layout == Layout::lines ? ", by lines" : ", as a stream");
            // What the bytes before the error decide: by lines, their whole
            // lines; as a stream, their tokens up to the last delimiter, and
            // that 'x' is no number, seen at its first byte.
            const std::string before = text.substr(0, failAt);
            const brelvan_test::Outcome decided =
                brelvan_test::onePass(layout == Layout::lines ? before.substr(0, before.rfind('\n') + 1)
                                                              : before.substr(0, before.find_last_of(" \n")),
                                      layout);
            const RecordsEnd end =
                layout == Layout::lines
                    ? (decided.end == RecordsEnd::endOfContent ? RecordsEnd::readError : decided.end)
                    : (failAt > text.find('x') ? RecordsEnd::malformed : RecordsEnd::readError);
            ASSERT_EQ(end, onePass.end) << where;
            ASSERT_EQ(decided.records.size(), onePass.records.size()) << where;
            for (std::size_t i = 0; i < onePass.records.size(); ++i) {
                ASSERT_TRUE(brelvan_test::sameRecord(all.records[i], onePass.records[i])) << where;
            }
            for (const std::size_t blockSize : {std::size_t{7}, std::size_t{64}}) {
                const brelvan_test::Outcome inBlocks = brelvan_test::onePass(text, layout, failAt, blockSize);
                const std::string blocks = where + ", blocks of " + std::to_string(blockSize);
                EXPECT_EQ(onePass.end, inBlocks.end) << blocks;
                EXPECT_EQ(onePass.records.size(), inBlocks.records.size()) << blocks;
                EXPECT_EQ(onePass.stopOffset, inBlocks.stopOffset) << blocks;
            }
            for (const unsigned threads : {2u, 3u}) {
                for (const std::size_t chunkBytes : {std::size_t{7}, std::size_t{64}, std::size_t{1000}}) {
                    for (const Cut cut : kCuts) {
                        EXPECT_EQ("", parallelDifference(text, layout, threads, chunkBytes, failAt, cut))
                            << where << ", " << threads << " threads, chunks of " << chunkBytes
                            << nameOf(cut);
                    }
                }
            }
        }
    }
}

namespace {

// Lines far longer than the bound, in both layouts and both cuts: the
// session reads as one pass does, the workers take over again after the
// long lines, and its buffers stay within bufferBound, far below what
// chunks that each read on to the end of such a line would hold.
TEST(ReadingSession, LongLinesStayWithinTheBound) {
    std::string records;
    for (int i = 0; i < 2000; ++i) {
        records += "997.357 9.81 2.45 24.75 0.5 89.3 96.4 98.7 " + std::to_string(i) + "\n";
    }
    const std::string spaces(std::size_t{3} << 20, ' ');
    const std::string text = records + spaces + records + spaces + "\n" + records;
    for (const Layout layout : {Layout::lines, Layout::stream}) {
        for (const Cut cut : kCuts) {
            brelvan_test::SessionSetup setup;
            setup.chunkBytes = 4096;
            setup.longLineBytes = 16384;
            setup.cut = cut;
            setup.recordsPerRead = 1000;
            brelvan::ReadingSession session;
            const brelvan_test::Outcome got = brelvan_test::inSession(text, layout, setup, &session);
            const std::string how =
                std::string(layout == Layout::lines ? "by lines" : "as a stream") + nameOf(cut);
            EXPECT_EQ("", brelvan_test::outcomeDifference(brelvan_test::onePass(text, layout), got)) << how;
            EXPECT_GT(got.fromWorkers, 2000u) << how;
            EXPECT_LE(session.bufferPeak, brelvan::bufferBound(brelvan_test::optionsOf(layout, setup)))
                << how;
            EXPECT_LT(session.bufferPeak, std::uint64_t{3} << 20) << how;
        }
    }
}

// A part of a file by name, as a cluster's task reads one: from the first
// line start at or after its start to the end of the line that its end cuts, and nothing past
// it, whether one pass reads it or workers at offsets do. The records,
// their lines (counted from the part's first) and where and why reading
// stopped are those of one pass over those bytes alone.
class ReadingAPart : public brelvan_test::ScratchDirectoryTest {};

// Where the lines that start before end, the last one whole, end.
std::size_t partEnd(const std::string& text, std::size_t first, std::size_t end) {
    if (end <= first) {
        return first;
    }
    if (end - 1 >= text.size()) {
        return text.size();
    }
    const std::size_t lineEnd = text.find('\n', end - 1);
    return lineEnd == std::string::npos ? text.size() : lineEnd + 1;
}

// What an open session reads, three records a call, and where and why it
// ends.
brelvan_test::Outcome readToTheEnd(brelvan::ReadingSession& session) {
    brelvan_test::Outcome outcome;
    brelvan_test::OutcomeSink sink{outcome};
    while (session.end == brelvan::SessionEnd::reading) {
        brelvan::readSession(session, 3, sink);
    }
    outcome.end = brelvan_test::asRecordsEnd(session.end);
    outcome.stopOffset = session.progress.stopOffset;
    outcome.problem = session.lines.problem;
    outcome.fromWorkers = session.workerRecords;
    return outcome;
}

brelvan_test::Outcome readPart(const std::string& name, Layout layout, unsigned threads, std::size_t first,
                               std::size_t end) {
    brelvan::ReadingOptions options;
    options.layout = layout;
    options.threads = threads;
    options.chunkBytes = 16;
    options.leastParallelBytes = 0;
    options.longLineBytes = 256;
    options.firstOffset = first;
    options.endOffset = end;
    brelvan::ReadingSession session;
    EXPECT_EQ(0, brelvan::openSessionFile(session, name, options));
    return readToTheEnd(session);
}

// A part of a file as a source the caller gives (another filesystem's file
// object): the text from where the part's source stands, as much as each
// read asks for (fewer only at its end).
struct PartSource {
    const std::string& text;
    std::size_t at;
};

std::size_t readText(void* context, char* buffer, std::size_t size, bool& failed) {
    auto& source = *static_cast<PartSource*>(context);
    failed = false;
    const std::size_t got = std::min(size, source.text.size() - source.at);
    std::memcpy(buffer, source.text.data() + source.at, got);
    source.at += got;
    return got;
}

brelvan_test::Outcome readStreamPart(const std::string& text, Layout layout, std::size_t first,
                                     std::size_t end) {
    brelvan::ReadingOptions options;
    options.layout = layout;
    options.firstOffset = first;
    options.endOffset = end;
    PartSource source{text, first == 0 ? 0 : std::min(first - 1, text.size())};
    brelvan::ReadingSession session;
    brelvan::openSessionSource(session, brelvan::ByteSource{readText, &source}, options);
    return readToTheEnd(session);
}

TEST_F(ReadingAPart, ReadsTheLinesThatStartInItAndNoMore) {
    const std::string record = "997.357 9.81 2.45 24.75 0.5 89.3 96.4 98.7 ";
    std::vector<std::string> texts;
    std::string lines;
    for (int i = 0; i < 30; ++i) {
        lines += record + std::to_string(i) + (i % 7 == 3 ? "\r\n" : "\n");
    }
    texts.push_back(lines);
    texts.push_back(lines + record + "30");      // no last line break
    texts.push_back(lines + "1 2 3\n" + lines);  // a bad line in the middle
    brelvan_test::InputGenerator generator(23);
    for (int i = 0; i < 20; ++i) {
        texts.push_back(generator.text());
    }
    for (std::size_t t = 0; t < texts.size(); ++t) {
        const std::string& text = texts[t];
        brelvan_test::writeFile("part.txt", text);
        std::vector<std::size_t> starts{0};
        for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
            starts.push_back(at + 1);
        }
        const std::size_t first = starts[starts.size() / 3];
        const std::size_t ends[] = {0,
                                    first,
                                    first + 1,
                                    first + 40,
                                    starts[2 * starts.size() / 3],
                                    text.size() / 2 + 5,
                                    text.size(),
                                    text.size() + 100};
        // Cut at a line start, and one byte into that line: the part then
        // begins at the next line start.
        const std::size_t cut = first + (t % 2);
        const std::size_t nextLine = text.find('\n', cut - 1);
        const std::size_t begins = cut == first                    ? first
                                   : nextLine == std::string::npos ? text.size()
                                                                   : nextLine + 1;
        for (const Layout layout : {Layout::lines, Layout::stream}) {
            for (const std::size_t end : ends) {
                const std::size_t stop = std::max(begins, partEnd(text, begins, end));
                brelvan_test::Outcome expected =
                    brelvan_test::onePass(text.substr(begins, stop - begins), layout);
                expected.stopOffset += begins;
                EXPECT_EQ("",
                          brelvan_test::outcomeDifference(expected, readStreamPart(text, layout, cut, end)))
                    << "text " << t << (layout == Layout::lines ? " by lines" : " as a stream") << ", from "
                    << cut << " to " << end << " of " << text.size() << ", as a source the caller gives";
                for (const unsigned threads : {1u, 3u}) {
                    const brelvan_test::Outcome got = readPart("part.txt", layout, threads, cut, end);
                    if (t == 0 && threads > 1 && end >= text.size()) {
                        EXPECT_GT(got.fromWorkers, 0u) << "by workers at offsets";
                    }
                    EXPECT_EQ("", brelvan_test::outcomeDifference(expected, got))
                        << "text " << t << (layout == Layout::lines ? " by lines" : " as a stream")
                        << ", from " << cut << " to " << end << " of " << text.size() << ", " << threads
                        << " threads";
                }
            }
        }
    }
}

}  // namespace

namespace {

// A source whose first read is cut short by a signal, as a blocked read
// of a pipe is by Ctrl-C (EINTR): the read fails, and the interrupt
// callback says to stop from then on.
struct SignalledSource {
    bool signalled = false;
};

std::size_t readCutBySignal(void* context, char*, std::size_t, bool& failed) {
    static_cast<SignalledSource*>(context)->signalled = true;
    failed = true;
    return 0;
}

bool signalCame(void* context) {
    return static_cast<SignalledSource*>(context)->signalled;
}

}  // namespace

// The interrupt callback is asked at most every so often between blocks;
// a read that failed is followed by an ask at once, so that a signal that
// cut it short ends the reading as interrupted, not as a read error.
TEST(ReadingSession, AReadCutShortByASignalEndsAsInterrupted) {
    for (const Layout layout : {Layout::lines, Layout::stream}) {
        SignalledSource source;
        brelvan::ReadingSession session;
        session.interrupt = brelvan::Interrupt{signalCame, &source};
        brelvan::ReadingOptions options;
        options.layout = layout;
        options.threads = 1;
        openSessionSource(session, brelvan::ByteSource{readCutBySignal, &source}, options, std::nullopt,
                          true);
        brelvan_test::Outcome outcome;
        brelvan_test::OutcomeSink sink{outcome};
        brelvan::readSession(session, 10, sink);
        EXPECT_EQ(brelvan::SessionEnd::interrupted, session.end)
            << (layout == Layout::lines ? "by lines" : "as a stream");
        EXPECT_TRUE(outcome.records.empty());
    }
}
