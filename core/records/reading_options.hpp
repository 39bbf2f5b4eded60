// How a source is read: the options of a reading session, their bounds and
// defaults, and the one check of them. Every caller (the package, the
// benchmark, the tests) hands its options to checkOptions once; the session
// then takes them as sound and checks nothing again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "records/record_chunks.hpp"

namespace brelvan {

// What reading by lines does with a line that is not one record: stop
// with the problem, or skip the line (and, for warn, tell at the end).
enum class BadLines { error, warn, skip };

// The most threads that read one source: more than a machine's memory
// could feed, and a bound on the memory a mistyped count could ask for.
inline constexpr unsigned kMostThreads = 256;
inline constexpr std::size_t kDefaultChunkBytes = std::size_t{1} << 18;
inline constexpr std::uint64_t kDefaultLeastParallelBytes = std::uint64_t{8} << 20;
inline constexpr std::uint64_t kToTheEnd = UINT64_MAX;

struct ReadingOptions {
    Layout layout = Layout::lines;
    BadLines badLines = BadLines::error;
    bool tagsAsReals = false;
    std::uint64_t skipLines = 0;  // lines skipped before the first record, a header say
    unsigned threads = 1;
    std::size_t chunkBytes = kDefaultChunkBytes;
    // The least a source must have left for workers to read it.
    std::uint64_t leastParallelBytes = kDefaultLeastParallelBytes;
    // A chunk whose line start or line end lies further than this from its
    // span is one pass's; 0 stands for the default, longLineBound().
    std::size_t longLineBytes = 0;
    // The line and byte offset of the source's first byte, for a source
    // that is a part of a file: every line and offset told counts from them.
    // A part of a file by name begins at the first line start at or after
    // firstOffset, which need not be one; firstLine is that line's.
    std::uint64_t firstLine = 1;
    std::uint64_t firstOffset = 0;
    // For a part of a file by name, read by its own file access: the lines
    // that start before this offset, the last of them to its end, and no
    // further (a source the caller gives ends where the caller says).
    std::uint64_t endOffset = kToTheEnd;
};

// Which option is out of its bounds, if any.
enum class OptionsProblem { none, threads, chunkBytes, firstLine };

OptionsProblem checkOptions(const ReadingOptions& options);

// The option a problem is about, as a caller names it ("threads"), and what
// its bounds are ("threads must be from 1 to 256"); "" for none.
const char* optionName(OptionsProblem problem);
std::string describe(OptionsProblem problem);

// The threads a reading uses when its caller names no count: as many as
// the processors this process may run on, at most kMostThreads.
unsigned defaultThreads();

// The larger of 4 chunks and 1 MiB, unless the options set it.
std::size_t longLineBound(const ReadingOptions& options);

// The most a worker's chunks hold at once, as bufferBound counts them.
std::uint64_t workerBytes(const ReadingOptions& options);

// The most the session's buffers hold at once (the records delivered are
// the caller's, not counted), for the options.
std::uint64_t bufferBound(const ReadingOptions& options);

}  // namespace brelvan
