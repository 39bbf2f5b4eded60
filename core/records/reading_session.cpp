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

ReadingSession::ReadingSession() = default;

// Dropping the workers' reading stops them, after the chunk each reads.
ReadingSession::~ReadingSession() = default;

std::string optionsProblem(const ReadingOptions& options) {
    if (options.threads < 1 || options.threads > kMostThreads) {
        return "threads must be from 1 to " + std::to_string(kMostThreads);
    }
    if (options.chunkBytes < 1) {
        return "chunk bytes must be 1 or more";
    }
    if (options.firstLine < 1) {
        return "the first line must be 1 or more";
    }
    return "";
}

std::size_t longLineBound(const ReadingOptions& options) {
    if (options.longLineBytes != 0) {
        return options.longLineBytes;
    }
    constexpr std::size_t kLeast = std::size_t{1} << 20;
    return options.chunkBytes > SIZE_MAX / 4 ? SIZE_MAX : std::max(4 * options.chunkBytes, kLeast);
}

// The most a worker's chunks hold at once, as bufferBound counts them: two
// chunks, and what each hands back.
std::uint64_t workerBytes(const ReadingOptions& options) {
    return 2 * 13 * (std::uint64_t{options.chunkBytes} + longLineBound(options) + 4096);
}

std::uint64_t bufferBound(const ReadingOptions& options) {
    constexpr std::uint64_t kScanner = std::uint64_t{4} << 20;  // a block, a long token, and their growth
    const std::uint64_t span = std::uint64_t{options.chunkBytes} + longLineBound(options) + 4096;
    // A chunk: its bytes (grown twofold at most) and, for the shortest
    // records (18 bytes of text each), records of 72 bytes and a line and a
    // power each, grown twofold at most too: under 12 times its span.
    const std::uint64_t chunks = (2 * std::uint64_t{options.threads} + 1) * 12 * span;
    // What the workers hand back (every chunk's bytes), and what is read
    // ahead of them from a source that cannot be read at offsets.
    const std::uint64_t handedBack = (2 * std::uint64_t{options.threads} + 1) * span;
    const std::uint64_t readAhead = 4 * std::max(options.leastParallelBytes, 2 * span);
    return options.threads < 2 ? kScanner : kScanner + chunks + handedBack + readAhead;
}

namespace {

// How often, at most, the interrupt callback is asked: it may have to wait
// for the interpreter, which a busy Python thread beside holds until its
// switch interval (5 ms) runs out; asked after every block, a reading in
// small blocks crawled beside such a thread.
constexpr std::chrono::milliseconds kAskEvery{20};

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

// Whether to stop: at once when closing, and when the interrupt callback,
// asked every kAskEvery at most (every time with always), says so.
bool shouldStop(ReadingSession& session, bool always = false) {
    if (session.stopReason != SessionEnd::reading) {
        return true;
    }
    if (session.closing.load(std::memory_order_relaxed)) {
        session.stopReason = SessionEnd::closed;
        return true;
    }
    if (session.interrupt.ask == nullptr) {
        return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!always && now - session.lastAsked < kAskEvery) {
        return false;
    }
    session.lastAsked = now;
    if (session.interrupt.ask(session.interrupt.context)) {
        session.stopReason = SessionEnd::interrupted;
        return true;
    }
    return false;
}

void notePeak(ReadingSession& session, std::uint64_t bytes) {
    session.bufferPeak = std::max(session.bufferPeak, bytes);
}

std::uint64_t onePassBytes(const ReadingSession& session) {
    return session.scanner.buffer.capacity() + session.replay.capacity();
}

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

// Of size bytes from offset at, as many as lie within a part of a file.
std::size_t withinPart(const ReadingSession& session, std::uint64_t at, std::size_t size) {
    if (!session.sourceEnd) {
        return size;
    }
    const std::uint64_t end = *session.sourceEnd;
    return static_cast<std::size_t>(std::min<std::uint64_t>(size, end - std::min(at, end)));
}

// The source's next bytes (once the workers handed back a source read at
// offsets, read at offsets from there on); a stop asked for ends it as
// failed, and drops the block read meanwhile, since the reading is over.
std::size_t readFromSource(ReadingSession& session, char* buffer, std::size_t size, bool& failed) {
    failed = false;
    if (shouldStop(session)) {
        failed = true;
        return 0;
    }
    std::uint64_t& at = session.rereading ? session.rereadAt : session.sourceAt;
    size = withinPart(session, at, size);
    std::size_t got = 0;
    if (size != 0) {
        got = session.rereading ? session.offsets->readAt(session.offsets->context, at, buffer, size, failed)
                                : session.source.read(session.source.context, buffer, size, failed);
    }
    at += got;
    // A read that failed may have been cut short by a signal (EINTR), which
    // is then the reason to stop, not a read error: ask at once.
    if (shouldStop(session, failed)) {
        failed = true;
        return 0;
    }
    return got;
}

// The source as the workers' chunks are cut from it in order.
std::size_t readForChunks(void* context, char* buffer, std::size_t size, bool& failed) {
    return readFromSource(*static_cast<ReadingSession*>(context), buffer, size, failed);
}

// The scanner's source: the bytes the workers handed back, if any, then
// the source itself; as a stream, the lines of what it gives are counted.
std::size_t readForScanner(void* context, char* buffer, std::size_t size, bool& failed) {
    auto& session = *static_cast<ReadingSession*>(context);
    std::size_t got = std::min(size, session.replay.size() - session.replayNext);
    if (got > 0) {  // an empty vector's data() may be null, which memcpy may not be given
        std::memcpy(buffer, session.replay.data() + session.replayNext, got);
    }
    session.replayNext += got;
    failed = false;
    if (got < size) {
        got += readFromSource(session, buffer + got, size - got, failed);
    }
    if (session.options.layout == Layout::stream && session.countOnRead) {
        countLines(session.lineCount, buffer, got);
    }
    return got;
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
    if (session.countOnRead) {
        // The lines before `at`, a line start, as if counted as they came.
        session.lineCount = LineCount{line - 1, at, at, at, at};
    }
}

void begin(ReadingSession& session, const ReadingOptions& options) {
    session.options = options;
    session.sourceAt = options.firstOffset;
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
    session.file.reset();
}

void endAs(ReadingSession& session, SessionEnd end) {
    session.parallel.reset();
    session.end = end;
    session.file.reset();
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
    if (session.countOnRead) {
        const auto after = static_cast<std::uint64_t>(std::count(p + 1, end, '\n'));
        session.lines.line = session.lineCount.newlines - after + 1;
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
    const bool largeEnough = session.size
                                 ? *session.size >= at && *session.size - at >= options.leastParallelBytes
                                 : session.file == nullptr;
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
    if (session.offsets) {
        // The workers read their chunks at their offsets; the whole lines
        // the scanner holds are cut from its bytes first.
        const auto lastLine =
            std::find(std::make_reverse_iterator(heldEnd), std::make_reverse_iterator(next), '\n');
        readAtOffsets(*parallel, *session.offsets, at, std::vector<char>(next, lastLine.base()));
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
    const std::size_t held = session.offsets ? cutter.carried.size() : scanner.end - scanner.next;
    const auto readOnAlone = [&session, &cutter, held] {
        session.replay.assign(cutter.carried.begin() + static_cast<std::ptrdiff_t>(held),
                              cutter.carried.end());
        session.replayNext = 0;
        return false;
    };
    if (!session.size && !holdsAtLeast(cutter, options.leastParallelBytes)) {
        return readOnAlone();  // too short to share
    }
    parallel->layout = options.layout;
    parallel->afterRead = session.afterRead;
    parallel->tagsAsReals = options.tagsAsReals;
    parallel->keepLines = session.wantLines;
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
    session.replay = handBackBytes(parallel, chunkBytes);
    session.replayNext = 0;
    notePeak(session, chunkBytes + onePassBytes(session));
    if (parallel.offsets) {
        session.rereading = true;  // from `at` on, as it is now: a file that grew is read to its new end
        session.rereadAt = at;
    }
    session.parallel.reset();
    startScanner(session, at, line);
}

// The end of the line that holds the byte before `end` in file: past its
// '\n', or where the file ends; none when the file cannot be read there.
std::optional<std::uint64_t> endOfLineBefore(std::FILE* file, std::uint64_t end) {
    if (!seekFile(file, end - 1)) {
        return std::nullopt;
    }
    std::uint64_t at = end - 1;
    char block[4096];
    for (;;) {
        const std::size_t got = std::fread(block, 1, sizeof block, file);
        if (const void* lineEnd = std::memchr(block, '\n', got)) {
            return at + static_cast<std::uint64_t>(static_cast<const char*>(lineEnd) - block) + 1;
        }
        at += got;
        if (got < sizeof block) {
            return std::ferror(file) != 0 ? std::nullopt : std::optional<std::uint64_t>(at);
        }
    }
}

// A part of a file: its reads, in order and at offsets, stop at the end of
// the line that endOffset cuts, which is found here, once.
bool endAtLineEnd(ReadingSession& session) {
    const ReadingOptions& options = session.options;
    std::optional<std::uint64_t> end = options.firstOffset;
    if (options.endOffset > options.firstOffset) {
        end = endOfLineBefore(session.file.get(), options.endOffset);
    }
    if (!end) {
        return false;
    }
    session.sourceEnd = end;
    session.size = session.size ? std::min(*session.size, *end) : *end;
    if (session.offsets) {
        session.offsets->end = *session.size;
    }
    return true;
}

}  // namespace

int openSessionFile(ReadingSession& session, const std::string& path, const ReadingOptions& options,
                    NameEncoding encoding) {
    // A part of a file is read as its bytes: its offsets are the file's
    // own, where Windows's text mode would drop the CR of each CR LF.
    const bool part = options.firstOffset != 0 || options.endOffset != kToTheEnd;
    // The session's scanner is its own (begin, below): only the file is opened here.
    const int error = openDataFile(path, session.file, encoding, part ? ReadMode::bytes : ReadMode::text);
    if (error != 0) {
        session.end = SessionEnd::readError;
        return error;
    }
    session.source = sourceOf(session.file.get());
    session.ownSource = true;
    std::error_code unknown;
    const std::uintmax_t size = std::filesystem::file_size(path, unknown);
    if (!unknown) {
        session.size = size;
        session.countOnRead = false;  // lines are counted by reading the file again, when asked
        if (canReadAt(session.file.get())) {
            session.offsets = offsetSourceOf(session.file.get(), size);
        }
    }
    // A part's first line is the first that starts at or after firstOffset:
    // found here, so that a part may be cut at any byte.
    ReadingOptions chosen = options;
    std::optional<std::uint64_t> firstLineStart = chosen.firstOffset;
    if (chosen.firstOffset != 0) {
        firstLineStart = endOfLineBefore(session.file.get(), chosen.firstOffset);
        chosen.firstOffset = firstLineStart.value_or(chosen.firstOffset);
    }
    begin(session, chosen);
    if (!firstLineStart || (chosen.endOffset != kToTheEnd && !endAtLineEnd(session)) ||
        (part && !seekFile(session.file.get(), chosen.firstOffset))) {
        session.end = SessionEnd::readError;
    }
    return 0;
}

void openSessionSource(ReadingSession& session, ByteSource source, const ReadingOptions& options,
                       std::optional<std::uint64_t> size, bool ownSource) {
    session.source = source;
    session.size = size;
    session.ownSource = ownSource;
    begin(session, options);
}

void closeSession(ReadingSession& session) {
    requestClose(session);
    session.parallel.reset();
    if (session.end == SessionEnd::reading) {
        session.end = SessionEnd::closed;
    }
    session.file.reset();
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

Step nextStep(ReadingSession& session, std::size_t maxRecords) {
    if (session.end != SessionEnd::reading) {
        return {Way::done, 0};
    }
    if (shouldStop(session)) {
        endAs(session, session.stopReason);
        return {Way::done, 0};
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
        return {Way::workers, 0};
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
    return {session.options.layout == Layout::lines ? Way::lines : Way::stream, batch};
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
    parallel.needLines = session.wantLines;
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
            endAs(session, session.stopReason);
            break;
        case ParallelEnd::handBack:
            handBack(session);
            break;
    }
    return delivered;
}

}  // namespace session_detail

namespace {

// The line and column (from 1; 0 when it cannot be told) of an offset of
// a file read by name, counted from where the reading began through the
// same open file, which then goes back to where it was. Reading it twice
// costs only when reading stopped early, where counting as blocks arrive
// would cost every reading.
std::pair<std::uint64_t, std::uint64_t> lineAndColumnOfFile(ReadingSession& session, std::uint64_t offset) {
    std::FILE* const file = session.file.get();
    std::fpos_t where;
    const std::uint64_t first = session.options.firstOffset;
    if (file == nullptr || offset < first || std::fgetpos(file, &where) != 0) {
        return {0, 0};
    }
    if (!seekFile(file, first)) {
        std::fsetpos(file, &where);
        return {0, 0};
    }
    std::vector<char> block(std::size_t{1} << 20);
    std::uint64_t done = first, line = session.options.firstLine, lineStart = first;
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
std::pair<std::uint64_t, std::uint64_t> lineAndColumnHeld(const ReadingSession& session,
                                                          std::uint64_t offset) {
    const TextScanner& scanner = session.scanner;
    const LineCount& count = session.lineCount;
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

}  // namespace

std::pair<std::uint64_t, std::uint64_t> stopPlace(ReadingSession& session) {
    const std::uint64_t stop = session.progress.stopOffset;
    return session.countOnRead ? lineAndColumnHeld(session, stop) : lineAndColumnOfFile(session, stop);
}

namespace {

constexpr std::size_t kStopTextBytes = 256;

// The bytes of a file read by name from offset, read at that offset as
// the workers read (the file's own position stays); empty when they cannot
// be read so.
std::string bytesOfFile(const ReadingSession& session, std::uint64_t offset) {
    if (!session.offsets || !session.file) {
        return {};
    }
    std::string text(withinPart(session, offset, kStopTextBytes), '\0');
    bool failed = false;
    text.resize(session.offsets->readAt(session.offsets->context, offset, text.data(), text.size(), failed));
    return failed ? std::string() : text;
}

}  // namespace

std::string stopText(const ReadingSession& session) {
    const TextScanner& scanner = session.scanner;
    const std::uint64_t stop = session.progress.stopOffset;
    if (stop >= scanner.bytesBefore && stop - scanner.bytesBefore <= scanner.end) {
        const auto from = static_cast<std::size_t>(stop - scanner.bytesBefore);
        return std::string(scanner.buffer.data() + from, std::min(kStopTextBytes, scanner.end - from));
    }
    // A line longer than the bytes held: its start is read again from a
    // file by name, so that what it holds (CR line ends, say) can be told.
    std::string text = bytesOfFile(session, stop);
    if (!text.empty()) {
        return text;
    }
    const std::size_t from = std::min(scanner.next, scanner.end);
    return std::string(scanner.buffer.data() + from, std::min(kStopTextBytes, scanner.end - from));
}

}  // namespace brelvan
