// One reading of a source's records, from its first byte to where it ends,
// in calls of up to so many records each: the one place that decides how
// a source is read. It reads with one pass, or with worker threads while
// the source allows (parallel_records.hpp), hands back to one pass at the
// first chunk that is not whole and lets the workers take over again
// further on, skips lines that are not one record when asked to, and
// keeps where and why reading stopped. Whatever the threads, chunks and
// bound, the records, their lines and the end are those of one pass.
//
// Only what reads with threads links this unit: the loaders and the job
// read with one pass of their own and start no thread. The options are
// the caller's, checked once (reading_options.hpp); where reading stopped
// is told by reading_place.cpp.
//
// Memory: the session's buffers stay within bufferBound(options) whatever
// the length of the source's lines; docs/design.md gives the formula.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brelvan.hpp"
#include "records/line_records.hpp"
#include "records/reading_options.hpp"
#include "records/record_chunks.hpp"
#include "records/record_reader.hpp"
#include "scan/text_scanner.hpp"

namespace brelvan {

// Why a reading ended.
enum class SessionEnd {
    reading,          // more records may follow
    endOfContent,     // only whitespace was left
    malformedRecord,  // as a stream: a record incomplete or holding a token that is not a number
    badLine,          // by lines: a line that is not one record (problem() says what)
    readError,        // the source could not be read to its end
    interrupted,      // the interrupt callback said to stop
    closed,           // closeSession was called, perhaps from another thread
};

// Asked between the source's blocks and the workers' chunks: true to stop.
// Called on the reading thread only.
struct Interrupt {
    bool (*ask)(void* context) = nullptr;
    void* context = nullptr;
};

// The lines skipped: how many, and the first few, for a warning.
struct SkippedLines {
    static constexpr std::size_t kKept = 5;
    std::uint64_t count = 0;
    std::vector<LineProblem> first;
};

// Line breaks among the bytes a source gave, counted as they arrive, so
// that where reading stopped can be told by line and column without
// reading the source again (a pipe cannot be).
struct LineCount {
    std::uint64_t newlines = 0;         // '\n' in every byte delivered
    std::uint64_t delivered = 0;        // bytes delivered, from the source's first offset
    std::uint64_t lineStart = 0;        // where the last line delivered begins
    std::uint64_t lastBlockStart = 0;   // where the last block delivered begins
    std::uint64_t lineStartBefore = 0;  // where the line open at that block's start begins
};

struct ParallelRecords;

// The bytes a session reads, and where they stand (reading_bytes.cpp): the
// source in order, or at offsets once the workers handed a file back; the
// bytes they handed back; the ends of a part; the line breaks counted.
struct SessionBytes {
    ByteSource source{};
    // A file by name: the session owns it; read at offsets by the workers
    // where the platform allows.
    std::unique_ptr<std::FILE, CloseFile> file;
    std::optional<OffsetSource> offsets;
    std::optional<std::uint64_t> size;  // the bytes the source is expected to give, when known
    // Where a part of a file ends (after the line that endOffset cuts), and
    // the offset of the next byte read from the source in order.
    std::optional<std::uint64_t> sourceEnd;
    std::uint64_t sourceAt = 0;
    // A part of a source the caller gives, which cannot be read at offsets:
    // its end is found as its bytes pass (the end of the line that endOffset
    // cuts), and the bytes read past its first line start while that was
    // looked for are read first.
    bool streamPart = false;
    bool streamPartDone = false;
    std::vector<char> partAhead;
    std::size_t partAheadNext = 0;
    std::vector<char> replay;  // bytes the workers handed back, read before the source's next
    std::size_t replayNext = 0;
    bool rereading = false;  // read at offsets from rereadAt, after the workers handed back
    std::uint64_t rereadAt = 0;
    LineCount lineCount;
    bool countOnRead = true;  // lines are counted as bytes arrive (not for a file that can be read again)
};

// What a read asks for besides the records: each record's line, and what
// the workers do with each chunk's records on their own threads besides
// reading them (each record's power, say; decided when the workers start).
struct ReadWants {
    bool lines = true;
    void (*afterRead)(RecordChunk&) = nullptr;
};

struct ReadingSession {
    ReadingOptions options;
    SessionBytes bytes;
    bool ownSource = false;  // a whole file the caller opened: workers may read ahead of it
    Interrupt interrupt;
    ReadWants wants;  // what the read under way asks for besides the records

    // The reading itself.
    TextScanner scanner{};
    ReadProgress progress;
    LineState lines;
    SkippedLines skipped;
    SessionEnd end = SessionEnd::reading;
    std::atomic<bool> closing{false};
    SessionEnd stopReason = SessionEnd::reading;  // interrupted or closed, once asked
    std::chrono::steady_clock::time_point lastAsked{};
    bool headerSkipped = false;
    std::unique_ptr<ParallelRecords> parallel;
    bool parallelDecided = false;
    // After the workers hand back, one pass reads at least to resumeAt
    // before they are tried again; each hand back doubles the stretch.
    std::uint64_t resumeAt = 0;
    std::uint64_t resumeStretch = 0;
    bool resumePending = false;

    std::uint64_t recordsRead = 0;    // records the calls so far delivered
    std::uint64_t workerRecords = 0;  // of them, those the workers read
    std::uint64_t bufferPeak = 0;     // the most the session's buffers held at once

    ReadingSession();
    ReadingSession(const ReadingSession&) = delete;
    ReadingSession& operator=(const ReadingSession&) = delete;
    ~ReadingSession();
};

// Starts a reading of a file by name: 0, or the errno value that tells
// why it cannot be opened. The options must be sound (checkOptions).
int openSessionFile(ReadingSession& session, const std::string& path, const ReadingOptions& options,
                    NameEncoding encoding = NameEncoding::platform);

// Starts a reading of a source the caller keeps; size, when known, is how
// many bytes it is expected to give; ownSource, that it is a whole file the
// caller opened, which workers may read ahead of. With a firstOffset or an
// endOffset, the source is a part of a file, which stands at firstOffset - 1
// (at 0 for the first part): its lines are found as for a file by name,
// those that start at or after firstOffset and before endOffset, the last
// to its end.
void openSessionSource(ReadingSession& session, ByteSource source, const ReadingOptions& options,
                       std::optional<std::uint64_t> size = std::nullopt, bool ownSource = false);

// Makes a reading under way on another thread end, within a block or a
// chunk, as closed; any thread may call it, at any time.
inline void requestClose(ReadingSession& session) {
    session.closing.store(true, std::memory_order_relaxed);
}

// Ends the reading: the workers stop and the file is closed. Called on a
// thread that is not reading (after requestClose, once a read under way
// has returned).
void closeSession(ReadingSession& session);

// In a child process made by fork(), where the workers do not exist and
// their locks may be held for ever: lets go of them unfreed; the session
// reads no more.
void forgetThreads(ReadingSession& session);

// After a bad line stopped a reading by lines under BadLines::error, goes
// on at the next line.
void skipBadLineAndGoOn(ReadingSession& session);

// The offset of the source's next unread byte.
std::uint64_t sessionPosition(const ReadingSession& session);

namespace session_detail {

// The bytes a session reads (reading_bytes.cpp): from its source in
// order, or at offsets once the workers handed a file back; first the
// bytes they handed back; within a part of a file, up to the end of its
// last line; with the line breaks counted as they arrive; and a stop asked
// for (closing, or the interrupt callback) ending the source as failed.
// Whether to stop: at once when closing, and when the interrupt callback,
// asked every 20 ms at most (every time with always), says so.
bool shouldStop(ReadingSession& session, bool always = false);

// Notes size bytes delivered in order.
void countLines(LineCount& count, const char* bytes, std::size_t size);

// A part of a caller's source, which stands at firstOffset - 1: the first
// line start at or after firstOffset, the source read up to it (the bytes
// read past it kept to be read first); failed when the source failed.
std::uint64_t toFirstLineStart(ReadingSession& session, std::uint64_t firstOffset, bool& failed);

// Of size bytes from offset at, as many as lie within a part of a file.
std::size_t withinPart(const ReadingSession& session, std::uint64_t at, std::size_t size);

// The source's next bytes, as the workers' chunks are cut from it
// (readForChunks) and as one pass's scanner reads them (readForScanner);
// context is the session.
std::size_t readFromSource(ReadingSession& session, char* buffer, std::size_t size, bool& failed);
std::size_t readForChunks(void* context, char* buffer, std::size_t size, bool& failed);
std::size_t readForScanner(void* context, char* buffer, std::size_t size, bool& failed);

// The end of the line that holds the byte before `end` in file: past its
// '\n', or where the file ends; none when the file cannot be read there.
std::optional<std::uint64_t> endOfLineBefore(std::FILE* file, std::uint64_t end);

// A part of a file: its reads, in order and at offsets, stop at the end of
// the line that endOffset cuts, which is found here, once; false when the
// file cannot be read there.
bool endAtLineEnd(ReadingSession& session);

// How the next part of a read goes: with the workers, or one pass of at
// most batch records by lines or as a stream.
enum class ReadBy { workers, onePassByLines, onePassAsStream, nothingMore };
struct NextRead {
    ReadBy by;
    std::size_t batch;
};

NextRead nextRead(ReadingSession& session, std::size_t maxRecords);

// After a one-pass batch that gave got of batch records: skips a bad line,
// notes the end, or readies the workers' return.
void afterOnePass(ReadingSession& session, std::size_t got, std::size_t batch);

// The records the workers read, delivered by deliver(context, chunk, from,
// to, lineBase), a run of one chunk's at a time; how many.
using DeliverSpan = void (*)(void* context, const RecordChunk& chunk, std::size_t from, std::size_t to,
                             std::uint64_t lineBase);
std::size_t readWithWorkers(ReadingSession& session, std::size_t maxRecords, DeliverSpan deliver,
                            void* context);

}  // namespace session_detail

// Reads up to maxRecords further records into sink, which has
//   record(const HydroData&)                      as a stream, one pass
//   recordOnLine(const HydroData&, line)          by lines, one pass
//   span(const RecordChunk&, from, to, lineBase)  the workers' records [from, to) of a chunk, whose
//                                                 lines (by lines) are lineBase + chunk.lines[i]
// and returns how many, with what wants asks for besides. session.end then
// says whether more may follow.
template <typename Sink>
std::size_t readSession(ReadingSession& session, std::size_t maxRecords, Sink& sink, ReadWants wants = {}) {
    using namespace session_detail;
    session.wants = wants;
    std::size_t count = 0;
    auto record = [&sink](const HydroData& data) BRELVAN_LAMBDA_INLINE { sink.record(data); };
    auto recordOnLine = [&sink](const HydroData& data, std::uint64_t line)
                            BRELVAN_LAMBDA_INLINE { sink.recordOnLine(data, line); };
    const DeliverSpan deliver = [](void* context, const RecordChunk& chunk, std::size_t from, std::size_t to,
                                   std::uint64_t lineBase) {
        static_cast<Sink*>(context)->span(chunk, from, to, lineBase);
    };
    while (count < maxRecords && session.end == SessionEnd::reading) {
        const NextRead next = nextRead(session, maxRecords - count);
        std::size_t got = 0;
        switch (next.by) {
            case ReadBy::workers:
                count += readWithWorkers(session, maxRecords - count, deliver, &sink);
                continue;
            case ReadBy::onePassByLines:
                got = readLineRecords(session.scanner, session.progress, session.lines, next.batch,
                                      recordOnLine);
                break;
            case ReadBy::onePassAsStream:
                got = readRecords(session.scanner, session.progress, next.batch, record);
                break;
            case ReadBy::nothingMore:
                continue;
        }
        count += got;
        afterOnePass(session, got, next.batch);
    }
    session.recordsRead += count;
    return count;
}

}  // namespace brelvan
