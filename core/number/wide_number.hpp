// A number token of any shape people's tools write, read eight bytes at a
// time: an optional sign, digits with at most one point, and an optional
// exponent, [eE][+-]? and up to four digits. Full-precision reals (Python's
// repr, numpy's %.18e), printf's %f and %e and C++ streams' %g all take
// this shape. Used by the whole-record path, where a token is known to lie
// in bytes held and to be followed by whitespace; anything else, and more
// than 19 digits, is left to the scanner's readers.
#pragma once

#include <array>
#include <cstdint>

#include "number/decimal.hpp"
#include "number/numeric_vector.hpp"
#include "platform/byte_words.hpp"
#include "platform/processor_features.hpp"

#if BRELVAN_SSSE3_AT_RUN_TIME
#include <tmmintrin.h>
#endif

namespace brelvan::wide_number {

// Each reader here hands back a Decimal (decimal.hpp) of at most 19
// digits: more, and it declines the token.
using decimal_grammar::kMaxDigits;
inline constexpr unsigned kMaxExponentDigits = 4;  // beyond every double's range with 19 digits

// Adds the run of digits at p to mantissa, a word of up to eight at a time,
// and their count to digits; returns where the run ends. It stops after
// three words: more than kMaxDigits digits, which the caller declines, so
// it never reads more than 24 bytes past p.
BRELVAN_INLINE_FOR_SSSE3 const char* readDigitRun(const char* p, std::uint64_t& mantissa, unsigned& digits) {
    using namespace byte_words;
    for (unsigned words = 0; words < 3; ++words) {
        const std::uint64_t word = loadWord(p);
        const std::uint64_t others = ~digitBytes(word) & kHigh;
        const unsigned run = others == 0 ? 8 : lowestSetBit(others) / 8;
        if (run == 0) {
            return p;
        }
        // The run's digits moved to the top of the word, zeros in front:
        // eightDigitsValue reads them as a number of eight digits.
        const std::uint64_t values = (word ^ ('0' * kOnes)) << (64 - 8 * run);
        mantissa = mantissa * numeric_word::kIntPowersOfTen[run] + eightDigitsValue(values);
        digits += run;
        p += run;
        if (run < 8) {
            return p;
        }
    }
    return p;
}

using byte_words::isDigit;
using byte_words::isSign;
using byte_words::isSpace;

// The exponent part after the letter at p, [+-]? and one to four digits,
// added to exponent; false for any other shape, longer exponents included.
BRELVAN_INLINE_FOR_SSSE3 bool readExponent(const char*& p, std::int32_t& exponent) {
    const bool negative = *p == '-';
    // printf's shape, a sign and two digits, without the loop.
    if (isSign(p[0]) && isDigit(p[1]) && isDigit(p[2]) && !isDigit(p[3])) {
        const std::int32_t value = (p[1] - '0') * 10 + (p[2] - '0');
        exponent += negative ? -value : value;
        p += 3;
        return true;
    }
    p += isSign(*p) ? 1 : 0;
    std::int32_t value = 0;
    unsigned digits = 0;
    for (; isDigit(*p) && digits <= kMaxExponentDigits; ++p, ++digits) {
        value = value * 10 + (*p - '0');
    }
    exponent += negative ? -value : value;
    return digits > 0 && digits <= kMaxExponentDigits;
}

// The rest of a token whose mantissa ends at p: an exponent, if there is
// one, added to exponent, then the whitespace after the token. Fills in
// all of number but its sign.
BRELVAN_INLINE_FOR_SSSE3 bool readNumberEnd(const char* text, const char* p, std::uint64_t mantissa,
                                            std::int32_t exponent, bool integer, Decimal& number) {
    // The exponent letter counts only after a mantissa digit, which the
    // callers have seen.
    if ((*p | 0x20) == 'e') {
        integer = false;
        ++p;
        if (!readExponent(p, exponent)) {
            return false;
        }
    }
    number.digits = mantissa;
    number.power = exponent;
    number.integer = integer;
    number.length = static_cast<unsigned>(p - text);
    return isSpace(*p);
}

// Reads the token at text whole, as stream extraction reads a real: true
// when all of it up to the next whitespace is one number of the shape
// above, with at most 19 digits. The text must hold at least 64 bytes from
// text on: the most that the digit runs and the exponent may read.
BRELVAN_INLINE_FOR_SSSE3 bool readWideNumber(const char* text, Decimal& number) {
    const char* p = text;
    number.negative = *p == '-';
    p += isSign(*p) ? 1 : 0;
    std::uint64_t mantissa = 0;
    unsigned digits = 0;
    p = readDigitRun(p, mantissa, digits);
    const bool integer = *p != '.';
    std::int32_t exponent = 0;
    if (*p == '.') {
        const unsigned integerDigits = digits;
        p = readDigitRun(p + 1, mantissa, digits);
        exponent = -static_cast<std::int32_t>(digits - integerDigits);
    }
    if (digits == 0 || digits > kMaxDigits) {
        return false;
    }
    return readNumberEnd(text, p, mantissa, exponent, integer, number);
}

#if BRELVAN_SSSE3_AT_RUN_TIME
// Adds the digits at p, those past the first sixteen bytes of the longest
// mantissas, to mantissa one byte at a time, and counts them; point says
// whether a point came before them, and at most one may be among them.
// Moves p past them. False when the digits come to more than 19, the most
// a 64-bit mantissa holds whatever they are.
inline bool readDigitsPastSixteen(const char*& p, std::uint64_t& mantissa, unsigned& digits,
                                  unsigned& fractionDigits, bool& point) {
    for (;; ++p) {
        if (byte_words::isDigit(*p)) {
            mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
            ++digits;
            fractionDigits += point ? 1 : 0;
            if (digits > 19) {
                return false;
            }
        } else if (*p == '.' && !point) {
            point = true;
        } else {
            return true;
        }
    }
}

// The same with SSSE3: the mantissa's first sixteen bytes at once, as a
// vector (numeric_vector.hpp), and any digits after them, of the longest
// mantissas, one byte at a time.
BRELVAN_TARGET_SSSE3 inline bool readWideNumberBySsse3(const char* text, Decimal& number) {
    const char* p = text;
    number.negative = *p == '-';
    p += isSign(*p) ? 1 : 0;
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i values = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
    const __m128i digitBytes = _mm_cmpeq_epi8(_mm_min_epu8(values, _mm_set1_epi8(9)), values);
    const auto points = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('.'))));
    const auto digitMask = static_cast<unsigned>(_mm_movemask_epi8(digitBytes));
    // The mantissa's bytes among the sixteen: up to the first that is
    // neither a digit nor a point.
    const unsigned run = byte_words::lowestSetBit(~(digitMask | points) | 0x10000U);
    const unsigned runPoints = points & ((1U << run) - 1);
    if ((runPoints & (runPoints - 1)) != 0) {
        return false;
    }
    const unsigned pointAt = runPoints != 0 ? byte_words::lowestSetBit(runPoints) : run;
    std::uint64_t mantissa = numeric_vector::digitsValue(values, run, pointAt);
    bool point = runPoints != 0;
    unsigned digits = run - (point ? 1 : 0);
    unsigned fractionDigits = point ? run - pointAt - 1 : 0;
    p += run;
    if (run == 16 && !readDigitsPastSixteen(p, mantissa, digits, fractionDigits, point)) {
        return false;
    }
    if (digits == 0) {
        return false;
    }
    return readNumberEnd(text, p, mantissa, -static_cast<std::int32_t>(fractionDigits), !point, number);
}

// The classes of bytes in a real as printf's %e writes it, as bits. A
// byte's classes come from two tables of sixteen, looked up by one byte
// shuffle each: the classes of any byte with its low four bits, and of any
// with its high four. Each class's bytes are few enough that a byte gets
// a class from both tables only when it is in it: '%' (0x25) gets kSign,
// kPoint and kSpace from its high bits and kDigit and kLetter from its low
// ones, none of them from both. The letter is the top bit, for the
// movemask that finds it.
namespace scientific_bytes {
inline constexpr std::uint8_t kDigit = 0x01;
inline constexpr std::uint8_t kPoint = 0x02;
inline constexpr std::uint8_t kSign = 0x04;
inline constexpr std::uint8_t kSpace = 0x08;         // ' '
inline constexpr std::uint8_t kControlSpace = 0x10;  // '\t' to '\r'
inline constexpr std::uint8_t kLetter = 0x80;        // 'e' and 'E'

struct ClassTables {
    std::array<std::uint8_t, 16> byLowBits;
    std::array<std::uint8_t, 16> byHighBits;
};

constexpr ClassTables makeClassTables() {
    ClassTables tables{};
    const auto add = [&tables](std::uint8_t byteClass, const char* bytes) {
        for (; *bytes != '\0'; ++bytes) {
            const auto byte = static_cast<unsigned char>(*bytes);
            tables.byLowBits[byte & 0x0f] |= byteClass;
            tables.byHighBits[byte >> 4] |= byteClass;
        }
    };
    add(kDigit, "0123456789");
    add(kPoint, ".");
    add(kSign, "+-");
    add(kSpace, " ");
    add(kControlSpace, "\t\n\v\f\r");
    add(kLetter, "eE");
    return tables;
}

inline constexpr ClassTables kClassTables = makeClassTables();

// For each place of the letter, the classes each byte after the sign
// must have one of: a digit, the point, more digits, the letter, the
// exponent's sign and two digits, then whitespace; none past that.
struct ScientificLayout {
    alignas(16) std::array<std::uint8_t, 16> classes;
    unsigned bytes;  // the layout's bytes, the whitespace after it included
};

constexpr std::array<ScientificLayout, 12> makeScientificLayouts() {
    std::array<ScientificLayout, 12> layouts{};
    // A letter at 0 or 1 leaves no room for the point: such a layout asks
    // its first byte for no class, and matches nothing.
    layouts[0].bytes = layouts[1].bytes = 1;
    for (unsigned letterAt = 2; letterAt < layouts.size(); ++letterAt) {
        std::array<std::uint8_t, 16>& classes = layouts[letterAt].classes;
        for (unsigned at = 0; at < letterAt; ++at) {
            classes[at] = at == 1 ? kPoint : kDigit;
        }
        classes[letterAt] = kLetter;
        classes[letterAt + 1] = kSign;
        classes[letterAt + 2] = kDigit;
        classes[letterAt + 3] = kDigit;
        classes[letterAt + 4] = kSpace | kControlSpace;
        layouts[letterAt].bytes = (1U << (letterAt + 5)) - 1;
    }
    return layouts;
}

inline constexpr std::array<ScientificLayout, 12> kScientificLayouts = makeScientificLayouts();
}  // namespace scientific_bytes

// A token as printf's %e and C++ streams' std::scientific write a real,
// when it and the whitespace after it fit in sixteen bytes:
// [+-]?d.d...[eE][+-]dd, one digit before the point, up to nine after it
// and two in the exponent (printf writes at least two; a third, from 1e100
// on, is left to readWideNumberBySsse3). The classes of the sixteen bytes
// give the letter's place, which leaves one layout to match; then one test
// of the classes against the layout, and one shuffle for the digits, read
// it all from one vector. The text must hold 64 bytes from text on.
BRELVAN_TARGET_SSSE3 inline bool readScientificBySsse3(const char* text, Decimal& number) {
    using namespace scientific_bytes;
    const unsigned sign = isSign(text[0]) ? 1 : 0;
    const char* const p = text + sign;
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto table = [](const std::array<std::uint8_t, 16>& entries) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(entries.data()));
    };
    // A byte of 0x80 or more looks up 0 in the low table.
    const __m128i highBits = _mm_and_si128(_mm_srli_epi16(bytes, 4), _mm_set1_epi8(0x0f));
    const __m128i classes = _mm_and_si128(_mm_shuffle_epi8(table(kClassTables.byLowBits), bytes),
                                          _mm_shuffle_epi8(table(kClassTables.byHighBits), highBits));
    const auto letters = static_cast<unsigned>(_mm_movemask_epi8(classes));
    const unsigned letterAt = byte_words::lowestSetBit(letters | 0x10000U);
    if (letterAt >= kScientificLayouts.size()) {
        return false;  // no letter, or the exponent would reach past the sixteen bytes
    }
    const ScientificLayout& layout = kScientificLayouts[letterAt];
    const __m128i expected = _mm_load_si128(reinterpret_cast<const __m128i*>(layout.classes.data()));
    const __m128i unmatched = _mm_cmpeq_epi8(_mm_and_si128(classes, expected), _mm_setzero_si128());
    if ((static_cast<unsigned>(_mm_movemask_epi8(unmatched)) & layout.bytes) != 0) {
        return false;
    }
    const char* const exponentSign = p + letterAt + 1;
    const int magnitude = (exponentSign[1] - '0') * 10 + (exponentSign[2] - '0');
    const int exponent = exponentSign[0] == '-' ? -magnitude : magnitude;
    number.digits = numeric_vector::digitsValue(_mm_sub_epi8(bytes, _mm_set1_epi8('0')), letterAt, 1);
    number.power = exponent - static_cast<int>(letterAt - 2);
    number.length = sign + letterAt + 4;
    number.negative = text[0] == '-';
    number.integer = false;
    return true;
}

// A token as numpy.savetxt's default format, %.18e, writes a real:
// [+-]?d.dddddddddddddddddde[+-]dd, nineteen digits in all, then
// whitespace. Its layout is fixed, so two vectors read it whole: the
// first sixteen bytes (a digit, the point, fourteen digits) in one, the
// four last digits and the exponent in the next. An exponent of three
// digits (from 1e100 on) is left to readWideNumberBySsse3. The text must
// hold 64 bytes from text on.
BRELVAN_TARGET_SSSE3 inline bool readNumpyScientificBySsse3(const char* text, Decimal& number) {
    const unsigned sign = isSign(text[0]) ? 1 : 0;
    const char* const p = text + sign;
    const __m128i head =
        _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8('0'));
    const __m128i tail =
        _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), _mm_set1_epi8('0'));
    const auto digitsOf = [](__m128i values) {
        return static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(values, _mm_set1_epi8(9)), values)));
    };
    // Digits everywhere in the head but the point at 1; in the tail, the
    // four digits and the exponent's two.
    if (digitsOf(head) != 0xfffdU || p[1] != '.' || (digitsOf(tail) & 0xcfU) != 0xcfU ||
        (p[20] | 0x20) != 'e' || !isSign(p[21]) || !isSpace(p[24])) {
        return false;
    }
    const auto last = static_cast<std::uint64_t>((p[16] - '0') * 1000 + (p[17] - '0') * 100 +
                                                 (p[18] - '0') * 10 + (p[19] - '0'));
    const int magnitude = (p[22] - '0') * 10 + (p[23] - '0');
    number.digits = numeric_vector::digitsValue(head, 16, 1) * 10000 + last;
    number.power = (p[21] == '-' ? -magnitude : magnitude) - 18;
    number.length = sign + 24;
    number.negative = text[0] == '-';
    number.integer = false;
    return true;
}
#endif

}  // namespace brelvan::wide_number
