// libFuzzer target: the scanner must read any input exactly as formatted
// stream extraction does. The first byte picks the block size and the token
// limit, so tokens get split at every kind of place, some are read by the
// long-token path, and blocks of 128 bytes or more let whole records be
// read from whitespace masks.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/reader_comparison.hpp"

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
    return 0;
}
