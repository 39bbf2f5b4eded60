// libFuzzer target: the scanner must read any input exactly as formatted
// stream extraction does. The first byte picks the block size, so tokens
// get split at every kind of place.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "reader_comparison.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t blockSize = 1 + data[0] % 64;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string differs = brelvan_test::difference(text, blockSize);
    if (!differs.empty()) {
        std::fprintf(stderr, "scanner and stream extraction differ (%s), block size %zu\n", differs.c_str(),
                     blockSize);
        std::abort();
    }
    return 0;
}
