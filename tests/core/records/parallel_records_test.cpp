// The workers of a parallel reading, below the reading session: what a
// worker throws reaches the thread that delivers, in file order.
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/parallel_records.hpp"

// What a worker throws (here from the work after its chunk is read) is
// thrown on the thread that delivers, at that chunk, after the records of
// the chunks before it.
void throwPastTheFirstChunks(brelvan::RecordChunk& chunk) {
    if (chunk.start >= 100) {
        throw std::runtime_error("a worker failed");
    }
}

TEST(ParallelRecords, AWorkersFailureIsThrownWhereItsChunkIsDelivered) {
    std::string text;
    for (int i = 0; i < 20; ++i) {
        text += "1 2 3 4 5 6 7 8 " + std::to_string(i) + "\n";
    }
    std::istringstream in(text);
    brelvan::ParallelRecords reading;
    reading.cutter.source = brelvan::sourceOf(in);
    reading.cutter.chunkBytes = 40;
    reading.afterRead = throwPastTheFirstChunks;
    reading.maxInFlight = 4;
    ASSERT_EQ(2u, brelvan::startWorkers(reading.pool, 2, 0));
    std::vector<int> tags;
    auto deliver = [&tags](const brelvan::RecordChunk& chunk, std::size_t from, std::size_t to,
                           std::uint64_t) {
        for (std::size_t i = from; i < to; ++i) {
            tags.push_back(chunk.records[i].tag);
        }
    };
    auto never = [] { return false; };
    std::size_t delivered = 0;
    EXPECT_THROW(
        {
            while (brelvan::readParallelRecords(reading, SIZE_MAX, deliver, never, delivered) ==
                   brelvan::ParallelEnd::maxRecords) {
            }
        },
        std::runtime_error);
    // The chunks that start before byte 100 hold the records of lines 0 to 5.
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5}), tags);
}
