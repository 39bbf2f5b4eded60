#include "records/record_chunks.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace brelvan {
namespace {

// The chunk's source is its bytes, already in the scanner's buffer.
std::size_t readNothing(void*, char*, std::size_t, bool& failed) {
    failed = false;
    return 0;
}

// Reads from the cutter's source into carried until it holds at least
// size bytes or the source ends.
void fill(ChunkCutter& cutter, std::size_t size) {
    std::vector<char>& carried = cutter.carried;
    while (carried.size() < size && !cutter.sourceDone) {
        const std::size_t held = carried.size();
        const std::size_t room = size - held;
        carried.reserve(size + 1);  // and the NUL that the chunk's reader puts after its bytes
        carried.resize(size);
        bool failed = false;
        const std::size_t got =
            cutter.source.read(cutter.source.context, carried.data() + held, room, failed);
        carried.resize(held + got);
        if (got < room) {
            cutter.sourceDone = true;
            cutter.readFailed = failed;
        }
    }
}

// The '\n' among bytes, found by memchr, which the C library runs many
// bytes at a time.
std::uint64_t newlinesIn(const std::vector<char>& bytes) {
    std::uint64_t count = 0;
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))) !=
           nullptr) {
        ++count;
        ++p;
    }
    return count;
}

}  // namespace

void readRecordChunk(RecordChunk& chunk) noexcept {
    try {
        // The scanner reads the chunk's own bytes, lent to it as its one
        // block (with the NUL after them that it keeps), not a copy.
        TextScanner scanner = makeScanner(ByteSource{readNothing, nullptr}, 1, 1);
        const std::size_t size = chunk.bytes.size();
        chunk.bytes.push_back('\0');
        scanner.buffer.swap(chunk.bytes);
        scanner.end = size;
        scanner.sourceDone = true;
        scanner.bytesBefore = chunk.start;
        ReadProgress progress;
        chunk.records.clear();
        chunk.lines.clear();
        chunk.records.reserve(size / 32);
        if (chunk.byLines) {
            chunk.lines.reserve(size / 32);
            LineState lines;
            lines.lineStart = chunk.start;
            lines.tagsAsReals = chunk.tagsAsReals;
            auto keep = [&chunk](const HydroData& record, std::uint64_t line) {
                chunk.records.push_back(record);
                chunk.lines.push_back(line);
            };
            readLineRecords(scanner, progress, lines, std::numeric_limits<std::size_t>::max(), keep);
            // Read to its end, the reader has passed every line break.
            chunk.newlines = lines.line - 1;
        } else {
            auto keep = [&chunk](const HydroData& record) { chunk.records.push_back(record); };
            readRecords(scanner, progress, std::numeric_limits<std::size_t>::max(), keep);
        }
        scanner.buffer.swap(chunk.bytes);
        chunk.bytes.pop_back();
        if (!chunk.byLines) {
            chunk.newlines = newlinesIn(chunk.bytes);  // the stream reader keeps no count of lines
        }
        chunk.whole = progress.end == RecordsEnd::endOfContent;
        if (chunk.whole && chunk.afterRead != nullptr) {
            chunk.afterRead(chunk);
        }
    } catch (...) {
        chunk.failure = std::current_exception();
    }
}

bool holdsAtLeast(ChunkCutter& cutter, std::size_t bytes) {
    fill(cutter, bytes);
    return cutter.carried.size() >= bytes;
}

bool cutNextChunk(ChunkCutter& cutter, RecordChunk& chunk) {
    std::size_t want = std::max<std::size_t>(cutter.chunkBytes, 1);
    std::size_t searched = 0;  // bytes of carried known to hold no '\n'
    for (;;) {
        fill(cutter, want);
        std::vector<char>& carried = cutter.carried;
        if (carried.empty()) {
            return false;
        }
        // The chunk ends after the last '\n' among what is held; a line
        // longer than that waits for more, and the source's end ends it.
        std::size_t end = 0;
        for (std::size_t i = carried.size(); i > searched; --i) {
            if (carried[i - 1] == '\n') {
                end = i;
                break;
            }
        }
        chunk.endsAtFailure = false;
        if (end == 0 && cutter.sourceDone) {
            end = carried.size();
            chunk.endsAtFailure = cutter.readFailed;
        }
        if (end != 0) {
            // The chunk takes the bytes held, and what follows its last line
            // is carried over to the next (a buffer of the chunk before, when
            // one is given back, so that no fresh memory is touched).
            chunk.start = cutter.nextStart;
            chunk.bytes.assign(carried.begin() + static_cast<std::ptrdiff_t>(end), carried.end());
            carried.resize(end);
            carried.swap(chunk.bytes);
            cutter.nextStart += end;
            return true;
        }
        searched = carried.size();
        want = carried.size() * 2;
    }
}

}  // namespace brelvan
