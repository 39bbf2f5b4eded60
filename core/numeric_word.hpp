// A short token read from the one 64-bit word at its start, in text known
// to hold nothing but digits, points and whitespace: the tokens of most
// data files. A token of at most seven bytes ends in that word, at its
// first whitespace, so the word alone gives the token's length as well as
// its digits.
#pragma once

#include <cstdint>

#include "byte_words.hpp"

namespace brelvan::numeric_word {

// Digits with at most one point: mantissa / 10^fractionDigits, seven
// digits at most, so the mantissa is exact as a double and fits an int.
struct ShortNumber {
    std::uint32_t mantissa;
    unsigned fractionDigits;
    unsigned length;  // bytes of the token
    bool point;
};

// False when the token is longer than seven bytes, holds two points, or
// is a point alone.
//
// In numeric text, whitespace (at most ' ', 0x20) sorts below the point
// (0x2e), and the point just below the digits ('0' to '9', 0x30-0x39).
// No byte is above 0x39, so adding 0x52 or 0x50 carries out of none: the
// first sets the high bit of the point and the digits, the second of the
// digits only. The bytes after the token's end never decide anything: the
// tests are cut at the first whitespace, and the digit shift drops them.
inline bool readShortNumber(const char* text, ShortNumber& number) {
    using namespace byte_words;
    const std::uint64_t word = loadWord(text);
    const std::uint64_t fromPoint = word + (0x80 - '.') * kOnes;
    const std::uint64_t fromDigit = word + (0x80 - '0') * kOnes;
    const std::uint64_t spaces = ~fromPoint & kHigh;
    const std::uint64_t points = fromPoint & ~fromDigit & kHigh;
    const std::uint64_t values = word ^ ('0' * kOnes);  // digits 0-9
    if (spaces == 0) {
        return false;
    }
    const unsigned endBit = lowestSetBit(spaces);       // 8 * length + 7
    const std::uint64_t point = points & (spaces - 1);  // the token's own points
    number.length = endBit / 8;
    number.point = point != 0;
    number.fractionDigits = 0;
    std::uint64_t digits = values;
    unsigned alignment = 71 - endBit;  // 64 - 8 * the digit count
    if (point != 0) {
        if ((point & (point - 1)) != 0 || number.length == 1) {
            return false;
        }
        // Close the point's gap: each byte from the point on takes the
        // value of the byte after it.
        const std::uint64_t belowPoint = (point >> 7) - 1;
        digits = values ^ ((values ^ (values >> 8)) & ~belowPoint);
        number.fractionDigits = (endBit - lowestSetBit(point)) / 8 - 1;
        alignment += 8;
    }
    // Shifting the digits to the top of the word puts zeros, which do not
    // change the value, in front of them, and drops whatever followed.
    number.mantissa = eightDigitsValue(digits << alignment);
    return true;
}

}  // namespace brelvan::numeric_word
