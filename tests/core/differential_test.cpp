// The scanner against formatted stream extraction, over generated inputs.
// BRELVAN_DIFFERENTIAL_CASES sets how many (default 20000);
// BRELVAN_DIFFERENTIAL_SEED sets where the generator starts.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "input_generator.hpp"
#include "reader_comparison.hpp"
#include "test_support.hpp"

namespace {

using namespace brelvan_test;

// A variable that is set but does not start with a number gives 0, not the fallback. With 0 cases
// the loop in the test below is skipped and its last check, 0 > 0, fails.
std::uint64_t fromEnvironment(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr ? std::strtoull(text, nullptr, 10) : fallback;
}

// Keeps printable ASCII and writes other bytes as \xNN. The backslash is coded too, as \x5c, so
// that a code in the output cannot be mistaken for input text.
std::string escaped(const std::string& text) {
    std::string out;
    // Unsigned, because a negative char would be widened and print as eight hex digits, too long
    // for code.
    for (const unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", c);
            out += code;
        }
    }
    return out;
}

TEST(Differential, ScannerReadsGeneratedInputsAsStreamExtractionDoes) {
    const std::uint64_t cases = fromEnvironment("BRELVAN_DIFFERENTIAL_CASES", 20000);
    const std::uint64_t seed = fromEnvironment("BRELVAN_DIFFERENTIAL_SEED", 1);
    InputGenerator generator(seed);
    std::uint64_t records = 0;
    for (std::uint64_t i = 0; i < cases; ++i) {
        const std::string text = generator.text();
        const std::size_t blockSize = generator.blockSize();
        const std::string differs = difference(text, blockSize);
        // An empty string means that the readers agree. The first difference ends the test, with
        // the case and block size needed to repeat it.
        ASSERT_EQ("", differs) << "case " << i << ", block size " << blockSize << ": \"" << escaped(text)
                               << "\"";
        records += oracleReadAll(text).records.size();
    }
    std::printf("%llu inputs, %llu records read alike\n", static_cast<unsigned long long>(cases),
                static_cast<unsigned long long>(records));
    // With 20000 cases, more than 10000 records must come out; otherwise agreement could rest on
    // rejected inputs.
    EXPECT_GT(records, cases / 2);  // the generator must mostly produce readable data
}

// Inputs whose tokens straddle block boundaries at every possible offset.
TEST(Differential, EveryBlockSizeSplitsTokensAlike) {
    const std::string text =
        "  -1.7976931348623157e308\t+0.000000000000000000000000000000000000001e-300\n"
        "9007199254740993.0000000000000000001 .5 1. 00012 1e400 2147483647\r\n"
        "1 2 3 4 5 6 7 8 -2147483648 1e5.5 2 3 4 5 6 7 8 9\v\f 1 2 3 4 5 6 7 8 12.5 1 2 3 4 5 6 7 1e";
    // Runs one past the length, so the last block has room for the whole text.
    for (std::size_t blockSize = 1; blockSize <= text.size() + 1; ++blockSize) {
        EXPECT_EQ("", difference(text, blockSize)) << "block size " << blockSize;
    }
}

}  // namespace
