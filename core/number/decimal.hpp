// A number token as every token reader hands it back: its digits as one
// integer and a power of ten. The readers differ only in how they find the
// digits (a byte at a time here, eight at a time in wide_number.hpp, a
// vector at a time with SSSE3); the conversion to a double takes this one
// form (decimal_conversion.hpp).
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/byte_words.hpp"

namespace brelvan {

// The value is digits * 10^power, negated when negative, unless manyDigits
// says that more than 19 digits make it up: then digits has wrapped, and
// only the token's text tells the value. At most 19 digits fit 64 bits
// whatever they are.
struct Decimal {
    std::uint64_t digits;
    std::int32_t power;
    unsigned length;  // bytes of the token
    bool negative;
    bool integer;  // digits alone, no point and no exponent: an int token as well as a real one
    bool manyDigits;
};

namespace decimal_grammar {

inline constexpr unsigned kMaxDigits = 19;
// Far beyond any double's range, and small enough that no sum of it and
// the count of a token's digits leaves 32 bits.
inline constexpr std::int64_t kPowerCap = 100000;

using byte_words::isDigit;
using byte_words::isSign;

// Accumulates the digits at p into digits; returns where they end. Beyond
// 19 digits the sum wraps, and callers know.
inline const char* readDigits(const char* p, std::uint64_t& digits) {
    while (isDigit(*p)) {
        digits = digits * 10 + static_cast<unsigned char>(*p - '0');
        ++p;
    }
    return p;
}

// The digits of an exponent, whose value stops growing once it passes
// kPowerCap, so that it cannot overflow however many there are.
inline const char* readExponentDigits(const char* p, std::int64_t& exponent) {
    for (; isDigit(*p); ++p) {
        exponent = exponent < kPowerCap ? exponent * 10 + (*p - '0') : exponent;
    }
    return p;
}

}  // namespace decimal_grammar

// The grammar of a real: [+-]? digits with at most one '.', then
// optionally [eE][+-]? digits, the exponent letter counting only after a
// mantissa digit. Takes the longest prefix of text of that shape into
// decimal, its length included, and says whether it is a number: "1e" and
// "-" are taken and are not. Leading zeros count among the 19 digits,
// which is rare and safe (the text then decides). text must end in a byte
// that is no digit, sign, point or letter, such as a NUL.
inline bool readDecimal(const char* text, Decimal& decimal) {
    using namespace decimal_grammar;
    const char* p = text;
    decimal.negative = *p == '-';
    p += isSign(*p) ? 1 : 0;
    const char* const digitsStart = p;
    std::uint64_t digits = 0;
    p = readDigits(p, digits);
    std::int64_t power = 0;
    decimal.integer = *p != '.';
    if (*p == '.') {
        const char* const fractionStart = ++p;
        p = readDigits(p, digits);
        power = fractionStart - p;
    }
    const std::int64_t count = (p - digitsStart) - (decimal.integer ? 0 : 1);
    bool isNumber = count > 0;
    if (isNumber && (*p | 0x20) == 'e') {
        ++p;
        decimal.integer = false;
        const bool negativeExponent = *p == '-';
        p += isSign(*p) ? 1 : 0;
        const char* const exponentStart = p;
        std::int64_t exponent = 0;
        p = readExponentDigits(p, exponent);
        isNumber = p > exponentStart;
        power += negativeExponent ? -exponent : exponent;
    }
    decimal.digits = digits;
    decimal.manyDigits = count > kMaxDigits;
    decimal.power = static_cast<std::int32_t>(std::clamp(power, -2 * kPowerCap, 2 * kPowerCap));
    decimal.length = static_cast<unsigned>(p - text);
    return isNumber;
}

}  // namespace brelvan
