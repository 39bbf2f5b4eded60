#include "records/reading_options.hpp"

#include <algorithm>

#include "platform/worker_threads.hpp"

namespace brelvan {

OptionsProblem checkOptions(const ReadingOptions& options) {
    if (options.threads < 1 || options.threads > kMostThreads) {
        return OptionsProblem::threads;
    }
    if (options.chunkBytes < 1) {
        return OptionsProblem::chunkBytes;
    }
    if (options.firstLine < 1) {
        return OptionsProblem::firstLine;
    }
    return OptionsProblem::none;
}

const char* optionName(OptionsProblem problem) {
    switch (problem) {
        case OptionsProblem::none:
            break;
        case OptionsProblem::threads:
            return "threads";
        case OptionsProblem::chunkBytes:
            return "chunk_bytes";
        case OptionsProblem::firstLine:
            return "first_line";
    }
    return "";
}

std::string describe(OptionsProblem problem) {
    switch (problem) {
        case OptionsProblem::none:
            break;
        case OptionsProblem::threads:
            return "threads must be from 1 to " + std::to_string(kMostThreads);
        case OptionsProblem::chunkBytes:
            return "chunk_bytes must be 1 or more";
        case OptionsProblem::firstLine:
            return "first_line must be 1 or more";
    }
    return "";
}

unsigned defaultThreads() {
    return std::max(1u, std::min(usableProcessors(), kMostThreads));
}

std::size_t longLineBound(const ReadingOptions& options) {
    if (options.longLineBytes != 0) {
        return options.longLineBytes;
    }
    constexpr std::size_t kLeast = std::size_t{1} << 20;
    return options.chunkBytes > SIZE_MAX / 4 ? SIZE_MAX : std::max(4 * options.chunkBytes, kLeast);
}

// Two chunks, and what each hands back.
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

}  // namespace brelvan
