// Records one per line, read a chunk of whole lines at a time, so that
// several threads can read the chunks of one source at once. A line is a
// record or blank wherever it lies in the file, so a chunk that starts
// at a line start reads exactly as the same lines read in one pass: the
// seams between chunks need no other check. Each chunk is read by the
// line reader itself (strict_records.hpp), its records and their lines
// are delivered in file order, and a chunk that holds a problem is given
// back, with everything after it, to the one-pass reader, which then
// names the problem as it always does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "brelvan.hpp"
#include "records/strict_records.hpp"
#include "scan/text_scanner.hpp"

namespace brelvan {

// One chunk: its bytes, whole lines (only the source's last line may lack
// its '\n'), and what reading them gave.
struct LineChunk {
    std::uint64_t start = 0;  // offset in the source of its first byte, a line start
    std::vector<char> bytes;
    bool tagsAsReals = false;
    std::vector<HydroData> records;
    std::vector<std::uint64_t> lines;  // the line of each record, from 1 at the chunk's start
    std::uint64_t newlines = 0;        // '\n' among its bytes
    bool whole = false;                // every line one record or blank
    std::exception_ptr failure;        // what reading it threw (no memory, say)
};

// Reads the chunk's lines, as a worker thread does: its records and
// lines, its newlines, and whether it was whole. Never throws: a failure
// is kept in the chunk, for the thread that delivers it.
void readLineChunk(LineChunk& chunk) noexcept;

// Where cutting a source into chunks is: the bytes read past the last
// chunk's end (a line not yet ended), the source's offset of the first of
// them, and whether the source has ended, or failed.
struct ChunkCutter {
    ByteSource source;
    std::size_t chunkBytes;
    std::vector<char> carried;
    std::uint64_t nextStart = 0;
    bool sourceDone = false;
    bool readFailed = false;
};

// The next chunk of the source: about chunkBytes of whole lines (more
// when a line is longer), or the rest at its end. False when nothing is
// left to cut.
bool cutNextChunk(ChunkCutter& cutter, LineChunk& chunk);

}  // namespace brelvan
