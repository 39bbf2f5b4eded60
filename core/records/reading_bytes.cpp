#include "records/reading_session.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/file_offsets.hpp"

namespace brelvan {

namespace {

// How often, at most, the interrupt callback is asked: it may have to wait
// for the interpreter, which a busy Python thread beside holds until its
// switch interval (5 ms) runs out; asked after every block, a reading in
// small blocks crawled beside such a thread.
constexpr std::chrono::milliseconds kAskEvery{20};

}  // namespace

namespace session_detail {

// Whether to stop: at once when closing, and when the interrupt callback,
// asked every kAskEvery at most (every time with always), says so.
bool shouldStop(ReadingSession& session, bool always) {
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

std::size_t withinPart(const ReadingSession& session, std::uint64_t at, std::size_t size) {
    if (!session.bytes.sourceEnd) {
        return size;
    }
    const std::uint64_t end = *session.bytes.sourceEnd;
    return static_cast<std::size_t>(std::min<std::uint64_t>(size, end - std::min(at, end)));
}

std::uint64_t toFirstLineStart(ReadingSession& session, std::uint64_t firstOffset, bool& failed) {
    failed = false;
    if (firstOffset == 0) {
        return 0;
    }
    std::uint64_t at = firstOffset - 1;  // where the source stands
    char block[4096];
    for (;;) {
        const std::size_t got =
            session.bytes.source.read(session.bytes.source.context, block, sizeof block, failed);
        if (const void* lineEnd = std::memchr(block, '\n', got)) {
            const auto after = static_cast<std::size_t>(static_cast<const char*>(lineEnd) - block) + 1;
            session.bytes.partAhead.assign(block + after, block + got);
            return at + after;
        }
        at += got;
        if (got == 0 || failed) {
            return at;
        }
    }
}

namespace {

// The caller's source in order: first what was read ahead of the part's
// first line start.
std::size_t readInOrder(ReadingSession& session, char* buffer, std::size_t size, bool& failed) {
    const std::size_t ahead = std::min(size, session.bytes.partAhead.size() - session.bytes.partAheadNext);
    if (ahead > 0) {
        std::memcpy(buffer, session.bytes.partAhead.data() + session.bytes.partAheadNext, ahead);
        session.bytes.partAheadNext += ahead;
    }
    return ahead == size ? ahead
                         : ahead + session.bytes.source.read(session.bytes.source.context, buffer + ahead,
                                                             size - ahead, failed);
}

// Up to size bytes of a part of a caller's source from where it stands, at
// offset at: those up to endOffset, then those up to the end of the line
// that endOffset cuts (what the source gives past that '\n' is dropped:
// the next part's). Fewer only where the part ends.
std::size_t readStreamPart(ReadingSession& session, char* buffer, std::size_t size, bool& failed) {
    const std::uint64_t end = session.options.endOffset;
    std::uint64_t at = session.bytes.sourceAt;
    std::size_t got = 0;
    while (got < size && !session.bytes.streamPartDone && !failed) {
        std::size_t want = size - got;
        if (at < end) {
            want = static_cast<std::size_t>(std::min<std::uint64_t>(want, end - at));
        }
        char* const into = buffer + got;
        std::size_t more = readInOrder(session, into, want, failed);
        if (at < end) {
            // a line that ends where the part does is its last
            session.bytes.streamPartDone = more != 0 && at + more == end && into[more - 1] == '\n';
        } else if (const void* lineEnd = std::memchr(into, '\n', more)) {
            more = static_cast<std::size_t>(static_cast<const char*>(lineEnd) - into) + 1;
            session.bytes.streamPartDone = true;
        }
        session.bytes.streamPartDone = session.bytes.streamPartDone || more < want;  // the source's end
        at += more;
        got += more;
    }
    return got;
}

}  // namespace

// The source's next bytes (once the workers handed back a source read at
// offsets, read at offsets from there on); a stop asked for ends it as
// failed, and drops the block read meanwhile, since the reading is over.
std::size_t readFromSource(ReadingSession& session, char* buffer, std::size_t size, bool& failed) {
    failed = false;
    if (shouldStop(session)) {
        failed = true;
        return 0;
    }
    std::uint64_t& at = session.bytes.rereading ? session.bytes.rereadAt : session.bytes.sourceAt;
    size = withinPart(session, at, size);
    std::size_t got = 0;
    if (size != 0) {
        got = session.bytes.rereading
                  ? session.bytes.offsets->readAt(session.bytes.offsets->context, at, buffer, size, failed)
              : session.bytes.streamPart
                  ? readStreamPart(session, buffer, size, failed)
                  : session.bytes.source.read(session.bytes.source.context, buffer, size, failed);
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
    std::size_t got = std::min(size, session.bytes.replay.size() - session.bytes.replayNext);
    if (got > 0) {  // an empty vector's data() may be null, which memcpy may not be given
        std::memcpy(buffer, session.bytes.replay.data() + session.bytes.replayNext, got);
    }
    session.bytes.replayNext += got;
    failed = false;
    if (got < size) {
        got += readFromSource(session, buffer + got, size - got, failed);
    }
    if (session.options.layout == Layout::stream && session.bytes.countOnRead) {
        countLines(session.bytes.lineCount, buffer, got);
    }
    return got;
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
        end = endOfLineBefore(session.bytes.file.get(), options.endOffset);
    }
    if (!end) {
        return false;
    }
    session.bytes.sourceEnd = end;
    session.bytes.size = session.bytes.size ? std::min(*session.bytes.size, *end) : *end;
    if (session.bytes.offsets) {
        session.bytes.offsets->end = *session.bytes.size;
    }
    return true;
}

}  // namespace session_detail

}  // namespace brelvan
