// Records read a chunk of whole lines at a time, so that several threads
// can read the chunks of one source at once. Each chunk starts at a line
// start, a guess at a record's start, and is read by the reader of its
// layout alone: one record per line (line_records.hpp), or nine values a
// record whatever the line breaks (record_reader.hpp).
//
// A chunk is whole when its reading ended exactly at its end, between two
// records: then the next chunk's guess was right, since reading in one
// pass would start there too. By lines every line is a record or blank,
// so every guess is right; as a stream, a record that runs over a line
// break at a chunk's end leaves that chunk short of whole. The reading in
// file order (parallel_records.hpp) delivers whole chunks only, and gives
// the first that is not whole back to the one-pass reader, with all that
// follows it: that reader then finds what the chunk's reader found (or,
// for a record cut by the seam, reads it whole), exactly as it always does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <vector>

#include "brelvan.hpp"
#include "records/line_records.hpp"
#include "scan/text_scanner.hpp"

namespace brelvan {

// A source that can be read at any offset, by several threads at once, up
// to the end it had when the reading began: a file by name. readAt gives
// as many bytes as asked for unless the source ends first, or fails, which
// failed then says.
struct OffsetSource {
    std::size_t (*readAt)(void* context, std::uint64_t offset, char* buffer, std::size_t size, bool& failed);
    void* context;
    std::uint64_t end;
};

// A file read at offsets, to end (its size when the reading began); only
// where canReadAt(file) says so (platform/file_offsets.hpp).
OffsetSource offsetSourceOf(std::FILE* file, std::uint64_t end);

// Where a chunk of a source read at offsets lies, so that the worker that
// reads it can find its bytes itself: chunk k of a reading from base
// holds the lines that start in [base + k * size, base + (k + 1) * size).
// Its neighbours find the same line start between them, each on its own.
// A line start or end further than longLine from where its search began
// makes the chunk one pass's (lineTooLong): no chunk reads on through a
// long line, which every chunk in flight within it would otherwise do.
struct ChunkPlace {
    const OffsetSource* source = nullptr;  // null: the bytes are given
    std::uint64_t base = 0;                // a line start, where the reading began
    std::uint64_t from = 0;                // base + k * size
    std::uint64_t to = 0;                  // base + (k + 1) * size
    std::uint64_t longLine = UINT64_MAX;
};

// One record per line, or nine values a record whatever the line breaks
// (the job's grammar).
enum class Layout { lines, stream };

// One chunk: its bytes, whole lines (only the source's last line may lack
// its '\n'), and what reading them gave.
struct RecordChunk {
    ChunkPlace place;         // for a worker to read its bytes from
    std::uint64_t start = 0;  // offset in the source of its first byte, a line start
    std::vector<char> bytes;
    Layout layout = Layout::lines;
    bool keepLines = true;  // by lines, whether each record's line is noted
    bool tagsAsReals = false;
    std::vector<HydroData> records;
    std::vector<std::uint64_t> lines;  // with keepLines, the line of each record, from 1 at the chunk's start
    std::uint64_t newlines = 0;        // '\n' among its bytes
    // Run by the worker on a whole chunk, for what the reading wants of
    // each record besides the record (values, one a record), so that the
    // thread that delivers in order has less to do.
    void (*afterRead)(RecordChunk&) = nullptr;
    std::vector<double> values;
    bool whole = false;  // read to its end, between two records
    // Its last line may go on past its end, which is where the source
    // failed, or the end that a file read at offsets had when the reading
    // began: the one-pass reader is to read that line.
    bool endUnsure = false;
    // A line of it runs further than the long line's bound: not read, the
    // one-pass reader's.
    bool lineTooLong = false;
    std::exception_ptr failure;  // what reading it threw (no memory, say)
};

// Reads the chunk, as a worker thread does: its bytes, when it has a
// place, then its records (and, by lines, their lines and its newlines),
// and whether it was whole. Never throws: a failure is kept in the chunk,
// for the thread that delivers it.
void readRecordChunk(RecordChunk& chunk) noexcept;

// Where cutting a source into chunks is: the bytes read past the last
// chunk's end (a line not yet ended), the source's offset of the first of
// them, and whether the source has ended, or failed.
struct ChunkCutter {
    ByteSource source;
    std::size_t chunkBytes;
    std::vector<char> carried;
    std::uint64_t nextStart = 0;
    bool sourceDone = false;
    bool readFailed = false;  // the source failed: its last chunk ends where the failure began
    // A line longer than this ends the cutting: the chunk that holds its
    // start takes every byte held and is marked lineTooLong.
    std::size_t longLineBytes = SIZE_MAX;
    bool blocked = false;  // such a chunk was cut; nothing more is
};

// The next chunk of the source: about chunkBytes of whole lines (more
// when a line is longer, up to the long line's bound), or the rest at its
// end. False when nothing is left to cut.
bool cutNextChunk(ChunkCutter& cutter, RecordChunk& chunk);

// Reads ahead until the cutter holds at least bytes; false when the source
// ended (or failed) first.
bool holdsAtLeast(ChunkCutter& cutter, std::size_t bytes);

}  // namespace brelvan
