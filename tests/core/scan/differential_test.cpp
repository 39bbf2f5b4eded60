// The scanner against formatted stream extraction, over generated inputs.
// BRELVAN_DIFFERENTIAL_CASES sets how many (default 20000);
// BRELVAN_DIFFERENTIAL_SEED sets where the generator starts.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/input_generator.hpp"
#include "support/reader_comparison.hpp"
#include "support/test_support.hpp"

namespace {

using namespace brelvan_test;

std::uint64_t fromEnvironment(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr ? std::strtoull(text, nullptr, 10) : fallback;
}

std::string escaped(const std::string& text) {
    std::string out;
    for (const char byte : text) {
        const auto c = static_cast<unsigned char>(byte);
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

// The judge is libstdc++'s stream extraction on glibc, whose grammar and
// rounding the scanner keeps. Other libraries extract some tokens
// differently (libc++ reads "0x10", "12abc", "1e400" and "4e-324" its own
// way; libstdc++ on Windows rounds through msvcrt's strtod, which misreads
// numbers of a million digits), so elsewhere the token table and the
// workflow tests define what is read.
class Differential : public ::testing::Test {
protected:
    void SetUp() override {
#if !(defined(__GLIBCXX__) && defined(__GLIBC__))
        GTEST_SKIP() << "the stream-extraction judge is libstdc++'s on glibc";
#endif
    }
};

TEST_F(Differential, ScannerReadsGeneratedInputsAsStreamExtractionDoes) {
    const std::uint64_t cases = fromEnvironment("BRELVAN_DIFFERENTIAL_CASES", 20000);
    const std::uint64_t seed = fromEnvironment("BRELVAN_DIFFERENTIAL_SEED", 1);
    InputGenerator generator(seed);
    std::uint64_t records = 0;
    for (std::uint64_t i = 0; i < cases; ++i) {
        const std::string text = generator.text();
        const ScannerSizes sizes = generator.sizes();
        const std::string differs = difference(text, sizes);
        ASSERT_EQ("", differs) << "case " << i << ", block size " << sizes.blockSize << ", token limit "
                               << sizes.tokenLimit << ": \"" << escaped(text) << "\"";
        records += oracleReadAll(text).records.size();
    }
    std::printf("%llu inputs, %llu records read alike\n", static_cast<unsigned long long>(cases),
                static_cast<unsigned long long>(records));
    EXPECT_GT(records, cases / 2);  // the generator must mostly produce readable data
}

// Inputs whose tokens straddle block boundaries at every possible offset.
TEST_F(Differential, EveryBlockSizeSplitsTokensAlike) {
    const std::string text =
        "  -1.7976931348623157e308\t+0.000000000000000000000000000000000000001e-300\n"
        "9007199254740993.0000000000000000001 .5 1. 00012 1e400 2147483647\r\n"
        "1 2 3 4 5 6 7 8 -2147483648 1e5.5 2 3 4 5 6 7 8 9\v\f 1 2 3 4 5 6 7 8 12.5 1 2 3 4 5 6 7 1e";
    for (std::size_t blockSize = 1; blockSize <= text.size() + 1; ++blockSize) {
        EXPECT_EQ("", difference(text, {blockSize, 1 << 20})) << "block size " << blockSize;
        EXPECT_EQ("", difference(text, {blockSize, blockSize})) << "block size and limit " << blockSize;
    }
}

// A token far longer than the scanner may hold is read as it streams by:
// its value is still exact and the buffer never grows past the limit.
TEST_F(Differential, LongTokensAreReadInBoundedMemory) {
    const std::string halfway = "1.00000000000000011102230246251565404236316680908203125";
    const std::string zeros(1 << 20, '0');
    const std::string texts[] = {
        halfway + zeros + " 2 3 4 5 6 7 8 9",                // a tie: rounds to even, 1.0
        halfway + zeros + "1 2 3 4 5 6 7 8 9",               // just above the tie: rounds up
        "-" + zeros + "2.5e" + zeros + "3 2 3 4 5 6 7 8 9",  // 2.5e3, leading zeros everywhere
        "0." + zeros + "1e1048577 2 3 4 5 6 7 8 9",          // the point moved back by its exponent: 1
        "1" + zeros + "e-1048500 2 3 4 5 6 7 8 9",           // 1e76
        "1" + zeros + " 2 3 4 5 6 7 8 9",                    // overflows
        "1 2 3 4 5 6 7 8 " + zeros + "42",                   // an int with a million leading zeros
        "1 2 3 4 5 6 7 8 -" + zeros + "1" + zeros,           // an int far out of range
        "1 2 3 4 5 6 7 8 " + zeros + "e",
    };
    for (const std::string& text : texts) {
        EXPECT_EQ("", difference(text, {4096, 256})) << escaped(text.substr(0, 80));
        std::istringstream in(text);
        brelvan::TextScanner scanner = brelvan::makeScanner(in, 4096, 256);
        brelvan::ReadProgress progress;
        brelvan::readRecords(scanner, progress, SIZE_MAX, [](const HydroData&) {});
        EXPECT_LE(scanner.buffer.size(), 4096u + 64u);
    }
    EXPECT_EQ(1.0, oracleReadAll(texts[0]).records.at(0).factor1);
    EXPECT_EQ(std::nextafter(1.0, 2.0), oracleReadAll(texts[1]).records.at(0).factor1);
}

}  // namespace
