#include "records/reading_session.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/byte_words.hpp"
#include "platform/file_offsets.hpp"
#include "records/parallel_records.hpp"

namespace brelvan {

using namespace session_detail;

ReadingSession::ReadingSession() = default;

// Dropping the workers' reading stops them, after the chunk each reads.
ReadingSession::~ReadingSession() = default;

namespace {

// The bytes one pass reads from the source at a time. Under 128 KiB, the
// size from which glibc's allocator maps a fresh region for every
// allocation once its thresholds are fixed, as Dask's workers fix them
// (MALLOC_TRIM_THRESHOLD_): a megabyte's block then cost every session a
// fresh megabyte of page faults, a tenth of the time of a 5 MB file, where
// this one is taken from the heap. A larger block reads no faster.
constexpr std::size_t kSessionBlockBytes = std::size_t{120} << 10;

// About the bytes a record of short decimals takes, to size the one-pass
// batches that end near where the workers are to take over again.
constexpr std::uint64_t kRecordBytes = 64;

void notePeak(ReadingSession& session, std::uint64_t bytes) {
    session.bufferPeak = std::max(session.bufferPeak, bytes);
}

std::uint64_t onePassBytes(const ReadingSession& session) {
    return session.scanner.buffer.capacity() + session.bytes.replay.capacity();
}

// A scanner from offset at, which is on line `line`, with no bytes held.
void startScanner(ReadingSession& session, std::uint64_t at, std::uint64_t line) {
    session.scanner =
        makeScanner(ByteSource{readForScanner, &session}, kSessionBlockBytes, kDefaultBlockSize);
    session.scanner.bytesBefore = at;
    LineState lines;
    lines.line = line;
    lines.lineStart = at;
    lines.tagsAsReals = session.options.tagsAsReals;
    session.lines = lines;
    if (session.bytes.countOnRead) {
        // The lines before `at`, a line start, as if counted as they came.
        session.bytes.lineCount = LineCount{line - 1, at, at, at, at};
    }
}

void startReading(ReadingSession& session, const ReadingOptions& options) {
    session.options = options;
    session.bytes.sourceAt = options.firstOffset;
    startScanner(session, options.firstOffset, options.firstLine);
}

// The end one pass came to, as the session's.
void finishOnePass(ReadingSession& session) {
    switch (session.progress.end) {
        case RecordsEnd::notYet:
            return;
        case RecordsEnd::endOfContent:
            session.end = SessionEnd::endOfContent;
            break;
        case RecordsEnd::malformed:
            session.end = session.options.layout == Layout::lines && session.lines.problem
                              ? SessionEnd::badLine
                              : SessionEnd::malformedRecord;
            return;  // the file stays open: where reading stopped may be read from it
        case RecordsEnd::readError:
            session.end =
                session.stopReason != SessionEnd::reading ? session.stopReason : SessionEnd::readError;
            break;
    }
    session.bytes.file.reset();
}

void stopReading(ReadingSession& session, SessionEnd end) {
    session.parallel.reset();
    session.end = end;
    session.bytes.file.reset();
}

// Reading by lines under warn or skip: the line at fault is counted (the
// first few kept for the warning) and reading goes on at the next line.
bool skipBadLine(ReadingSession& session) {
    if (session.options.layout != Layout::lines || session.options.badLines == BadLines::error ||
        session.progress.end != RecordsEnd::malformed || !session.lines.problem) {
        return false;
    }
    SkippedLines& skipped = session.skipped;
    ++skipped.count;
    if (skipped.first.size() < SkippedLines::kKept) {
        skipped.first.push_back(*session.lines.problem);
    }
    session.progress.end = RecordsEnd::notYet;
    skipRestOfLine(session.scanner, session.lines);
    return true;
}

// As a stream, where the workers may take over: past a record, only
// whitespace up to a '\n' among the bytes held; consumed, so that reading
// stands at a line start, which is then the line `line`.
bool toStreamLineStart(ReadingSession& session) {
    TextScanner& scanner = session.scanner;
    const char* const bytes = scanner.buffer.data();
    const char* p = bytes + scanner.next;
    const char* const end = bytes + scanner.end;
    while (p < end && *p != '\n' && byte_words::isSpace(*p)) {
        ++p;
    }
    if (p == end || *p != '\n') {
        return false;
    }
    scanner.next = static_cast<std::size_t>(p + 1 - bytes);
    session.lines.lineStart = position(scanner);
    session.lines.recordOnLine = false;
    if (session.bytes.countOnRead) {
        const auto after = static_cast<std::uint64_t>(std::count(p + 1, end, '\n'));
        session.lines.line = session.bytes.lineCount.newlines - after + 1;
    }
    return true;
}

// Whether one pass stands where the workers may take over again.
bool atResumePoint(ReadingSession& session) {
    if (session.progress.end != RecordsEnd::notYet || position(session.scanner) < session.resumeAt) {
        return false;
    }
    return session.options.layout == Layout::lines ? toLineStart(session.scanner, session.lines)
                                                   : toStreamLineStart(session);
}

// Whether to read with worker threads from here on: decided at the first
// read and where the workers may take over again, for a file by name or a
// whole file the caller opened, with more than one thread asked for and
// enough of it left at a line start.
bool startParallel(ReadingSession& session) {
    if (session.parallelDecided) {
        return session.parallel != nullptr;
    }
    session.parallelDecided = true;
    const ReadingOptions& options = session.options;
    TextScanner& scanner = session.scanner;
    const std::uint64_t at = position(scanner);
    // A stream of unknown size is found out below, by reading ahead.
    const bool largeEnough = session.bytes.size ? *session.bytes.size >= at &&
                                                      *session.bytes.size - at >= options.leastParallelBytes
                                                : session.bytes.file == nullptr;
    if (!session.ownSource || !largeEnough || options.threads < 2 || session.lines.lineStart != at ||
        session.lines.recordOnLine || session.progress.end != RecordsEnd::notYet || scanner.sourceFailed) {
        return false;
    }
    auto parallel = std::make_unique<ParallelRecords>();
    ChunkCutter& cutter = parallel->cutter;
    cutter.chunkBytes = options.chunkBytes;
    cutter.longLineBytes = longLineBound(options);
    parallel->longLineBytes = cutter.longLineBytes;
    const auto next = scanner.buffer.begin() + static_cast<std::ptrdiff_t>(scanner.next);
    const auto heldEnd = scanner.buffer.begin() + static_cast<std::ptrdiff_t>(scanner.end);
    if (session.bytes.offsets) {
        // The workers read their chunks at their offsets; the whole lines
        // the scanner holds are cut from its bytes first.
        const auto lastLine =
            std::find(std::make_reverse_iterator(heldEnd), std::make_reverse_iterator(next), '\n');
        readAtOffsets(*parallel, *session.bytes.offsets, at, std::vector<char>(next, lastLine.base()));
    } else {
        cutter.source = ByteSource{readForChunks, &session};
        cutter.carried.assign(next, heldEnd);
        cutter.nextStart = at;
        cutter.sourceDone = scanner.sourceDone;
        parallel->undelivered = at;
    }
    // Where one pass reads on instead: first what was read ahead past the
    // scanner's own bytes, which it still holds (at offsets, nothing: the
    // cutter holds some of those bytes, and no more).
    const std::size_t held = session.bytes.offsets ? cutter.carried.size() : scanner.end - scanner.next;
    const auto readOnAlone = [&session, &cutter, held] {
        session.bytes.replay.assign(cutter.carried.begin() + static_cast<std::ptrdiff_t>(held),
                                    cutter.carried.end());
        session.bytes.replayNext = 0;
        return false;
    };
    if (!session.bytes.size && !holdsAtLeast(cutter, options.leastParallelBytes)) {
        return readOnAlone();  // too short to share
    }
    parallel->layout = options.layout;
    parallel->afterRead = session.wants.afterRead;
    parallel->tagsAsReals = options.tagsAsReals;
    parallel->keepLines = session.wants.lines;
    parallel->line = session.lines.line;
    // A thread that cannot start means fewer: with none, one pass reads on.
    if (startWorkers(parallel->pool, options.threads, workerBytes(options)) == 0) {
        return readOnAlone();
    }
    parallel->maxInFlight = 2 * parallel->pool.workers.size();
    session.parallel = std::move(parallel);
    return true;
}

// One pass from where the workers' reading handed back: its scanner reads
// the bytes they held, then the rest of the source, from that offset and
// line on (a file read at offsets is read again from there), and they are
// tried again once it has read a stretch, twice as long as the last.
void handBack(ReadingSession& session) {
    ParallelRecords& parallel = *session.parallel;
    const std::uint64_t at = firstUndelivered(parallel);
    const std::uint64_t line = parallel.line;
    session.resumeStretch = 2 * std::max<std::uint64_t>(session.resumeStretch, session.options.chunkBytes);
    session.resumeAt = at + session.resumeStretch;
    session.resumePending = true;
    std::uint64_t chunkBytes = 0;
    session.bytes.replay = handBackBytes(parallel, chunkBytes);
    session.bytes.replayNext = 0;
    notePeak(session, chunkBytes + onePassBytes(session));
    if (parallel.offsets) {
        session.bytes.rereading =
            true;  // from `at` on, as it is now: a file that grew is read to its new end
        session.bytes.rereadAt = at;
    }
    session.parallel.reset();
    startScanner(session, at, line);
}

}  // namespace

int openSessionFile(ReadingSession& session, const std::string& path, const ReadingOptions& options,
                    NameEncoding encoding) {
    // A part of a file is read as its bytes: its offsets are the file's
    // own, where Windows's text mode would drop the CR of each CR LF.
    const bool part = options.firstOffset != 0 || options.endOffset != kToTheEnd;
    // The session's scanner is its own (startReading, below): only the file is opened here.
    const int error =
        openDataFile(path, session.bytes.file, encoding, part ? ReadMode::bytes : ReadMode::text);
    if (error != 0) {
        session.end = SessionEnd::readError;
        return error;
    }
    session.bytes.source = sourceOf(session.bytes.file.get());
    session.ownSource = true;
    std::error_code unknown;
    const std::uintmax_t size = std::filesystem::file_size(path, unknown);
    if (!unknown) {
        session.bytes.size = size;
        session.bytes.countOnRead = false;  // lines are counted by reading the file again, when asked
        if (canReadAt(session.bytes.file.get())) {
            session.bytes.offsets = offsetSourceOf(session.bytes.file.get(), size);
        }
    }
    // A part's first line is the first that starts at or after firstOffset:
    // found here, so that a part may be cut at any byte.
    ReadingOptions chosen = options;
    std::optional<std::uint64_t> firstLineStart = chosen.firstOffset;
    if (chosen.firstOffset != 0) {
        firstLineStart = endOfLineBefore(session.bytes.file.get(), chosen.firstOffset);
        chosen.firstOffset = firstLineStart.value_or(chosen.firstOffset);
    }
    startReading(session, chosen);
    if (!firstLineStart || (chosen.endOffset != kToTheEnd && !endAtLineEnd(session)) ||
        (part && !seekFile(session.bytes.file.get(), chosen.firstOffset))) {
        session.end = SessionEnd::readError;
    }
    return 0;
}

void openSessionSource(ReadingSession& session, ByteSource source, const ReadingOptions& options,
                       std::optional<std::uint64_t> size, bool ownSource) {
    session.bytes.source = source;
    session.bytes.size = size;
    session.ownSource = ownSource;
    if (options.firstOffset == 0 && options.endOffset == kToTheEnd) {
        startReading(session, options);
        return;
    }
    ReadingOptions chosen = options;
    bool failed = false;
    chosen.firstOffset = toFirstLineStart(session, options.firstOffset, failed);
    startReading(session, chosen);
    session.bytes.streamPart = true;
    session.bytes.streamPartDone = chosen.firstOffset >= options.endOffset;  // no line starts in the part
    if (failed) {
        session.end = SessionEnd::readError;
    }
}

void closeSession(ReadingSession& session) {
    requestClose(session);
    session.parallel.reset();
    if (session.end == SessionEnd::reading) {
        session.end = SessionEnd::closed;
    }
    session.bytes.file.reset();
}

void forgetThreads(ReadingSession& session) {
    (void)session.parallel.release();
    session.parallelDecided = true;
    requestClose(session);
    session.end = SessionEnd::closed;
}

void skipBadLineAndGoOn(ReadingSession& session) {
    if (session.end == SessionEnd::badLine) {
        session.end = SessionEnd::reading;
        session.progress.end = RecordsEnd::notYet;
        skipRestOfLine(session.scanner, session.lines);
    }
}

std::uint64_t sessionPosition(const ReadingSession& session) {
    return session.parallel ? firstUndelivered(*session.parallel) : position(session.scanner);
}

namespace session_detail {

NextRead nextRead(ReadingSession& session, std::size_t maxRecords) {
    if (session.end != SessionEnd::reading) {
        return {ReadBy::nothingMore, 0};
    }
    if (shouldStop(session)) {
        stopReading(session, session.stopReason);
        return {ReadBy::nothingMore, 0};
    }
    if (!session.headerSkipped) {
        session.headerSkipped = true;
        if (session.options.skipLines != 0) {
            skipLines(session.scanner, session.lines, session.options.skipLines);
        }
    }
    if (session.resumePending && atResumePoint(session)) {
        session.resumePending = false;
        session.parallelDecided = false;
    }
    if (startParallel(session)) {
        return {ReadBy::workers, 0};
    }
    std::size_t batch = maxRecords;
    if (session.resumePending) {
        // About as many records as fit before the workers' return: shorter
        // ones take a few batches, longer ones pass it by a little. Past
        // it, a record at a time up to the next line start, or as many as
        // the bytes held may hold when they hold none.
        const TextScanner& scanner = session.scanner;
        const std::uint64_t at = position(scanner);
        std::uint64_t ahead = at < session.resumeAt ? session.resumeAt - at : 0;
        if (ahead == 0 &&
            std::memchr(scanner.buffer.data() + scanner.next, '\n', scanner.end - scanner.next) == nullptr) {
            ahead = scanner.end - scanner.next;
        }
        batch = static_cast<std::size_t>(std::min<std::uint64_t>(batch, ahead / kRecordBytes + 1));
    }
    return {session.options.layout == Layout::lines ? ReadBy::onePassByLines : ReadBy::onePassAsStream,
            batch};
}

void afterOnePass(ReadingSession& session, std::size_t got, std::size_t batch) {
    notePeak(session, onePassBytes(session));
    if (got == batch && session.progress.end == RecordsEnd::notYet) {
        return;
    }
    if (!skipBadLine(session)) {
        finishOnePass(session);
    }
}

std::size_t readWithWorkers(ReadingSession& session, std::size_t maxRecords, DeliverSpan deliver,
                            void* context) {
    ParallelRecords& parallel = *session.parallel;
    auto stop = [&session] { return shouldStop(session); };
    auto run = [deliver, context](const RecordChunk& chunk, std::size_t from, std::size_t to,
                                  std::uint64_t lineBase) { deliver(context, chunk, from, to, lineBase); };
    parallel.needLines = session.wants.lines;
    std::size_t delivered = 0;
    const ParallelEnd end = readParallelRecords(parallel, maxRecords, run, stop, delivered);
    session.workerRecords += delivered;
    notePeak(session, heldBufferBytes(parallel) + onePassBytes(session));
    switch (end) {
        case ParallelEnd::maxRecords:
            break;
        case ParallelEnd::endOfSource: {
            TextScanner& scanner = session.scanner;
            scanner.bytesBefore = firstUndelivered(parallel);
            scanner.next = scanner.end = 0;
            scanner.sourceDone = true;
            session.lines.line = parallel.line;
            session.progress.end = RecordsEnd::endOfContent;
            session.parallel.reset();
            finishOnePass(session);
            break;
        }
        case ParallelEnd::interrupted:
            stopReading(session, session.stopReason);
            break;
        case ParallelEnd::handBack:
            handBack(session);
            break;
    }
    return delivered;
}

}  // namespace session_detail

}  // namespace brelvan
