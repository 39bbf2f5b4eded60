// A short token read from the one 64-bit word at its start, in text known
// to hold nothing but digits, points and whitespace: the tokens of most
// data files. A token of at most seven bytes ends in that word, at its
// first whitespace, so the word alone gives the token's length as well as
// its digits.
#pragma once

#include <cstdint>

#include "number/decimal.hpp"
#include "platform/byte_words.hpp"
#include "platform/processor_features.hpp"

#if BRELVAN_SSSE3_AT_RUN_TIME
#include <tmmintrin.h>
#endif

namespace brelvan::numeric_word {

// Each reader here hands back a Decimal (decimal.hpp) of digits with at
// most one point, seven digits at most, so that its digits are exact as a
// double and fit an int.

// Where a token's digits are in its word: bit 8 * i + 7 stands for byte i.
struct TokenShape {
    unsigned endBit;      // of the whitespace after the token: 8 * length + 7
    std::uint64_t point;  // the bit of its point, or 0
    unsigned pointBit;    // the bit of its point, or endBit without one
};

// Two ways of reading short tokens, named by how their digits are
// converted: from words on any processor (readShortNumberByWords), and by
// byte shuffles with SSSE3 (readShortNumberBySsse3). Both are exact for
// any digits, and false when the token is longer than seven bytes, holds
// two points, or is a point alone; token_kernels.hpp says which a
// processor uses.

// Any processor: the digits, given the token's word and shape, moved to
// the top of the word, and converted eight at a time.
struct WordDigits {
    static std::uint32_t value(std::uint64_t word, const TokenShape& shape) {
        using namespace byte_words;
        const std::uint64_t values = word ^ ('0' * kOnes);  // digits 0-9
        // Shifting the digits to the top of the word puts zeros, which do
        // not change the value, in front of them, and drops whatever
        // followed.
        if (shape.point == 0) {
            return eightDigitsValue(values << (71 - shape.endBit));
        }
        // Close the point's gap: each byte from the point on takes the
        // value of the byte after it.
        const std::uint64_t belowPoint = (shape.point >> 7) - 1;
        const std::uint64_t digits = values ^ ((values ^ (values >> 8)) & ~belowPoint);
        return eightDigitsValue(digits << (79 - shape.endBit));
    }
};

// The powers of ten a run of up to eight digits moves a mantissa by.
inline constexpr std::uint32_t kIntPowersOfTen[] = {1,      10,      100,      1000,     10000,
                                                    100000, 1000000, 10000000, 100000000};

#if BRELVAN_SSSE3_AT_RUN_TIME
// For each length (below Lengths) and place of the point, the byte shuffle
// that puts the digits of the first length bytes at the top of Width
// bytes, in order, the point left out, and zeros (index 0x80) in front of
// them. Without a point, its place is the length. Digits that would not
// fit are left out; the readers never ask for such entries.
// Places, at least Lengths, may round the second dimension up to a power of
// two, so that finding an entry takes shifts alone.
template <unsigned Lengths, unsigned Width, unsigned Places = Lengths>
struct DigitShuffles {
    std::uint8_t order[Lengths][Places][Width];
};

template <unsigned Lengths, unsigned Width, unsigned Places = Lengths>
constexpr DigitShuffles<Lengths, Width, Places> makeDigitShuffles() {
    static_assert(Places >= Lengths);
    DigitShuffles<Lengths, Width, Places> shuffles{};
    for (unsigned length = 0; length < Lengths; ++length) {
        for (unsigned pointAt = 0; pointAt < Lengths; ++pointAt) {
            std::uint8_t* const order = shuffles.order[length][pointAt];
            unsigned to = Width;
            for (unsigned from = length; from-- > 0;) {
                if (from != pointAt && to > 0) {
                    order[--to] = static_cast<std::uint8_t>(from);
                }
            }
            while (to > 0) {
                order[--to] = 0x80;
            }
        }
    }
    return shuffles;
}

// Tokens of one to seven bytes, their digits in eight: only places up to
// the length are used.
inline constexpr DigitShuffles<8, 8> kDigitShuffles = makeDigitShuffles<8, 8>();

// Two numbers of eight digits each from the digits (0-9) in sixteen bytes,
// byte 0 the most significant, in the low two 32-bit lanes, the higher
// first: multiply-adds of neighbours make pairs, fours and then the
// eights, which no step overflows: 99, 9999 and 99999999 fit the 16-bit
// and 32-bit lanes they land in. digitFours stops at the fours, a number
// of four digits in each 32-bit lane.
BRELVAN_TARGET_SSSE3 inline __m128i digitFours(__m128i digits) {
    const __m128i pairs =
        _mm_maddubs_epi16(digits, _mm_setr_epi8(10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1, 10, 1));
    return _mm_madd_epi16(pairs, _mm_setr_epi16(100, 1, 100, 1, 100, 1, 100, 1));
}

BRELVAN_TARGET_SSSE3 inline __m128i digitEights(__m128i digits) {
    const __m128i fours = digitFours(digits);
    const __m128i packed = _mm_packs_epi32(fours, fours);
    return _mm_madd_epi16(packed, _mm_setr_epi16(10000, 1, 10000, 1, 10000, 1, 10000, 1));
}

// The short reader with SSSE3, from the digit values (byte - '0') of the
// token's eight bytes. Whitespace and the point sort below '0', so theirs
// have the top bit set, as no digit's has: one movemask finds them, and
// another the points among them. The eight lanes past the loaded bytes, 0
// - '0', read as whitespace too, so a token of eight bytes or more ends at
// byte 8. One shuffle then puts the digits in place, and digitEights
// makes their value.
BRELVAN_TARGET_SSSE3 inline bool readShortNumberBySsse3(const char* text, Decimal& number) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(text));
    const __m128i values = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
    const auto others = static_cast<unsigned>(_mm_movemask_epi8(values));
    const auto points =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(values, _mm_set1_epi8('.' - '0'))));
    const unsigned spaces = others ^ points;  // never 0, with the lanes past eight
    const unsigned length = byte_words::lowestSetBit(spaces);
    const unsigned point = points & (spaces - 1);  // the token's own points
    if (length > 7 || (point & (point - 1)) != 0 || (point & (spaces >> 1) & 1) != 0) {
        return false;  // too long, two points, or a point alone (at 0, whitespace at 1)
    }
    const unsigned pointAt = byte_words::lowestSetBit(others);  // the length without a point
    const __m128i order =
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kDigitShuffles.order[length][pointAt]));
    // Only the low eight lanes count: the high ones, shuffled by index 0,
    // end up in the second eight, which is left out.
    const __m128i eights = digitEights(_mm_shuffle_epi8(values, order));
    number.digits = static_cast<std::uint32_t>(_mm_cvtsi128_si32(eights));
    number.length = length;
    number.integer = point == 0;
    number.power = -static_cast<std::int32_t>(length - pointAt - (point != 0 ? 1 : 0));
    number.negative = false;
    return true;
}
#endif

// The word reader, on any processor. In numeric text, whitespace (at most
// ' ', 0x20) sorts below the point (0x2e), and the point just below the
// digits ('0' to '9', 0x30-0x39). No byte is above 0x39, so adding 0x52 or
// 0x50 carries out of none: the first sets the high bit of the point and
// the digits, the second of the digits only. The bytes after the token's
// end never decide anything: the tests are cut at the first whitespace,
// and the digit conversion leaves them out.
BRELVAN_INLINE_FOR_SSSE3 bool readShortNumberByWords(const char* text, Decimal& number) {
    using namespace byte_words;
    const std::uint64_t word = loadWord(text);
    const std::uint64_t fromPoint = word + (0x80 - '.') * kOnes;
    const std::uint64_t fromDigit = word + (0x80 - '0') * kOnes;
    const std::uint64_t spaces = ~fromPoint & kHigh;
    const std::uint64_t points = fromPoint & ~fromDigit & kHigh;
    if (spaces == 0) {
        return false;
    }
    const unsigned endBit = lowestSetBit(spaces);       // 8 * length + 7
    const std::uint64_t point = points & (spaces - 1);  // the token's own points
    number.length = endBit / 8;
    number.integer = point == 0;
    number.power = 0;
    number.negative = false;
    unsigned pointBit = endBit;
    if (point != 0) {
        if ((point & (point - 1)) != 0 || number.length == 1) {
            return false;
        }
        pointBit = lowestSetBit(point);
        number.power = -static_cast<std::int32_t>((endBit - pointBit) / 8 - 1);
    }
    number.digits = WordDigits::value(word, TokenShape{endBit, point, pointBit});
    return true;
}

}  // namespace brelvan::numeric_word
