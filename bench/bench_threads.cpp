// brelvan_threads FILE...: where the time of reading with worker threads
// goes, for the scaling model in docs/performance.md. For each file, best
// of 7: one pass by lines; the calling thread's serial work (the file read
// and cut into chunks of 256 KiB, the records handed on); the parsing of the
// chunks on one thread; and the reading with two workers, with chunks cut
// in order by the calling thread, and read by the workers at their offsets
// (where the file's reading is theirs, and only the hand-on is serial);
// and the whole reading through the package's reading session, with one
// thread and with two.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "records/line_records.hpp"
#include "records/parallel_records.hpp"
#include "records/reading_session.hpp"
#include "records/record_reader.hpp"

namespace {

using namespace brelvan;

constexpr std::size_t kChunkBytes = std::size_t{1} << 18;  // as the package reads

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Times {
    double onePass = 1e9, cut = 1e9, handOn = 1e9, parse = 1e9, twoWorkers = 1e9, atOffsets = 1e9;
    double session1 = 1e9, session2 = 1e9;
};

double timeOnePass(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    TextScanner scanner = makeScanner(sourceOf(file));
    ReadProgress progress;
    LineState lines;
    double sum = 0;
    const double start = now();
    readLineRecords(scanner, progress, lines, SIZE_MAX,
                    [&sum](const HydroData& record, std::uint64_t) { sum += record.factor1; });
    const double taken = now() - start;
    std::fclose(file);
    return sum == 0.5 ? 0 : taken;
}

std::vector<RecordChunk> chunksOf(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    ChunkCutter cutter{sourceOf(file), kChunkBytes};
    std::vector<RecordChunk> chunks(1);
    while (cutNextChunk(cutter, chunks.back())) {
        chunks.emplace_back();
    }
    chunks.pop_back();
    std::fclose(file);
    return chunks;
}

// Cutting into one chunk again and again, its buffers reused, as the
// pipeline reuses them.
double timeCut(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    ChunkCutter cutter{sourceOf(file), kChunkBytes};
    RecordChunk chunk;
    const double start = now();
    while (cutNextChunk(cutter, chunk)) {
    }
    const double taken = now() - start;
    std::fclose(file);
    return taken;
}

double timeTwoWorkers(const char* path, bool atOffsets) {
    std::FILE* file = std::fopen(path, "rb");
    ParallelRecords reading;
    reading.cutter.source = sourceOf(file);
    reading.cutter.chunkBytes = kChunkBytes;
    if (atOffsets) {
        readAtOffsets(reading, offsetSourceOf(file, std::filesystem::file_size(path)), 0);
    }
    reading.maxInFlight = 4;
    startWorkers(reading.pool, 2);
    double sum = 0;
    auto deliver = [&sum](const RecordChunk& chunk, std::size_t from, std::size_t to, std::uint64_t) {
        for (std::size_t i = from; i < to; ++i) {
            sum += chunk.records[i].factor1;
        }
    };
    auto never = [] { return false; };
    std::size_t delivered = 0;
    const double start = now();
    // At offsets, the end of the file's size hands back to one pass, which
    // would find nothing more: not timed.
    while (readParallelRecords(reading, SIZE_MAX, deliver, never, delivered) == ParallelEnd::maxRecords) {
    }
    const double taken = now() - start;
    std::fclose(file);
    return sum == 0.5 ? 0 : taken;
}

struct SumSink {
    double sum = 0;
    void record(const HydroData& data) {
        sum += data.factor1;
    }
    void recordOnLine(const HydroData& data, std::uint64_t) {
        sum += data.factor1;
    }
    void span(const RecordChunk& chunk, std::size_t from, std::size_t to, std::uint64_t) {
        for (std::size_t i = from; i < to; ++i) {
            sum += chunk.records[i].factor1;
        }
    }
};

// The whole reading, by lines, as the package reads a file by name.
double timeSession(const char* path, unsigned threads) {
    ReadingSession session;
    ReadingOptions options;
    options.threads = threads;
    if (openSessionFile(session, path, options) != 0) {
        return 0;
    }
    SumSink sink;
    const double start = now();
    while (session.end == SessionEnd::reading) {
        readSession(session, SIZE_MAX, sink);
    }
    const double taken = now() - start;
    return sink.sum == 0.5 ? 0 : taken;
}

void measure(const char* path) {
    Times best;
    for (int run = 0; run < 7; ++run) {
        best.onePass = std::min(best.onePass, timeOnePass(path));
        best.cut = std::min(best.cut, timeCut(path));
        std::vector<RecordChunk> chunks = chunksOf(path);
        for (RecordChunk& chunk : chunks) {
            readRecordChunk(chunk);  // once, so that the timed pass reuses warm buffers
        }
        double start = now();
        for (RecordChunk& chunk : chunks) {
            readRecordChunk(chunk);
        }
        best.parse = std::min(best.parse, now() - start);
        double sum = 0;
        start = now();
        for (const RecordChunk& chunk : chunks) {
            for (const HydroData& record : chunk.records) {
                sum += record.factor1;
            }
        }
        best.handOn = std::min(best.handOn, now() - start + (sum == 0.5 ? 1 : 0));
        best.twoWorkers = std::min(best.twoWorkers, timeTwoWorkers(path, false));
        best.atOffsets = std::min(best.atOffsets, timeTwoWorkers(path, true));
        best.session1 = std::min(best.session1, timeSession(path, 1));
        best.session2 = std::min(best.session2, timeSession(path, 2));
    }
    const double serial = best.cut + best.handOn;
    std::printf(
        "%s: one pass %.3f s; serial: read and cut %.3f s, hand on %.3f s; parse %.3f s; "
        "serial share %.2f in order, %.2f at offsets; two workers %.3f s (%.2fx) in order, %.3f s (%.2fx) at "
        "offsets\n",
        path, best.onePass, best.cut, best.handOn, best.parse, serial / (serial + best.parse),
        best.handOn / (serial + best.parse), best.twoWorkers, best.onePass / best.twoWorkers, best.atOffsets,
        best.onePass / best.atOffsets);
    std::printf("%s: the reading session, end to end: one thread %.3f s, two %.3f s (%.2fx)\n", path,
                best.session1, best.session2, best.session1 / best.session2);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        measure(argv[i]);
    }
    return 0;
}
