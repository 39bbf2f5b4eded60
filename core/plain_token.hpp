// Reading one token whose extent is already known, because whitespace
// follows it, when it is a plain number: a decimal without exponent that
// one division gives exactly (see isExactlyDivided), or an int of at most
// nine digits. Those are read whole by stream extraction, with the value
// these give. Anything else gets false, and is left to the scanner's
// readers, which know every other case.
#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_words.hpp"
#include "text_scanner.hpp"

namespace brelvan::plain_token {

using scanner_detail::PlainDecimal;

// The decimal of a token of one to eight bytes from its digit values (a
// digit's byte XOR '0') and its points (the high bit of each point's
// byte). The bytes after the token in the word never decide anything: the
// digit shift drops them.
inline bool decimalOfDigits(std::uint64_t values, std::uint64_t points, unsigned length,
                            PlainDecimal& decimal) {
    using byte_words::lowestSetBit;
    if ((points & (points - 1)) != 0) {
        return false;
    }
    decimal.point = points != 0;
    decimal.digits = length - (decimal.point ? 1 : 0);
    if (decimal.digits == 0) {
        return false;
    }
    decimal.fractionDigits = 0;
    if (decimal.point) {
        // Close the point's gap: the bytes above it move down one.
        const unsigned pointShift = lowestSetBit(points) - 7;  // 8 times the point's index
        const std::uint64_t belowPoint = (std::uint64_t{1} << pointShift) - 1;
        values = (values & belowPoint) | ((values >> 8) & ~belowPoint);
        decimal.fractionDigits = length - 1 - pointShift / 8;
    }
    // Shifting the digits to the top of the word puts zeros, which do not
    // change the value, in front of them, and drops whatever followed.
    decimal.mantissa = byte_words::eightDigitsValue(values << (64 - 8 * decimal.digits));
    return true;
}

// A token of one to eight bytes of any kind, examined at once in one word.
inline bool readShortDecimal(const char* text, unsigned length, PlainDecimal& decimal) {
    using namespace byte_words;
    std::uint64_t word = loadWord(text);
    std::uint64_t inToken = kHigh >> (64 - 8 * length);  // the high bit of each of the token's bytes
    const auto first = static_cast<char>(word & 0xff);
    const unsigned signLength = scanner_detail::isSign(first) ? 1 : 0;
    word >>= 8 * signLength;
    inToken >>= 8 * signLength;
    const std::uint64_t values = word ^ ('0' * kOnes);  // a digit's byte becomes its value, 0-9
    const std::uint64_t notDigit = (((values & kLow7) + (0x80 - 10) * kOnes) | values) & inToken;
    // Besides digits, one byte may be the point: decimalOfDigits sees to
    // "one", this to "point".
    const std::uint64_t point = notDigit & (0 - notDigit);
    if (point != 0 && ((word >> (lowestSetBit(point) - 7)) & 0xff) != '.') {
        return false;
    }
    decimal.negative = first == '-';
    return decimalOfDigits(values, notDigit, length - signLength, decimal);
}

// The same for a token known to hold nothing but digits and points. A
// point's byte XOR '0' is 0x1e and a digit's at most 9, so adding 0x76 sets
// the high bit of points only, and carries out of no byte of the token
// (bytes after it may carry, but only into bytes further on).
inline bool readNumericShortDecimal(const char* text, unsigned length, PlainDecimal& decimal) {
    using namespace byte_words;
    const std::uint64_t values = loadWord(text) ^ ('0' * kOnes);
    const std::uint64_t points = (values + (0x80 - 10) * kOnes) & (kHigh >> (64 - 8 * length));
    decimal.negative = false;
    return decimalOfDigits(values, points, length, decimal);
}

// Longer tokens, a byte at a time; whitespace follows the token, so the
// scan stops at its end or earlier.
inline bool readLongDecimal(const char* text, std::size_t length, PlainDecimal& decimal) {
    return scanner_detail::scanPlainDecimal(text, decimal) == text + length;
}

// numeric says the token holds nothing but digits and points.
inline bool readDecimal(const char* text, std::size_t length, bool numeric, PlainDecimal& decimal) {
    if (length > 8) {
        return readLongDecimal(text, length, decimal);
    }
    const auto shortLength = static_cast<unsigned>(length);
    return numeric ? readNumericShortDecimal(text, shortLength, decimal)
                   : readShortDecimal(text, shortLength, decimal);
}

// Eight digits or fewer always make an exact double, so only a longer
// token needs the test.
inline bool readPlainReal(const char* text, std::size_t length, bool numeric, double& value) {
    PlainDecimal decimal;
    if (!readDecimal(text, length, numeric, decimal) ||
        (length > 8 && !scanner_detail::isExactlyDivided(decimal))) {
        return false;
    }
    value = scanner_detail::valueOf(decimal);
    return true;
}

inline bool readPlainInt(const char* text, std::size_t length, bool numeric, int& value) {
    PlainDecimal decimal;
    if (!readDecimal(text, length, numeric, decimal) || decimal.point || decimal.digits == 0 ||
        decimal.digits > 9) {
        return false;
    }
    const auto magnitude = static_cast<int>(decimal.mantissa);  // at most 999,999,999
    value = decimal.negative ? -magnitude : magnitude;
    return true;
}

}  // namespace brelvan::plain_token
