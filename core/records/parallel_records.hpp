// Reading records with several threads: the calling thread cuts the
// source into chunks of whole lines (record_chunks.hpp) and delivers each
// chunk's records in file order, while worker threads read the chunks
// ahead of it. A source that can be read at offsets (a file by name) is
// not read by the calling thread at all: it gives each worker a chunk's
// place, and the worker reads the chunk's bytes itself. Whatever the
// number of threads or the size of the chunks, the records, their lines
// and where reading stops are those of one pass: every chunk delivered
// was whole, so the next starts where one pass would be, and the first
// chunk that is not whole, or the end of a source that failed, hands the
// rest back to the one-pass reader from that chunk's first byte.
//
// Memory: at most twice as many chunks as workers, and one more, are held
// at once (those delivered are kept for their buffers, and used again),
// each its bytes and its records, lines and powers. A chunk holds no more
// than its span and a long line's bound past each end of it: a line
// longer than that is one pass's (record_chunks.hpp), so that a long line
// costs neither memory nor time in proportion to the chunks in flight.
//
// Header only, so that only what uses it starts threads.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "brelvan.hpp"
#include "platform/worker_threads.hpp"
#include "records/record_chunks.hpp"

namespace brelvan {

struct PooledChunk {
    RecordChunk chunk;
    bool ready = false;  // read by a worker (under the pool's mutex)
};

// The worker threads and the chunks between them and the calling thread.
struct ChunkPool {
    std::mutex mutex;
    std::condition_variable work;                      // a chunk is waiting, or the pool is stopping
    std::condition_variable read;                      // a chunk has been read
    std::deque<std::shared_ptr<PooledChunk>> waiting;  // not yet taken by a worker
    std::deque<std::shared_ptr<PooledChunk>> inOrder;  // not yet delivered, in file order
    std::vector<WorkerThread> workers;
    bool stopping = false;

    ChunkPool() = default;
    ChunkPool(const ChunkPool&) = delete;
    ChunkPool& operator=(const ChunkPool&) = delete;
    ~ChunkPool();
};

inline void runWorker(ChunkPool& pool) {
    std::unique_lock<std::mutex> lock(pool.mutex);
    for (;;) {
        pool.work.wait(lock, [&pool] { return pool.stopping || !pool.waiting.empty(); });
        if (pool.stopping) {
            return;
        }
        const std::shared_ptr<PooledChunk> next = pool.waiting.front();
        pool.waiting.pop_front();
        lock.unlock();
        readRecordChunk(next->chunk);
        lock.lock();
        next->ready = true;
        pool.read.notify_all();
    }
}

// Starts up to count workers; how many started. A thread that cannot
// start, or would not fit in the address space the process may have,
// means fewer threads, not a failure. bytesEach: what a worker's chunks
// hold.
inline unsigned startWorkers(ChunkPool& pool, unsigned count, std::uint64_t bytesEach) {
    count = threadsThatFit(count, bytesEach);
    for (unsigned i = 0; i < count; ++i) {
        try {
            pool.workers.emplace_back([&pool] { runWorker(pool); });
        } catch (const std::system_error&) {
            break;
        }
    }
    return static_cast<unsigned>(pool.workers.size());
}

// Stops the workers, each after the chunk it is reading, and forgets
// every chunk.
inline void stopWorkers(ChunkPool& pool) {
    {
        const std::lock_guard<std::mutex> lock(pool.mutex);
        pool.stopping = true;
        pool.waiting.clear();
    }
    pool.work.notify_all();
    for (WorkerThread& worker : pool.workers) {
        worker.join();
    }
    pool.workers.clear();
    pool.inOrder.clear();
}

inline ChunkPool::~ChunkPool() {
    stopWorkers(*this);
}

// A reading of lines in parallel: the cutter (or the source read at
// offsets, and the next chunk's place in it), the pool, and the first
// undelivered chunk's place.
struct ParallelRecords {
    ChunkCutter cutter;
    std::optional<OffsetSource> offsets;
    std::uint64_t firstPlace = 0;  // at offsets: where the reading began, a line start
    std::uint64_t nextPlace = 0;   // and where the next chunk's lines start (chunks of cutter.chunkBytes)
    ChunkPool pool;
    Layout layout = Layout::lines;
    bool tagsAsReals = false;
    // By lines: whether the workers note each record's line, and whether
    // the records now delivered need them (from then on they are noted; a
    // chunk read before without them is read again, on the delivering
    // thread, from the bytes it holds).
    bool keepLines = true;
    bool needLines = true;
    void (*afterRead)(RecordChunk&) = nullptr;  // given to each chunk
    std::uint64_t line = 1;                     // the line of the first undelivered chunk's first byte
    std::uint64_t undelivered = 0;              // that byte's offset in the source
    std::size_t delivered = 0;                  // records of that chunk already delivered
    std::size_t maxInFlight = 2;
    std::size_t longLineBytes = SIZE_MAX;  // see ChunkPlace::longLine
    // Chunks delivered, kept for their buffers: memory that is already the
    // process's costs no page faults to fill again.
    std::vector<std::shared_ptr<PooledChunk>> spare;
};

// How a call of readParallelRecords ended.
enum class ParallelEnd {
    maxRecords,   // it delivered as many records as asked for
    endOfSource,  // every chunk was whole: the source is read to its end
    handBack,     // the rest is for the one-pass reader (handBackBytes), from firstUndelivered
    interrupted,  // interrupted() said to stop
};

// Where reading at offsets starts: at start, a line start, in chunks of
// about chunkBytes; held, whole lines from start on already read, is cut
// first, so that what was read is not read again.
inline void readAtOffsets(ParallelRecords& reading, const OffsetSource& source, std::uint64_t start,
                          std::vector<char> held = {}) {
    reading.offsets = source;
    reading.cutter.carried = std::move(held);
    reading.cutter.nextStart = start;
    reading.cutter.sourceDone = true;
    reading.firstPlace = start + reading.cutter.carried.size();
    reading.nextPlace = reading.firstPlace;
    reading.undelivered = start;
}

// The next chunk, cut from the source or placed in it; false when the
// source has no more.
inline bool nextChunk(ParallelRecords& reading, RecordChunk& chunk) {
    chunk.lineTooLong = false;
    if (!reading.offsets || !reading.cutter.carried.empty()) {
        chunk.place = ChunkPlace{};
        return cutNextChunk(reading.cutter, chunk);
    }
    if (reading.nextPlace >= reading.offsets->end) {
        return false;
    }
    const std::uint64_t size = std::max<std::size_t>(reading.cutter.chunkBytes, 1);
    chunk.place = ChunkPlace{&*reading.offsets, reading.firstPlace, reading.nextPlace,
                             reading.nextPlace + size, reading.longLineBytes};
    reading.nextPlace += size;
    return true;
}

// Cuts and submits chunks until maxInFlight are held or the source ends.
inline void submitChunks(ParallelRecords& reading) {
    ChunkPool& pool = reading.pool;
    while (pool.inOrder.size() < reading.maxInFlight) {
        std::shared_ptr<PooledChunk> next;
        if (reading.spare.empty()) {
            next = std::make_shared<PooledChunk>();
        } else {
            next = std::move(reading.spare.back());
            reading.spare.pop_back();
            next->ready = false;
            next->chunk.whole = false;
        }
        if (!nextChunk(reading, next->chunk)) {
            reading.spare.push_back(std::move(next));
            return;
        }
        next->chunk.layout = reading.layout;
        next->chunk.keepLines = reading.keepLines;
        next->chunk.afterRead = reading.afterRead;
        next->chunk.tagsAsReals = reading.tagsAsReals;
        {
            const std::lock_guard<std::mutex> lock(pool.mutex);
            pool.inOrder.push_back(next);
            pool.waiting.push_back(next);
        }
        pool.work.notify_one();
    }
}

// Waits for the first undelivered chunk to be read, asking interrupted()
// every 50 ms; false when it said to stop.
template <typename Interrupted>
bool waitForFirstChunk(ChunkPool& pool, Interrupted& interrupted) {
    std::unique_lock<std::mutex> lock(pool.mutex);
    const std::shared_ptr<PooledChunk> first = pool.inOrder.front();
    while (!pool.read.wait_for(lock, std::chrono::milliseconds(50), [&first] { return first->ready; })) {
        lock.unlock();
        if (interrupted()) {
            return false;
        }
        lock.lock();
    }
    return true;
}

// Delivers up to maxRecords further records in file order, a run of one
// chunk's at a time: deliver(chunk, from, to, lineBase) for its records
// [from, to), whose lines are lineBase + chunk.lines[i] by lines.
// delivered counts them. interrupted() is asked while a chunk is waited
// for and after each chunk delivered, so that a reading whose workers
// keep ahead of it stops as soon as one waiting for them would.
template <typename Deliver, typename Interrupted>
ParallelEnd readParallelRecords(ParallelRecords& reading, std::size_t maxRecords, Deliver& deliver,
                                Interrupted& interrupted, std::size_t& delivered) {
    ChunkPool& pool = reading.pool;
    delivered = 0;
    reading.keepLines = reading.keepLines || reading.needLines;
    for (;;) {
        submitChunks(reading);
        // A file read at offsets may have grown since: one pass reads on
        // from the end it had, to wherever it ends now.
        if (pool.inOrder.empty()) {
            return reading.cutter.readFailed || reading.offsets ? ParallelEnd::handBack
                                                                : ParallelEnd::endOfSource;
        }
        if (!waitForFirstChunk(pool, interrupted)) {
            return ParallelEnd::interrupted;
        }
        RecordChunk& chunk = pool.inOrder.front()->chunk;
        if (chunk.layout == Layout::lines && reading.keepLines && !chunk.keepLines) {
            chunk.keepLines = true;
            chunk.place.source = nullptr;  // its bytes are held
            readRecordChunk(chunk);
        }
        if (chunk.failure) {
            std::rethrow_exception(chunk.failure);
        }
        // A chunk whose last line was cut short by a read error may read as
        // whole; what the error does to it is the one-pass reader's to say.
        // One that does not start where the last ended was read from a file
        // that changed meanwhile.
        if (!chunk.whole || chunk.endUnsure || chunk.start != reading.undelivered) {
            return ParallelEnd::handBack;
        }
        const std::size_t from = reading.delivered;
        const std::size_t to = from + std::min(chunk.records.size() - from, maxRecords - delivered);
        deliver(chunk, from, to, reading.line - 1);
        delivered += to - from;
        reading.delivered = to;
        if (to < chunk.records.size()) {
            return ParallelEnd::maxRecords;
        }
        reading.line += chunk.newlines;
        reading.undelivered += chunk.bytes.size();
        reading.delivered = 0;
        reading.spare.push_back(std::move(pool.inOrder.front()));
        pool.inOrder.pop_front();
        if (delivered == maxRecords) {
            return ParallelEnd::maxRecords;
        }
        if (interrupted()) {
            return ParallelEnd::interrupted;
        }
    }
}

// The capacity of the buffers of the chunks that no worker is reading:
// those read and not yet delivered, and the spare ones.
inline std::uint64_t chunkBufferBytes(const RecordChunk& chunk) {
    return chunk.bytes.capacity() + chunk.records.capacity() * sizeof(HydroData) +
           chunk.lines.capacity() * sizeof(std::uint64_t) + chunk.values.capacity() * sizeof(double);
}

inline std::uint64_t heldBufferBytes(ParallelRecords& reading) {
    std::uint64_t bytes = reading.cutter.carried.capacity();
    for (const std::shared_ptr<PooledChunk>& spare : reading.spare) {
        bytes += chunkBufferBytes(spare->chunk);
    }
    const std::lock_guard<std::mutex> lock(reading.pool.mutex);
    for (const std::shared_ptr<PooledChunk>& held : reading.pool.inOrder) {
        if (held->ready) {
            bytes += chunkBufferBytes(held->chunk);
        }
    }
    return bytes;
}

// After handBack: the bytes from the first undelivered chunk's start on
// that were read from the source and not delivered, in order, for the
// one-pass reader to read before the rest of the source (none for a
// source read at offsets, which is read again from firstUndelivered).
// Stops the workers; heldBytes is then what every chunk's buffers held.
inline std::vector<char> handBackBytes(ParallelRecords& reading, std::uint64_t& heldBytes) {
    std::vector<std::shared_ptr<PooledChunk>> held(reading.pool.inOrder.begin(), reading.pool.inOrder.end());
    stopWorkers(reading.pool);
    heldBytes = reading.cutter.carried.capacity();
    for (const auto& chunks : {std::cref(held), std::cref(reading.spare)}) {
        for (const std::shared_ptr<PooledChunk>& chunk : chunks.get()) {
            heldBytes += chunkBufferBytes(chunk->chunk);
        }
    }
    std::vector<char> bytes;
    if (reading.offsets) {
        return bytes;
    }
    for (const std::shared_ptr<PooledChunk>& chunk : held) {
        bytes.insert(bytes.end(), chunk->chunk.bytes.begin(), chunk->chunk.bytes.end());
    }
    bytes.insert(bytes.end(), reading.cutter.carried.begin(), reading.cutter.carried.end());
    reading.cutter.carried.clear();
    return bytes;
}

// The source's offset of the first byte not delivered.
inline std::uint64_t firstUndelivered(const ParallelRecords& reading) {
    return reading.undelivered;
}

}  // namespace brelvan
