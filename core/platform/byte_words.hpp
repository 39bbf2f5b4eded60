// Eight bytes at a time in one 64-bit word: loading them, testing every
// byte at once, finding the first byte a test picked, and classifying a
// chunk of 64 bytes; and the same tests of a single byte. Portable C++17;
// the platform-specific pieces each have a portable equivalent beside
// them: SSE2 or SSSE3 for classifying a chunk, and the count-trailing-zeros
// instruction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/processor_features.hpp"

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define BRELVAN_HAS_SSE2 1
#include <emmintrin.h>
#else
#define BRELVAN_HAS_SSE2 0
#endif

#if BRELVAN_SSSE3_AT_RUN_TIME
#include <tmmintrin.h>
#endif

namespace brelvan::byte_words {

// ' ', '\t', '\n', '\v', '\f' and '\r', as stream extraction skips them.
inline bool isSpace(char c) {
    return c == ' ' || static_cast<unsigned char>(c - '\t') <= '\r' - '\t';
}

inline bool isDigit(char c) {
    return static_cast<unsigned char>(c - '0') < 10;
}

inline bool isSign(char c) {
    return c == '+' || c == '-';
}

inline constexpr std::uint64_t kOnes = 0x0101010101010101;
inline constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7f;
inline constexpr std::uint64_t kHigh = 0x8080808080808080;

// Bytes p[0..7], p[0] in the lowest byte on any platform, so that byte i
// of the word is always the text's byte i.
BRELVAN_INLINE_FOR_SSSE3 std::uint64_t loadWord(const char* p) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word;
}

// The per-byte tests below answer in each byte's high bit (0x80 set means
// yes). Each works on the low seven bits, where adding a constant of at
// most 0x80 to a byte cannot carry into the next byte, and counts a byte
// with its own high bit set as no: none of the bytes tested for is above
// 0x7f.

// Bytes in [low, high), for 0 <= low <= high <= 0x80.
template <unsigned low, unsigned high>
constexpr std::uint64_t bytesInRange(std::uint64_t word) {
    static_assert(low <= high && high <= 0x80, "byte range within 0..0x80");
    const std::uint64_t seven = word & kLow7;
    const std::uint64_t atLeastLow = seven + (0x80 - low) * kOnes;
    const std::uint64_t atLeastHigh = seven + (0x80 - high) * kOnes;
    return atLeastLow & ~atLeastHigh & ~word & kHigh;
}

// ' ', '\t', '\n', '\v', '\f' and '\r'.
constexpr std::uint64_t spaceBytes(std::uint64_t word) {
    return bytesInRange<' ', ' ' + 1>(word) | bytesInRange<'\t', '\r' + 1>(word);
}

constexpr std::uint64_t digitBytes(std::uint64_t word) {
    return bytesInRange<'0', '9' + 1>(word);
}

constexpr std::uint64_t bytesEqual(std::uint64_t word, char c) {
    const std::uint64_t differs = word ^ (static_cast<unsigned char>(c) * kOnes);
    const std::uint64_t nonzero = ((differs & kLow7) + kLow7) | differs;  // high bit: byte is not 0
    return ~nonzero & kHigh;
}

// The high bits of a test's answer gathered into the low byte, bit i for
// byte i. The multiplier puts a copy of byte i's bit at bit 56 + i and
// every other copy at a distinct place, so no two copies add up and carry.
constexpr unsigned gatherHighBits(std::uint64_t answer) {
    return static_cast<unsigned>((answer * 0x0002040810204081) >> 56);
}

// A chunk is as many bytes as a 64-bit mask has bits, one bit per byte.
inline constexpr std::ptrdiff_t kChunkBytes = 64;

// What a chunk holds: where its whitespace is, and whether every other
// byte is a digit or a point.
struct Chunk {
    std::uint64_t space;  // bit i set when byte i is whitespace
    bool numeric;         // no byte but whitespace, digits and '.'
};

// Eight words of tests; every platform can use it, and classifyChunk below
// picks it where there is no vector unit it knows.
BRELVAN_INLINE_FOR_SSSE3 Chunk classifyChunkByWords(const char* p) {
    std::uint64_t space = 0;
    std::uint64_t other = 0;
    for (unsigned part = 0; part < 8; ++part) {
        const std::uint64_t word = loadWord(p + 8 * part);
        const std::uint64_t blank = spaceBytes(word);
        space |= std::uint64_t{gatherHighBits(blank)} << (8 * part);
        other |= ~(blank | digitBytes(word) | bytesEqual(word, '.')) & kHigh;
    }
    return {space, other == 0};
}

#if BRELVAN_HAS_SSE2
// The same with SSE2, which every x86-64 processor has: sixteen bytes per
// test, and movemask gathers the answers.
BRELVAN_INLINE_FOR_SSSE3 Chunk classifyChunkByVectors(const char* p) {
    // Adding 0x80 - low to a byte moves [low, low + n) to -128..-128 + n - 1,
    // the only bytes that signed comparison then finds below -128 + n.
    const auto inRange = [](__m128i bytes, char low, char count) {
        const __m128i moved = _mm_add_epi8(bytes, _mm_set1_epi8(static_cast<char>(0x80 - low)));
        return _mm_cmplt_epi8(moved, _mm_set1_epi8(static_cast<char>(-128 + count)));
    };
    std::uint64_t space = 0;
    __m128i allowed = _mm_set1_epi8(-1);
    for (unsigned part = 0; part < 4; ++part) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part));
        const __m128i blank =
            _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')), inRange(bytes, '\t', 5));
        const __m128i number =
            _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('.')), inRange(bytes, '0', 10));
        space |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(blank))} << (16 * part);
        allowed = _mm_and_si128(allowed, _mm_or_si128(blank, number));
    }
    return {space, _mm_movemask_epi8(allowed) == 0xffff};
}
#endif

#if BRELVAN_SSSE3_AT_RUN_TIME
// The same with SSSE3, where processorHasSsse3(): each set of bytes is
// tested by one byte shuffle, which looks every byte's low four bits up in
// a table of the set's one byte with those bits, so a byte is in the set
// when the lookup gives it back. The set's bytes differ in their low four
// bits (whitespace: 0, 9-13; digits and the point: 0-9, 14); the other
// entries, 0xff, give back no byte below 0x80, and a byte of 0x80 or more
// looks up 0, which is not itself.
BRELVAN_TARGET_SSSE3 inline Chunk classifyChunkByShuffles(const char* p) {
    const __m128i spaceTable =
        _mm_setr_epi8(' ', -1, -1, -1, -1, -1, -1, -1, -1, '\t', '\n', '\v', '\f', '\r', -1, -1);
    const __m128i numberTable =
        _mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', -1, -1, -1, -1, '.', -1);
    std::uint64_t space = 0;
    __m128i allowed = _mm_set1_epi8(-1);
    for (unsigned part = 0; part < 4; ++part) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part));
        const __m128i blank = _mm_cmpeq_epi8(_mm_shuffle_epi8(spaceTable, bytes), bytes);
        const __m128i number = _mm_cmpeq_epi8(_mm_shuffle_epi8(numberTable, bytes), bytes);
        space |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(blank))} << (16 * part);
        allowed = _mm_and_si128(allowed, _mm_or_si128(blank, number));
    }
    return {space, _mm_movemask_epi8(allowed) == 0xffff};
}
#endif

BRELVAN_INLINE_FOR_SSSE3 Chunk classifyChunk(const char* p) {
#if BRELVAN_HAS_SSE2
    return classifyChunkByVectors(p);
#else
    return classifyChunkByWords(p);
#endif
}

// The index of the lowest set bit; word must not be 0.
BRELVAN_INLINE_FOR_SSSE3 unsigned lowestSetBit(std::uint64_t word) {
#if defined(__GNUC__) || defined(__clang__)
    return static_cast<unsigned>(__builtin_ctzll(word));
#elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_ARM64))
    unsigned long index = 0;
    _BitScanForward64(&index, word);
    return static_cast<unsigned>(index);
#else
    unsigned index = 0;
    for (; (word & 1) == 0; word >>= 1) {
        ++index;
    }
    return index;
#endif
}

// Eight decimal digit values, byte 0 the most significant, as one number.
// Each step adds neighbours in place: pairs 10a+b in bytes 0, 2, 4 and 6,
// then the four pairs weighted 10^6, 10^4, 10^2 and 1 by two multiplies
// whose top halves hold the sums. No step carries out of its field, so the
// result is exact for any digits 0-9.
constexpr std::uint32_t eightDigitsValue(std::uint64_t digits) {
    const std::uint64_t pairs = digits * 10 + (digits >> 8);
    const std::uint64_t pairs0and2 = pairs & 0x000000ff000000ff;
    const std::uint64_t pairs1and3 = (pairs >> 16) & 0x000000ff000000ff;
    return static_cast<std::uint32_t>((pairs0and2 * (100 + (std::uint64_t{1000000} << 32)) +
                                       pairs1and3 * (1 + (std::uint64_t{10000} << 32))) >>
                                      32);
}

}  // namespace brelvan::byte_words
