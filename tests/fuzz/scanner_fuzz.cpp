// libFuzzer target: the scanner must read any input exactly as formatted
// stream extraction does, and reading with worker threads, by lines and as
// a stream, exactly as one pass does. The first byte picks the block size
// and the token limit, so tokens get split at every kind of place, some are
// read by the long-token path, and blocks of 128 bytes or more let whole
// records be read from whitespace masks. Half the inputs end in a read
// error, which must cut reading at the same place whatever the blocks. Some
// inputs are also read by the threads, with chunks of 1 to 61 bytes, so
// that seams fall anywhere.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/reader_comparison.hpp"
#include "support/session_comparison.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const unsigned choice = data[0];
    const std::size_t blockSize = choice % 3 == 0   ? 4096
                                  : choice % 3 == 1 ? 128 + choice % 97
                                                    : 1 + choice % 32;
    const brelvan_test::ScannerSizes sizes{blockSize, choice < 128 ? 1u << 20 : 1 + choice % 16u};
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string differs = brelvan_test::difference(text, sizes);
    if (!differs.empty()) {
        std::fprintf(stderr, "scanner and stream extraction differ (%s), block size %zu, token limit %zu\n",
                     differs.c_str(), sizes.blockSize, sizes.tokenLimit);
        std::abort();
    }
    // Half the inputs also fail with a read error, at a byte the input's
    // size picks: what is read before it must not depend on the blocks.
    const std::size_t failAt = size % 2 == 0 ? SIZE_MAX : (std::size_t{choice} * 31 + size / 2) % size;
    const brelvan::Layout layout =
        (size / 3 / 61) % 2 == 0 ? brelvan::Layout::lines : brelvan::Layout::stream;
    const std::string blocks = brelvan_test::blockDifference(text, layout, blockSize, failAt);
    if (!blocks.empty()) {
        std::fprintf(stderr, "blocks of %zu and of 1 MiB differ (%s), %s, read error at %zu\n", blockSize,
                     blocks.c_str(), layout == brelvan::Layout::lines ? "by lines" : "as a stream", failAt);
        std::abort();
    }
    // Starting threads costs a hundred times more than reading such an
    // input: one input in 32 is also read by them, in one layout, so that
    // the scanner's own comparison keeps most of the time. The input's
    // size, which the fuzzer varies as much as its first byte, picks the
    // threads and their chunks.
    if ((choice + size) % 32 != 0) {
        return 0;
    }
    const unsigned threads = 1 + size % 3;
    const std::size_t chunkBytes = 1 + (size / 3) % 61;
    const brelvan_test::Cut cut =
        (size / 2) % 2 == 0 ? brelvan_test::Cut::inOrder : brelvan_test::Cut::atOffsets;
    const std::string parallel =
        brelvan_test::parallelDifference(text, layout, threads, chunkBytes, failAt, cut);
    if (!parallel.empty()) {
        std::fprintf(stderr,
                     "%u threads and one pass differ (%s), %s, chunks of %zu bytes, read error at %zu\n",
                     threads, parallel.c_str(), layout == brelvan::Layout::lines ? "by lines" : "as a stream",
                     chunkBytes, failAt);
        std::fprintf(stderr, "chunks %s\n",
                     cut == brelvan_test::Cut::atOffsets ? "read at offsets" : "cut in order");
        std::abort();
    }
    return 0;
}
