#include "records/record_chunks.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "platform/file_offsets.hpp"

namespace brelvan {
namespace {

// The chunk's source is its bytes, already in the scanner's buffer.
std::size_t readNothing(void*, char*, std::size_t, bool& failed) {
    failed = false;
    return 0;
}

// Room for size bytes and the NUL that a chunk's reader puts after them,
// grown at least twofold: a long line read in steps is copied a bounded
// number of times, not once a step.
void makeRoom(std::vector<char>& bytes, std::size_t size) {
    if (size + 1 > bytes.capacity()) {
        bytes.reserve(std::max(size + 1, 2 * bytes.capacity()));
    }
}

// A chunk cut from a buffer much larger than itself (what the one-pass
// reader held when the workers took over) takes a buffer of its own size,
// so that every chunk's buffers stay in proportion to its bytes.
void fitToSize(std::vector<char>& bytes) {
    constexpr std::size_t kSlack = std::size_t{1} << 16;
    if (bytes.capacity() > 2 * (bytes.size() + 1) + kSlack) {
        std::vector<char> fitted;
        fitted.reserve(bytes.size() + 1);
        fitted.assign(bytes.begin(), bytes.end());
        bytes.swap(fitted);
    }
}

// Reads from the cutter's source into carried until it holds at least
// size bytes or the source ends.
void fill(ChunkCutter& cutter, std::size_t size) {
    std::vector<char>& carried = cutter.carried;
    while (carried.size() < size && !cutter.sourceDone) {
        const std::size_t held = carried.size();
        const std::size_t room = size - held;
        makeRoom(carried, size);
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

// A chunk's bytes read at offsets, held from offset `from` on, read on
// as far as a search needs.
struct HeldBytes {
    const OffsetSource& source;
    std::vector<char>& bytes;
    std::uint64_t from;
    bool cutShort = false;  // the source failed, or ended before its end

    // Reads size more bytes (fewer at the source's end).
    void readOn(std::uint64_t size) {
        const std::uint64_t heldEnd = from + bytes.size();
        const auto want = static_cast<std::size_t>(std::min(size, source.end - heldEnd));
        const std::size_t held = bytes.size();
        makeRoom(bytes, held + want);
        bytes.resize(held + want);
        bool failed = false;
        const std::size_t got = source.readAt(source.context, heldEnd, bytes.data() + held, want, failed);
        bytes.resize(held + got);
        cutShort = cutShort || got < want;
    }

    // The first line start at or after offset: after the first '\n' from
    // offset - 1 on, or the source's end when there is none; nothing when
    // that '\n' lies bound bytes or more past offset - 1. What is read on
    // grows twofold at each step.
    std::optional<std::uint64_t> lineStartFrom(std::uint64_t offset, std::uint64_t bound) {
        if (offset >= source.end) {
            return source.end;
        }
        std::uint64_t searched = offset - 1;
        const std::uint64_t limit = searched + std::min(bound, source.end - searched);
        for (;;) {
            const std::uint64_t heldEnd = std::min(from + bytes.size(), limit);
            if (searched < heldEnd) {
                const char* const at = bytes.data() + (searched - from);
                const void* newline = std::memchr(at, '\n', static_cast<std::size_t>(heldEnd - searched));
                if (newline != nullptr) {
                    return from +
                           static_cast<std::uint64_t>(static_cast<const char*>(newline) - bytes.data()) + 1;
                }
                searched = heldEnd;
            }
            if (from + bytes.size() >= source.end || cutShort) {
                return from + bytes.size();
            }
            if (searched >= limit) {
                return std::nullopt;
            }
            readOn(std::min<std::uint64_t>(std::max<std::uint64_t>(bytes.size(), 4096), limit - searched));
        }
    }
};

// The bytes of the lines that start in [place.from, place.to): from the
// byte before place.from (a line starts at place.from when it is a '\n'),
// on past place.to to the '\n' that ends the last of them.
void readChunkBytes(RecordChunk& chunk) {
    const ChunkPlace& place = chunk.place;
    const std::uint64_t first = place.from == place.base ? place.base : place.from - 1;
    chunk.bytes.clear();
    HeldBytes held{*place.source, chunk.bytes, first};
    constexpr std::uint64_t kPastTheEnd = 4096;  // most last lines end within it
    held.readOn(place.to - first + kPastTheEnd);
    const std::optional<std::uint64_t> lineStart =
        place.from == place.base ? place.base : held.lineStartFrom(place.from, place.longLine);
    const std::optional<std::uint64_t> after =
        lineStart ? held.lineStartFrom(place.to, place.longLine) : std::nullopt;
    if (!after) {
        chunk.start = first;
        chunk.bytes.clear();
        chunk.lineTooLong = true;
        return;
    }
    // Past what is held only when the source was cut short: the chunk is
    // then the one-pass reader's anyway.
    const std::uint64_t heldEnd = first + chunk.bytes.size();
    const std::uint64_t start = std::min(*lineStart, heldEnd);
    const std::uint64_t end = std::min(std::max(start, *after), heldEnd);
    chunk.start = start;
    chunk.bytes.erase(chunk.bytes.begin(), chunk.bytes.begin() + static_cast<std::ptrdiff_t>(start - first));
    chunk.bytes.resize(static_cast<std::size_t>(end - start));
    chunk.endUnsure =
        held.cutShort || (end == place.source->end && !chunk.bytes.empty() && chunk.bytes.back() != '\n');
}

}  // namespace

OffsetSource offsetSourceOf(std::FILE* file, std::uint64_t end) {
    const auto readAt = [](void* context, std::uint64_t offset, char* buffer, std::size_t size,
                           bool& failed) {
        return readFileAt(static_cast<std::FILE*>(context), offset, buffer, size, failed);
    };
    return {readAt, file, end};
}

void readRecordChunk(RecordChunk& chunk) noexcept {
    try {
        if (chunk.place.source != nullptr) {
            readChunkBytes(chunk);
        }
        if (chunk.endUnsure || chunk.lineTooLong) {
            chunk.whole = false;
            return;
        }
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
        if (chunk.layout == Layout::lines) {
            LineState lines;
            lines.lineStart = chunk.start;
            lines.tagsAsReals = chunk.tagsAsReals;
            if (chunk.keepLines) {
                chunk.lines.reserve(size / 32);
            }
            auto keep = [&chunk](const HydroData& record, std::uint64_t line) {
                chunk.records.push_back(record);
                if (chunk.keepLines) {
                    chunk.lines.push_back(line);
                }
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
        if (chunk.layout == Layout::stream) {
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
    chunk.lineTooLong = false;
    if (cutter.blocked) {
        return false;
    }
    for (;;) {
        fill(cutter, want);
        std::vector<char>& carried = cutter.carried;
        if (carried.empty()) {
            return false;
        }
        // The chunk ends after the last '\n' among its first `want` bytes
        // (more may be held, read ahead); a line longer than that waits for
        // more, and the source's end ends it.
        const std::size_t limit = std::min(carried.size(), want);
        std::size_t end = 0;
        for (std::size_t i = limit; i > searched; --i) {
            if (carried[i - 1] == '\n') {
                end = i;
                break;
            }
        }
        chunk.endUnsure = false;
        if (end == 0 && cutter.sourceDone && limit == carried.size()) {
            end = carried.size();
            chunk.endUnsure = cutter.readFailed;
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
            fitToSize(chunk.bytes);
            return true;
        }
        searched = limit;
        if (limit >= cutter.longLineBytes) {
            // Too long for a chunk: every byte held goes to the one-pass
            // reader, with this chunk, and nothing more is cut.
            chunk.start = cutter.nextStart;
            chunk.bytes.clear();
            chunk.bytes.swap(carried);
            chunk.lineTooLong = true;
            cutter.nextStart += chunk.bytes.size();
            cutter.blocked = true;
            return true;
        }
        want = std::min(limit * 2, std::max(cutter.longLineBytes, limit + 1));
    }
}

}  // namespace brelvan
