// A token read from the sixteen bytes at its start with SSSE3, in text
// known to hold nothing but digits, points and whitespace: one of up to
// fifteen bytes, as files written with printf's %f (994.610812) or C++
// streams' default precision (0.551663) hold, too long for one word
// (numeric_word.hpp) but within one vector register; or one of up to 19
// digits, as Python's repr writes, whose digits after the first sixteen
// bytes then come from a second vector.
#pragma once

#include <cstdint>
#include <cstring>

#include "number/numeric_word.hpp"
#include "platform/byte_words.hpp"
#include "platform/processor_features.hpp"

#if BRELVAN_SSSE3_AT_RUN_TIME
#include <tmmintrin.h>

namespace brelvan::numeric_vector {

// Each reader here hands back a Decimal (decimal.hpp) of digits with at
// most one point: fifteen digits at most from readVectorNumber, so that
// its digits are an exact double, up to 19 from readLongVectorNumber.

// Tokens of up to sixteen bytes, their digits in sixteen
// (numeric_word::makeDigitShuffles).
inline constexpr numeric_word::DigitShuffles<17, 16, 32> kDigitShuffles =
    numeric_word::makeDigitShuffles<17, 16, 32>();

// The value of the digits among the first length of sixteen bytes, given
// as their digit values (byte - '0'), the point at pointAt (or none, at
// length) left out: one shuffle puts them in place, and
// numeric_word::digitEights makes two numbers of eight digits of them.
BRELVAN_TARGET_SSSE3 inline std::uint64_t digitsValue(__m128i values, unsigned length, unsigned pointAt) {
    const __m128i order =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(kDigitShuffles.order[length][pointAt]));
    const __m128i eights = numeric_word::digitEights(_mm_shuffle_epi8(values, order));
    const auto high = static_cast<std::uint32_t>(_mm_cvtsi128_si32(eights));
    const auto low = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(eights, 4)));
    return std::uint64_t{high} * 100000000 + low;
}

// The digit values (byte - '0') of sixteen bytes of numeric text, and
// which of them are not digits: whitespace and the point sort below '0',
// so theirs have the top bit set, as no digit's has.
struct DigitValues {
    __m128i values;
    unsigned others;  // whitespace and points
    unsigned points;
};

BRELVAN_TARGET_SSSE3 inline DigitValues digitValuesOf(const char* text) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
    const __m128i values = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
    return {values, static_cast<unsigned>(_mm_movemask_epi8(values)),
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(values, _mm_set1_epi8('.' - '0'))))};
}

// False when the token is sixteen bytes or longer, holds two points, or
// is a point alone.
BRELVAN_TARGET_SSSE3 inline bool readVectorNumber(const char* text, Decimal& number) {
    const DigitValues bytes = digitValuesOf(text);
    const unsigned spaces = bytes.others ^ bytes.points;
    if (spaces == 0) {
        return false;
    }
    const unsigned length = byte_words::lowestSetBit(spaces);
    const unsigned allPoints = bytes.points;
    // The token's own points: no point is whitespace, so those below the
    // first whitespace.
    const unsigned points = allPoints & (spaces - 1);
    if ((points & (points - 1)) != 0 || (allPoints & (spaces >> 1) & 1) != 0) {
        return false;  // two points, or a point alone (a point at 0, whitespace at 1)
    }
    // The point's place, or the length when there is none: the first
    // point or whitespace.
    const unsigned pointAt = byte_words::lowestSetBit(bytes.others);
    number.digits = digitsValue(bytes.values, length, pointAt);
    number.length = length;
    number.integer = points == 0;
    number.power = -static_cast<std::int32_t>(length - pointAt - (points != 0 ? 1 : 0));
    return true;
}

// A token of up to 19 digits with its point among its first sixteen bytes
// has at most four digits after them.
inline constexpr unsigned kMaxLastDigits = 4;

// Up to four digits, their digit values in the first lanes of a vector,
// put in the first four lanes with the last in lane 3, for
// numeric_word::digitFours.
inline constexpr numeric_word::DigitShuffles<kMaxLastDigits + 1, 4> kLastDigitShuffles =
    numeric_word::makeDigitShuffles<kMaxLastDigits + 1, 4>();

// The digits at p, after the first sixteen bytes of such a token, added
// to mantissa; their count, or more than kMaxLastDigits when they are
// more or a second point follows them. Count and value come from one
// vector, not from a loop over the digits, whose end the processor would
// mispredict as often as the count changes.
BRELVAN_TARGET_SSSE3 inline unsigned readLastDigits(const char* p, std::uint64_t& mantissa) {
    // Of digitValuesOf, only the values and the non-digits are used: the
    // second point is tested by its one byte.
    const DigitValues bytes = digitValuesOf(p);
    const unsigned count = byte_words::lowestSetBit(bytes.others | 0x10000U);
    if (count > kMaxLastDigits || p[count] == '.') {
        return kMaxLastDigits + 1;
    }
    std::int32_t order = 0;
    std::memcpy(&order, kLastDigitShuffles.order[count][count], sizeof order);
    const __m128i digits = _mm_shuffle_epi8(bytes.values, _mm_cvtsi32_si128(order));
    const auto value = static_cast<std::uint32_t>(_mm_cvtsi128_si32(numeric_word::digitFours(digits)));
    mantissa = mantissa * numeric_word::kIntPowersOfTen[count] + value;
    return count;
}

// The same for a token of up to 19 digits, such as Python's repr writes
// (990.6165451638424): its first sixteen bytes from one vector, and any
// digits after them from another. One of sixteen bytes or more must have
// its point among the first sixteen: a number with sixteen digits or more
// before its point is rare enough to leave to the any-shape reader
// (wide_number.hpp), as is a point after them.
BRELVAN_TARGET_SSSE3 inline bool readLongVectorNumber(const char* text, Decimal& number) {
    const DigitValues bytes = digitValuesOf(text);
    const unsigned spaces = bytes.others ^ bytes.points;
    const unsigned allPoints = bytes.points;
    const unsigned head = byte_words::lowestSetBit(spaces | 0x10000U);
    const unsigned headBytes = (1U << head) - 1;
    const unsigned points = allPoints & headBytes;
    if ((points & (points - 1)) != 0 || points == headBytes) {
        return false;  // two points, or a point alone
    }
    const unsigned pointAt = byte_words::lowestSetBit(bytes.others | 0x10000U);
    std::uint64_t mantissa = digitsValue(bytes.values, head, pointAt);
    const bool point = points != 0;
    unsigned length = head;
    if (head == 16) {
        const unsigned count = readLastDigits(text + 16, mantissa);
        if (!point || count > kMaxLastDigits) {
            return false;
        }
        length += count;
    }
    // The digits past the point run to the token's end.
    number.digits = mantissa;
    number.length = length;
    number.integer = !point;
    number.power = point ? -static_cast<std::int32_t>(length - pointAt - 1) : 0;
    return true;
}

}  // namespace brelvan::numeric_vector

#endif
