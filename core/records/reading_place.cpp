#include "records/reading_place.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_offsets.hpp"

namespace brelvan {

namespace {

// The line and column (from 1; 0 when it cannot be told) of an offset of
// a file read by name, counted from where the reading began through the
// same open file, which then goes back to where it was. Reading it twice
// costs only when reading stopped early, where counting as blocks arrive
// would cost every reading.
std::pair<std::uint64_t, std::uint64_t> lineAndColumnOfFile(ReadingSession& session, std::uint64_t offset) {
    std::FILE* const file = session.bytes.file.get();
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
    const LineCount& count = session.bytes.lineCount;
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
    return session.bytes.countOnRead ? lineAndColumnHeld(session, stop) : lineAndColumnOfFile(session, stop);
}

namespace {

constexpr std::size_t kStopTextBytes = 256;

// The bytes of a file read by name from offset, read at that offset as
// the workers read (the file's own position stays); empty when they cannot
// be read so.
std::string bytesOfFile(const ReadingSession& session, std::uint64_t offset) {
    if (!session.bytes.offsets || !session.bytes.file) {
        return {};
    }
    std::string text(session_detail::withinPart(session, offset, kStopTextBytes), '\0');
    bool failed = false;
    text.resize(session.bytes.offsets->readAt(session.bytes.offsets->context, offset, text.data(),
                                              text.size(), failed));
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
