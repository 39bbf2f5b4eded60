// The whole-record fast path and the word-at-a-time helpers under it,
// checked against plain byte-by-byte answers.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "number/exact_conversions.hpp"
#include "number/numeric_vector.hpp"
#include "number/numeric_word.hpp"
#include "number/wide_number.hpp"
#include "platform/byte_words.hpp"
#include "platform/processor_features.hpp"
#include "records/plain_records.hpp"
#include "scan/text_scanner.hpp"
#include "support/bits.hpp"
#include "support/reader_comparison.hpp"

namespace {

using namespace brelvan;
using brelvan_test::bitsOf;

bool isSpaceByte(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// A chunk's answer byte by byte.
byte_words::Chunk chunkByBytes(const char* p) {
    byte_words::Chunk chunk{0, true};
    for (unsigned i = 0; i < 64; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        chunk.space |= std::uint64_t{isSpaceByte(c)} << i;
        chunk.numeric = chunk.numeric && (isSpaceByte(c) || c == '.' || (c >= '0' && c <= '9'));
    }
    return chunk;
}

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
#if BRELVAN_SSSE3_AT_RUN_TIME
    if (processor::processorHasSsse3()) {
        const byte_words::Chunk byShuffles = byte_words::classifyChunkByShuffles(chunk.data());
        EXPECT_EQ(expected.space, byShuffles.space);
        EXPECT_EQ(expected.numeric, byShuffles.numeric);
    }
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
    const std::string alphabet =
        std::string("0123456789.+-eE \t\n\v\f\r/:\x08\x0e\x1f!\x7f\x80\xa0\xff") + '\0';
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
        std::snprintf(text, sizeof text, "%08u", value);
        const std::uint64_t digits = byte_words::loadWord(text) ^ (byte_words::kOnes * '0');
        EXPECT_EQ(value, byte_words::eightDigitsValue(digits)) << text;
    }
}

TEST(ByteWords, LowestSetBitOfEveryPlace) {
    for (unsigned bit = 0; bit < 64; ++bit) {
        EXPECT_EQ(bit, byte_words::lowestSetBit(std::uint64_t{1} << bit));
        EXPECT_EQ(bit, byte_words::lowestSetBit(~std::uint64_t{0} << bit));
    }
}

#if BRELVAN_SSSE3_AT_RUN_TIME
// The tests run twice, once with BRELVAN_DISABLE_SSSE3 set: the reader
// must then take the baseline path.
TEST(ProcessorFeatures, TheEnvironmentCanTurnSsse3Off) {
    const char* const disabled = std::getenv("BRELVAN_DISABLE_SSSE3");
    if (disabled != nullptr && *disabled != '\0') {
        EXPECT_FALSE(processor::processorHasSsse3());
    } else {
        EXPECT_EQ(processor::askProcessorForSsse3(), processor::processorHasSsse3());
    }
}
#endif

// The short-number tests run for each set of kernels the processor has.
template <typename Kernels>
class NumericWord : public ::testing::Test {
protected:
    void SetUp() override {
#if BRELVAN_SSSE3_AT_RUN_TIME
        if (std::is_same_v<Kernels, token_kernels::Ssse3> && !processor::askProcessorForSsse3()) {
            GTEST_SKIP() << "the processor has no SSSE3";
        }
#endif
    }
};

using KernelSets = ::testing::Types<token_kernels::Baseline
#if BRELVAN_SSSE3_AT_RUN_TIME
                                    ,
                                    token_kernels::Ssse3
#endif
                                    >;
struct KernelSetName {
    template <typename Kernels>
    static std::string GetName(int /*index*/) {
        return std::is_same_v<Kernels, token_kernels::Baseline> ? "Baseline" : "Ssse3";
    }
};
TYPED_TEST_SUITE(NumericWord, KernelSets, KernelSetName);

// Tokens of digits and points followed by every kind of whitespace and
// then more digits, points and whitespace, which the word also holds.
struct NumberCase {
    const char* token;
    bool read;  // short enough, and a number
};

TYPED_TEST(NumericWord, ReadsShortNumbersWithTheirLengthWhateverFollows) {
    const NumberCase cases[] = {
        {"0", true},       {"7", true},         {"5.", true},      {".5", true},      {"123.456", true},
        {"1234567", true}, {"1234567.", false}, {".123456", true}, {"0000.01", true}, {"9.80665", true},
        {"0.9512", true},  {"12345678", false}, {"1.2.3", false},  {"..5", false},    {".", false},
        {"1..", false},    {"..", false},
    };
    for (const NumberCase& c : cases) {
        const std::string token = c.token;
        for (const char* after :
             {" 9999999", "\t.......", "\n\n\n\n\n\n\n\n", "\v1.1.1.1", "\f0\r0", "\r\t \n"}) {
            const std::string text = token + after + "12345678";
            Decimal number{};
            const bool read = TypeParam::readShort(text.data(), number);
            EXPECT_EQ(c.read, read) << token;
            if (read) {
                EXPECT_EQ(token.size(), number.length) << token;
                EXPECT_EQ(token.find('.') == std::string::npos, number.integer) << token;
                const double value =
                    static_cast<double>(number.digits) / exact_conversions::kPowersOfTen[-number.power];
                EXPECT_EQ(bitsOf(std::strtod(c.token, nullptr)), bitsOf(value)) << token;
            }
        }
    }
}

// Every token of up to seven digits and points, at random, against strtod.
TYPED_TEST(NumericWord, AgreesWithStrtodOnRandomShortTokens) {
    std::mt19937 random(3);
    for (int i = 0; i < 200000; ++i) {
        std::string token;
        const auto length = 1 + random() % 7;
        for (unsigned j = 0; j < length; ++j) {
            token += "0123456789."[random() % 11];
        }
        const std::string text = token + " 0.0.0.0.0";
        Decimal number{};
        const auto points = std::count(token.begin(), token.end(), '.');
        const bool numberLike = points == 0 || (points == 1 && token.size() > 1);
        ASSERT_EQ(numberLike, TypeParam::readShort(text.data(), number)) << token;
        if (numberLike) {
            const double value =
                static_cast<double>(number.digits) / exact_conversions::kPowersOfTen[-number.power];
            ASSERT_EQ(bitsOf(std::strtod(token.c_str(), nullptr)), bitsOf(value)) << token;
        }
    }
}

// Every byte value at every place of a few digit tokens and the bytes
// after them: readShortDigits reads exactly the tokens, up to the first
// whitespace, of one to seven digits alone, whatever the bytes around.
TYPED_TEST(NumericWord, ReadsShortDigitsAloneInAnyText) {
    for (const std::string base : {"7 1.5e3x", "1234567\n89", "42\t-3", "9000000 ", "12.5 7 8"}) {
        for (std::size_t place = 0; place < 9; ++place) {
            for (unsigned byte = 0; byte < 256; ++byte) {
                std::string text = base + std::string(16, 'x');
                text[place] = static_cast<char>(byte);
                const std::size_t end = text.find_first_of(" \t\n\v\f\r");
                if (end == 0) {
                    continue;  // a token starts at a byte that is not whitespace
                }
                const std::string token = text.substr(0, end);
                const bool digits = end <= 7 && token.find_first_not_of("0123456789") == std::string::npos;
                Decimal number{};
                ASSERT_EQ(digits, token_kernels::readShortDigits<TypeParam>(text.data(), number)) << token;
                if (digits) {
                    EXPECT_EQ(std::stoul(token), number.digits) << token;
                    EXPECT_EQ(end, number.length) << token;
                }
            }
        }
    }
}

// Whether stream extraction reads all of token as one real: [+-]? digits
// with at most one point, then optionally [eE][+-]? digits; and the counts
// readWideNumber limits, of mantissa and exponent digits.
struct TokenGrammar {
    bool whole;
    std::size_t digits;
    std::size_t exponentDigits;
    bool integer;
};

TokenGrammar grammarOf(const std::string& token) {
    std::size_t i = token.empty() || (token[0] != '+' && token[0] != '-') ? 0 : 1;
    TokenGrammar grammar{false, 0, 0, true};
    bool point = false;
    for (; i < token.size() &&
           (std::isdigit(static_cast<unsigned char>(token[i])) || (token[i] == '.' && !point));
         ++i) {
        point = point || token[i] == '.';
        grammar.digits += token[i] == '.' ? 0 : 1;
    }
    grammar.integer = !point;
    if (grammar.digits > 0 && i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        grammar.integer = false;
        i += i + 1 < token.size() && (token[i + 1] == '+' || token[i + 1] == '-') ? 2 : 1;
        const std::size_t exponentStart = i;
        for (; i < token.size() && std::isdigit(static_cast<unsigned char>(token[i])); ++i) {
        }
        grammar.exponentDigits = i - exponentStart;
        grammar.whole = grammar.exponentDigits > 0 && i == token.size();
        return grammar;
    }
    grammar.whole = grammar.digits > 0 && i == token.size();
    return grammar;
}

// One to maxLength bytes drawn from alphabet.
std::string randomToken(std::mt19937& random, const std::string& alphabet, unsigned maxLength) {
    std::string token;
    const auto length = 1 + random() % maxLength;
    for (unsigned j = 0; j < length; ++j) {
        token += alphabet[random() % alphabet.size()];
    }
    return token;
}

// Random tokens of the bytes a number is made of, up to 26 long, each
// followed by whitespace and more of those bytes: read exactly when they
// are one number of at most 19 digits and a four-digit exponent, with
// strtod's value, and declined otherwise.
TEST(WideNumber, ReadsEveryWholeNumberOfNineteenDigitsAsStrtodDoes) {
    std::mt19937 random(21);
    std::size_t readCount = 0;
    for (int i = 0; i < 300000; ++i) {
        const std::string token = randomToken(random, "0123456789012345678901234567890123456789..eE+-", 26);
        const std::string text = token + " \t+1e5.-9" + std::string(64, '7');
        const TokenGrammar grammar = grammarOf(token);
        const bool expected = grammar.whole && grammar.digits <= 19 &&
                              grammar.exponentDigits <= wide_number::kMaxExponentDigits;
        Decimal number{};
        ASSERT_EQ(expected, wide_number::readWideNumber(text.data(), number)) << token;
        if (!expected) {
            continue;
        }
        ++readCount;
        ASSERT_EQ(token.size(), number.length) << token;
        ASSERT_EQ(grammar.integer, number.integer) << token;
        double value = 0.0;
        if (exact_conversions::toDouble(number.digits, number.power, number.negative, value)) {
            ASSERT_EQ(bitsOf(std::strtod(token.c_str(), nullptr)), bitsOf(value)) << token;
        }
    }
    EXPECT_GT(readCount, 10000u);  // the draw reaches the numbers, not only the rest
}

#if BRELVAN_SSSE3_AT_RUN_TIME
// The SSSE3 token readers, on a processor that has SSSE3.
class Ssse3Readers : public ::testing::Test {
protected:
    void SetUp() override {
        if (!processor::askProcessorForSsse3()) {
            GTEST_SKIP() << "the processor has no SSSE3";
        }
    }
};

// Random tokens of digits and points, up to 24 bytes, in numeric text: the
// vector readers take exactly those readWideNumber takes (one to 19 digits
// and at most one point), up to fifteen bytes for readVectorNumber and,
// for readLongVectorNumber, of sixteen bytes or more only with a point
// among the first sixteen, and read them as it does.
TEST_F(Ssse3Readers, ReadsNumericTokensAsTheWideReaderDoes) {
    std::mt19937 random(16);
    std::size_t longOnes = 0;
    for (int i = 0; i < 300000; ++i) {
        const std::string token = randomToken(random, "01234567890123456789.", 24);
        const std::string text = token + (random() % 2 != 0 ? " " : "\n\t") + "1.5 " + std::string(64, '7');
        Decimal wide{};
        const bool expected = wide_number::readWideNumber(text.data(), wide);
        Decimal number{};
        const std::size_t point = token.find('.');
        const bool longExpected =
            expected && (token.size() < 16 || (point != std::string::npos && point < 16));
        ASSERT_EQ(longExpected, numeric_vector::readLongVectorNumber(text.data(), number)) << token;
        if (longExpected) {
            longOnes += token.size() > 15 ? 1 : 0;
            EXPECT_EQ(wide.digits, number.digits) << token;
            EXPECT_EQ(wide.power, number.power) << token;
            EXPECT_EQ(wide.length, number.length) << token;
            EXPECT_EQ(wide.integer, number.integer) << token;
        }
        ASSERT_EQ(expected && token.size() <= 15, numeric_vector::readVectorNumber(text.data(), number))
            << token;
        if (expected && token.size() <= 15) {
            EXPECT_EQ(wide.digits, number.digits) << token;
            EXPECT_EQ(wide.power, number.power) << token;
        }
    }
    EXPECT_GT(longOnes, 10000u);  // the draw reaches the long tokens
}

// Every byte gets, from the two tables together, the one class it is in,
// or none: the shuffle that looks the low table up gives 0 for a byte of
// 0x80 or more.
TEST(ScientificBytes, EveryByteHasItsOwnClassAlone) {
    using namespace wide_number::scientific_bytes;
    for (unsigned byte = 0; byte < 256; ++byte) {
        const unsigned low = byte < 0x80 ? kClassTables.byLowBits[byte & 0x0f] : 0;
        const unsigned classes = low & kClassTables.byHighBits[byte >> 4];
        const char c = static_cast<char>(byte);
        unsigned expected = 0;
        if (c >= '0' && c <= '9') {
            expected = kDigit;
        } else if (c == '.') {
            expected = kPoint;
        } else if (c == '+' || c == '-') {
            expected = kSign;
        } else if (c == ' ') {
            expected = kSpace;
        } else if (c >= '\t' && c <= '\r') {
            expected = kControlSpace;
        } else if (c == 'e' || c == 'E') {
            expected = kLetter;
        }
        EXPECT_EQ(expected, classes) << byte;
    }
}

// Reads token, followed by whitespace and more digits, with one of the
// scientific readers, which must take it exactly when it has the reader's
// layout (a mutated token may happen to keep it) and then read it as
// readWideNumber does; whether it took it.
bool readsAsWideNumber(bool (*reader)(const char*, Decimal&), const std::string& token, bool layout,
                       bool mutated) {
    const std::string text = token + " 12" + std::string(64, '5');
    Decimal scientific{};
    const bool read = reader(text.data(), scientific);
    if (!mutated) {
        EXPECT_EQ(layout, read) << token;
    }
    if (!read) {
        return false;
    }
    Decimal wide{};
    EXPECT_TRUE(wide_number::readWideNumber(text.data(), wide)) << token;
    EXPECT_EQ(wide.digits, scientific.digits) << token;
    EXPECT_EQ(wide.power, scientific.power) << token;
    EXPECT_EQ(wide.length, scientific.length) << token;
    EXPECT_EQ(wide.negative, scientific.negative) << token;
    EXPECT_FALSE(scientific.integer) << token;
    return true;
}

// printf's %e at precisions 0 to 12, in both cases, and the same tokens
// with one byte changed: the scientific reader takes exactly the tokens of
// its layout (a point, one to nine digits after it, a two-digit exponent)
// and reads them as readWideNumber does; it declines every other.
TEST_F(Ssse3Readers, ScientificReaderTakesPrintfsLayoutAlone) {
    std::mt19937_64 random(5);
    const char alphabet[] = "0123456789.eE+- x";
    std::size_t taken = 0;
    for (int i = 0; i < 200000; ++i) {
        const int precision = static_cast<int>(random() % 13);
        const double value =
            std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 800) - 450);
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, random() % 2 != 0 ? "%+.*e" : "%.*E", precision, -value);
        std::string token = buffer;
        const bool mutated = random() % 2 != 0;
        if (mutated) {
            token[random() % token.size()] = alphabet[random() % (sizeof alphabet - 1)];
        }
        const std::size_t letter = token.find_first_of("eE");
        const bool layout = letter != std::string::npos && token.size() - letter == 4 && precision >= 1 &&
                            precision <= 9 && token.find(' ') == std::string::npos;
        taken += readsAsWideNumber(wide_number::readScientificBySsse3, token, layout, mutated) ? 1 : 0;
    }
    EXPECT_GT(taken, 50000u);
}

// numpy's %.18e, with and without a sign, and the same tokens with one
// byte changed: the numpy reader takes exactly the tokens of its layout
// (one digit, the point, eighteen digits, a two-digit exponent, then
// whitespace) and reads them as readWideNumber does; it declines every
// other, three-digit exponents among them.
TEST_F(Ssse3Readers, NumpyScientificReaderTakesItsLayoutAlone) {
    std::mt19937_64 random(7);
    const char alphabet[] = "0123456789.eE+- x\n";
    std::size_t taken = 0;
    for (int i = 0; i < 200000; ++i) {
        const double value =
            std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 1000) - 500);
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, random() % 2 != 0 ? "%.18e" : "%+.18E",
                      random() % 2 != 0 ? -value : value);
        std::string token = buffer;
        const bool mutated = random() % 2 != 0;
        if (mutated) {
            token[random() % token.size()] = alphabet[random() % (sizeof alphabet - 1)];
        }
        const std::size_t letter = token.find_first_of("eE");
        const std::size_t start = token[0] == '+' || token[0] == '-' ? 1 : 0;
        const bool layout = letter == start + 20 && token.size() == start + 24;
        taken += readsAsWideNumber(wide_number::readNumpyScientificBySsse3, token, layout, mutated) ? 1 : 0;
    }
    EXPECT_GT(taken, 50000u);
}
#endif

// What the fast path alone reads from the start of a text: its records,
// how many, and where it leaves the scanner.
struct PlainRead {
    std::vector<HydroData> records;
    std::size_t plainCount;
    std::size_t next;
};

PlainRead readPlainOnly(const std::string& text) {
    std::istringstream in(text);
    TextScanner scanner = makeScanner(in);
    PlainRead read{{}, 0, 0};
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
    EXPECT_EQ(read.plainCount * std::string(line).size() - 1, read.next);
    const HydroData expected{998.123, 9.80665, 12.3456, 123.456, 0.9512, 85.12, 96.34, 99.12, 1234};
    for (const HydroData& record : read.records) {
        EXPECT_TRUE(brelvan_test::sameRecord(expected, record));
    }
    EXPECT_EQ("", brelvan_test::difference(text, {std::size_t{1} << 20, std::size_t{1} << 20}));
}

// Tokens in the middle of a file: those that are all of one number of at
// most 19 digits it reads in place, whatever their sign, point and
// exponent; before any other it stops, just before its record, and the
// scanner reads on.
TEST(PlainRecords, ReadsNumbersOfEveryShapeAndStopsBeforeTheRecordItCannotRead) {
    const std::string line = "1.5 2.5 3.5 4.5 5.5 6.5 7.5 8.5 9\n";
    struct OddCase {
        const char* token;
        bool read;
    };
    const OddCase cases[] = {
        {"12345678", true},
        {"1234567.", true},
        {"1e5", true},
        {"-2.5", true},
        {"+.5", true},
        {"9.923527e+02", true},
        {"990.6165451638424", true},
        {"9.923527000000000000e+02", true},
        {"-0.000E-0000", true},
        {"1234567890123456789", true},
        {"123456789012345.", true},  // sixteen bytes: one more than a vector holds with its end
        {"123456789012345.67", true},
        {"9876543210987654.3", true},  // the point after the first sixteen bytes
        {"-0.123456789012345678", true},
        {"1234567890123456789e-5", true},
        {"12345678901234567890", false},  // 20 digits
        {"1e12345", false},               // a five-digit exponent
        {"1.2.3", false},
        {"1234567890123456.5.5", false},
        {"1234567890123456e", false},
        {"1e", false},
        {"1e+", false},
        {"1e5.5", false},
        {"-", false},
        {".", false},
        {"abc", false},
        {"+-1", false},
        {"1,5", false},
        {"1/2", false},
    };
    for (const OddCase& odd : cases) {
        const std::string oddLine = std::string("1.5 2.5 ") + odd.token + " 4.5 5.5 6.5 7.5 8.5 9\n";
        const std::string text = records(7, line.c_str()) + oddLine + records(10, line.c_str());
        const PlainRead read = readPlainOnly(text);
        if (odd.read) {
            ASSERT_GT(read.plainCount, 8u) << odd.token;
            EXPECT_EQ(bitsOf(std::strtod(odd.token, nullptr)), bitsOf(read.records[7].factor3)) << odd.token;
            EXPECT_EQ(read.plainCount * line.size() + oddLine.size() - line.size() - 1, read.next)
                << odd.token;
        } else {
            EXPECT_EQ(7u, read.plainCount) << odd.token;
            EXPECT_EQ(7 * line.size() - 1, read.next) << odd.token;
        }
        EXPECT_EQ("", brelvan_test::difference(text, {std::size_t{1} << 20, std::size_t{1} << 20}))
            << odd.token;
    }
}

// A token that starts in one chunk and ends in the next, at every offset,
// and a token of 64 bytes or more, which the window cannot hold.
TEST(PlainRecords, TokensAcrossChunksAndTooLongForTheWindow) {
    for (std::size_t pad = 0; pad < 70; ++pad) {
        const std::string text = std::string(pad, ' ') + records(12, "1 2 3 4 5 6 7 8.25 1234567\n") + "\n";
        const std::string shifted = "0.5 " + std::string(pad, '0') + "1.125 3 4 5 6 7 8 9\n" + text;
        for (const std::string& input : {text, shifted}) {
            EXPECT_EQ("", brelvan_test::difference(input, {std::size_t{1} << 20, std::size_t{1} << 20}))
                << pad;
            EXPECT_EQ("", brelvan_test::difference(input, {128 + pad, std::size_t{1} << 20})) << pad;
        }
    }
}

}  // namespace
