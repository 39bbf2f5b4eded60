// The whole-record fast path and the word-at-a-time helpers under it,
// checked against plain byte-by-byte answers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bits.hpp"
#include "byte_words.hpp"
#include "plain_records.hpp"
#include "plain_token.hpp"
#include "reader_comparison.hpp"
#include "record_reader.hpp"
#include "text_scanner.hpp"

namespace {

using namespace brelvan;
using brelvan_test::bitsOf;

// Checks the word-at-a-time helpers from the bottom up: first chunks of 64 bytes and single words,
// then single tokens, then whole records. At each level a plain answer stands beside the fast one:
// a loop over bytes, strtod, or a record written out in the test. The byte loop takes its
// whitespace rule from here: the space and the five control characters from tab to carriage
// return. The record tests run the fast path alone to see where it stops, then pass the same text
// to difference, which must come back empty.
bool isSpaceByte(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// A chunk's answer byte by byte.
byte_words::Chunk chunkByBytes(const char* p) {
    byte_words::Chunk chunk{0, true};
    for (unsigned i = 0; i < 64; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        // Bit i stands for byte i, so a space at p[3] adds 1 << 3 = 8. The flag is widened to 64
        // bits before the shift, because i goes up to 63 and shifting a plain int that far is
        // undefined.
        chunk.space |= std::uint64_t{isSpaceByte(c)} << i;
        chunk.numeric = chunk.numeric && (isSpaceByte(c) || c == '.' || (c >= '0' && c <= '9'));
    }
    return chunk;
}

// Holds each form to the byte loop's answer rather than to one another, so a mistake they share
// would still show. The chunk must have at least 64 bytes, as chunkByBytes reads that many.
void expectChunksAlike(const std::string& chunk) {
    const byte_words::Chunk expected = chunkByBytes(chunk.data());
    const byte_words::Chunk byWords = byte_words::classifyChunkByWords(chunk.data());
    EXPECT_EQ(expected.space, byWords.space);
    EXPECT_EQ(expected.numeric, byWords.numeric);
#if BRELVAN_HAS_SSE2
    const byte_words::Chunk byVectors = byte_words::classifyChunkByVectors(chunk.data());
    EXPECT_EQ(expected.space, byVectors.space);
    EXPECT_EQ(expected.numeric, byVectors.numeric);
#endif
}

// Every byte value at every place of a numeric chunk, where a neighbour's
// carry or borrow would show, and random chunks drawn from the bytes that
// matter.
TEST(ByteWords, ChunkTestsAgreeWithBytesForEveryByteEverywhere) {
    const std::string numeric = "12.5 7\t0.25\n99 3.\r\v\f 81 .6 0 4444.4 56 7 8 9 1 2 3 4 5 6 7 8 90 ";
    ASSERT_EQ(64u, numeric.size());
    for (unsigned place = 0; place < 64; ++place) {
        for (unsigned value = 0; value < 256; ++value) {
            std::string chunk = numeric;
            chunk[place] = static_cast<char>(value);
            expectChunksAlike(chunk);
        }
    }
    std::mt19937 random(7);
    const std::string alphabet = std::string("0123456789.+-eE \t\n\v\f\r/:\x08\x0e\x1f!\x7f\x80\xa0\xff", 35);
    for (int i = 0; i < 20000; ++i) {
        std::string chunk(64, ' ');
        for (char& c : chunk) {
            c = alphabet[random() % alphabet.size()];
        }
        expectChunksAlike(chunk);
    }
}

TEST(ByteWords, EightDigitsValueIsTheDecimalValue) {
    std::mt19937 random(11);
    std::vector<std::uint32_t> values = {0, 1, 9, 10, 99999999, 12345678, 87654321, 10000000, 90909090};
    for (int i = 0; i < 100000; ++i) {
        values.push_back(static_cast<std::uint32_t>(random() % 100000000));
    }
    for (const std::uint32_t value : values) {
        char text[9];
        // %08u pads to exactly eight digits, so 10 becomes "00000010" and fills the word; the
        // ninth byte of text holds the terminating null.
        std::snprintf(text, sizeof text, "%08u", value);
        // XOR with '0' in each byte turns digit characters into their values, as '7' is 0x37 and
        // 0x37 ^ 0x30 is 7. eightDigitsValue is given these values, not the characters.
        const std::uint64_t digits = byte_words::loadWord(text) ^ (byte_words::kOnes * '0');
        EXPECT_EQ(value, byte_words::eightDigitsValue(digits)) << text;
    }
}

TEST(ByteWords, LowestSetBitOfEveryPlace) {
    for (unsigned bit = 0; bit < 64; ++bit) {
        EXPECT_EQ(bit, byte_words::lowestSetBit(std::uint64_t{1} << bit));
        // Here all the bits above the lowest are set too, and must not change the answer: for bit
        // 62 the word has bits 62 and 63 set.
        EXPECT_EQ(bit, byte_words::lowestSetBit(~std::uint64_t{0} << bit));
    }
}

// A token followed by whitespace, then bytes that a word load reads past
// its end and that must not matter.
struct TokenCase {
    const char* token;
    bool plain;
    double value;
};

// The same verdict and value whatever the bytes after the token are.
double readWhole(const std::string& token, bool numeric, bool& plain) {
    // Each ending begins with whitespace, so the token ends where its size says; digits, signs,
    // points or 0xff bytes behind it would spoil the value if they were taken in. The sixteen
    // sevens added later keep a load that runs past the token inside the string.
    const char* const afters[] = {" ", " 9999999", "\n.-+e5", "\t\xff\xff\xff\xff\xff\xff\xff", "\r........"};
    double first = 0.0;
    for (std::size_t i = 0; i < std::size(afters); ++i) {
        const std::string text = token + afters[i] + std::string(16, '7');
        // No token in the table reads as -1.0, so finding it afterwards shows that a refused token
        // wrote nothing; readWhole then returns -1.0 for it.
        double value = -1.0;
        const bool read = plain_token::readPlainReal(text.data(), token.size(), numeric, value);
        if (!read) {
            EXPECT_EQ(-1.0, value) << token << ": a token that is not plain leaves the value";
        }
        if (i == 0) {
            first = value;
            plain = read;
        } else {
            EXPECT_EQ(plain, read) << token;
            EXPECT_EQ(bitsOf(first), bitsOf(value)) << token;
        }
    }
    return first;
}

TEST(PlainToken, ReadsPlainDecimalsAndRefusesTheRest) {
    const TokenCase cases[] = {
        {"0", true, 0.0},
        {"7", true, 7.0},
        {"5.", true, 5.0},
        {".5", true, 0.5},
        {"998.123", true, 998.123},
        {"9.80665", true, 9.80665},
        {"12345678", true, 12345678.0},
        {"1234567.", true, 1234567.0},
        {".1234567", true, 0.1234567},
        {"0000.001", true, 0.001},
        {"-0.25", true, -0.25},
        {"+0.25", true, 0.25},
        {"-1234567", true, -1234567.0},
        {"-.1", true, -0.1},
        {"123456789", true, 123456789.0},
        {"1234567.89", true, 1234567.89},
        {"-0.000000000000000001", true, -1e-18},
        {"9007199254740992", true, 9007199254740992.0},
        {"9007199254740993", false, 0.0},      // past 2^53: not one exact division
        {"12345678901234567890", false, 0.0},  // 20 digits
        {".", false, 0.0},
        {"-", false, 0.0},
        {"+", false, 0.0},
        {"-.", false, 0.0},
        {"1.2.3", false, 0.0},
        {"..5", false, 0.0},
        {"1e5", false, 0.0},
        {"1E5", false, 0.0},
        {"--1", false, 0.0},
        {"1-", false, 0.0},
        {"1/2", false, 0.0},
        {"1:2", false, 0.0},
        {"12\xb0", false, 0.0},
        {"inf", false, 0.0},
        {"0x10", false, 0.0},
        {"1.5.", false, 0.0},
        {"12345678.9e1", false, 0.0},
    };
    for (const TokenCase& c : cases) {
        const std::string token = c.token;
        bool plain = false;
        const double value = readWhole(token, false, plain);
        EXPECT_EQ(c.plain, plain) << token;
        if (c.plain) {
            EXPECT_EQ(bitsOf(std::strtod(c.token, nullptr)), bitsOf(value)) << token;
            EXPECT_EQ(bitsOf(c.value), bitsOf(value)) << token;
        }
        // The numeric reading is for tokens of digits and points alone.
        if (token.find_first_not_of("0123456789.") == std::string::npos) {
            // Tokens such as "1.2.3" and the one of 20 digits get here as well: numeric promises
            // only digits and points, not a token that can be read, so they must still be refused.
            bool numericPlain = false;
            const double numericValue = readWhole(token, true, numericPlain);
            EXPECT_EQ(c.plain, numericPlain) << token;
            EXPECT_EQ(bitsOf(value), bitsOf(numericValue)) << token;
        }
    }
}

TEST(PlainToken, IntsOfAtMostNineDigits) {
    struct IntCase {
        const char* token;
        bool plain;
        int value;
    };
    const IntCase cases[] = {
        {"0", true, 0},
        {"8759", true, 8759},
        {"-12", true, -12},
        {"+12", true, 12},
        {"12345678", true, 12345678},
        {"-1234567", true, -1234567},
        {"123456789", true, 123456789},
        {"-123456789", true, -123456789},
        {"1234567890", false, 0},
        {"12.", false, 0},
        {"1.5", false, 0},
        {"-", false, 0},
        {".", false, 0},
        {"1e3", false, 0},
    };
    for (const IntCase& c : cases) {
        const std::string text = std::string(c.token) + " 55555555";
        // -7 is no case's value, so it shows whether a refused token left value alone. The sign
        // does not count towards the nine digits: "-123456789" is read, "1234567890" is not.
        int value = -7;
        EXPECT_EQ(c.plain, plain_token::readPlainInt(text.data(), std::string(c.token).size(), false, value))
            << c.token;
        EXPECT_EQ(c.plain ? c.value : -7, value) << c.token;
    }
}

// Records through readRecords, with the fast path's own count beside them.
struct PlainRead {
    std::vector<HydroData> records;
    std::size_t plainCount;
    std::size_t next;
};

PlainRead readPlainOnly(const std::string& text) {
    std::istringstream in(text);
    TextScanner scanner = makeScanner(in);
    PlainRead read{{}, 0, 0};
    // The answer is dropped; the call is made for what it does to the scanner before the fast path
    // starts on it.
    atEndOfContent(scanner);
    auto keep = [&read](const HydroData& data) { read.records.push_back(data); };
    read.plainCount = plain_records::readPlainRecords(scanner, SIZE_MAX, keep);
    read.next = scanner.next;
    return read;
}

std::string records(int count, const char* line) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += line;
    }
    return text;
}

TEST(PlainRecords, ReadsWholeRecordsUntilTheWindowEnds) {
    const char* line = "998.123 9.80665 12.3456 123.456 0.9512 85.12 96.34 99.12 1234\n";
    const std::string text = records(50, line);
    const PlainRead read = readPlainOnly(text);
    // It stops once fewer than two chunks are left after its window, so
    // the last records are the scanner's; readRecords reads them all.
    EXPECT_GT(read.plainCount, 40u);
    EXPECT_LT(read.plainCount, 50u);
    // The fast path leaves the line feed of its last record unread, hence the - 1. A line has 62
    // bytes, so after 45 records, for example, next would be 45 * 62 - 1 = 2789.
    EXPECT_EQ(read.plainCount * std::string(line).size() - 1, read.next);
    const HydroData expected{998.123, 9.80665, 12.3456, 123.456, 0.9512, 85.12, 96.34, 99.12, 1234};
    for (const HydroData& record : read.records) {
        EXPECT_TRUE(brelvan_test::sameRecord(expected, record));
    }
    EXPECT_EQ("", brelvan_test::difference(text, {std::size_t{1} << 20, std::size_t{1} << 20}));
}

TEST(PlainRecords, StopsBeforeTheRecordItCannotRead) {
    const char* line = "1.5 2.5 3.5 4.5 5.5 6.5 7.5 8.5 9\n";
    for (const char* odd : {"1e5", "-", "abc", "1.2.3", "+-1", "12345678901234567890"}) {
        // The odd token is the eighth record's third field; its chunk is
        // not numeric unless the token is.
        const std::string text =
            records(7, line) + "1.5 2.5 " + odd + " 4.5 5.5 6.5 7.5 8.5 9\n" + records(10, line);
        // Ten good lines of 34 bytes follow the odd one, well over two chunks, so the stop is due
        // to the token and not to the end of the window. next is then 7 * 34 - 1 = 237: nothing of
        // the eighth record is taken, not even its two good fields.
        const PlainRead read = readPlainOnly(text);
        EXPECT_EQ(7u, read.plainCount) << odd;
        EXPECT_EQ(7 * std::string(line).size() - 1, read.next) << odd;
        EXPECT_EQ("", brelvan_test::difference(text, {std::size_t{1} << 20, std::size_t{1} << 20})) << odd;
    }
}

// A token that starts in one chunk and ends in the next, at every offset,
// and a token of 64 bytes or more, which the window cannot hold.
TEST(PlainRecords, TokensAcrossChunksAndTooLongForTheWindow) {
    for (std::size_t pad = 0; pad < 70; ++pad) {
        const std::string text = std::string(pad, ' ') + records(12, "1 2 3 4 5 6 7 8.25 1234567\n") + "\n";
        // Zeros in front make the second token pad + 5 bytes long without changing its value of
        // 1.125; from pad = 59 on it has 64 bytes or more.
        const std::string shifted = "0.5 " + std::string(pad, '0') + "1.125 3 4 5 6 7 8 9\n" + text;
        for (const std::string& input : {text, shifted}) {
            EXPECT_EQ("", brelvan_test::difference(input, {std::size_t{1} << 20, std::size_t{1} << 20}))
                << pad;
            // The first size now grows with pad from 128 to 197, while the second stays at 1 MiB.
            EXPECT_EQ("", brelvan_test::difference(input, {128 + pad, std::size_t{1} << 20})) << pad;
        }
    }
}

}  // namespace
