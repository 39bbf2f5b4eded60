// The token primitives that the whole-record loops (records/
// plain_records.hpp) are written over, one set for each processor variant:
// how a chunk of 64 bytes is classified, and how each shape of token is
// read into a Decimal. The loops are written once; which set they run is
// chosen in one place (readPlainRecords), and this file is the one that
// knows which readers each set has. A set without a reader for a shape
// declines those tokens, and its loops for them are never run
// (kVectorLoops).
#pragma once

#include <cstdint>

#include "number/decimal.hpp"
#include "number/numeric_vector.hpp"
#include "number/numeric_word.hpp"
#include "number/wide_number.hpp"
#include "platform/byte_words.hpp"
#include "platform/processor_features.hpp"

namespace brelvan::token_kernels {

// The shapes of reals a record of any tokens may be held to: any, or as
// printf's %e writes them, or as numpy's %.18e does.
enum class RealShape { any, printfScientific, numpyScientific };

// Chunks are classified out of line. Put inline, a chunk's tests take the
// registers that the token readers keep their constants and values in,
// and GCC then reloads and spills those once a token; a call once a chunk
// costs far less (docs/performance.md has the figures).
BRELVAN_NOINLINE inline byte_words::Chunk classifyByWordsOutOfLine(const char* p) {
    return byte_words::classifyChunk(p);
}

// Any processor: eight bytes at a time.
struct Baseline {
    static constexpr bool kVectorLoops = false;

    BRELVAN_INLINE_FOR_SSSE3 static byte_words::Chunk classify(const char* p) {
        return classifyByWordsOutOfLine(p);
    }
    // Digits and at most one point, up to seven bytes (numeric_word.hpp).
    BRELVAN_INLINE_FOR_SSSE3 static bool readShort(const char* text, Decimal& number) {
        return numeric_word::readShortNumberByWords(text, number);
    }
    // The same up to fifteen bytes, and up to 19 digits: none here.
    BRELVAN_INLINE_FOR_SSSE3 static bool readVector(const char*, Decimal&) {
        return false;
    }
    BRELVAN_INLINE_FOR_SSSE3 static bool readLongVector(const char*, Decimal&) {
        return false;
    }
    // Any token of at most 19 digits, from one word when it is short and
    // the text numeric, else eight bytes at a time (wide_number.hpp).
    BRELVAN_INLINE_FOR_SSSE3 static bool readAny(const char* text, bool numeric, Decimal& token) {
        return (numeric && readShort(text, token)) || wide_number::readWideNumber(text, token);
    }
    template <RealShape shape>
    BRELVAN_INLINE_FOR_SSSE3 static bool readScientific(const char*, Decimal&) {
        return false;
    }
};

#if BRELVAN_SSSE3_AT_RUN_TIME
BRELVAN_TARGET_SSSE3 BRELVAN_NOINLINE inline byte_words::Chunk classifyByShufflesOutOfLine(const char* p) {
    return byte_words::classifyChunkByShuffles(p);
}

// With SSSE3, where processorHasSsse3(): sixteen bytes at a time.
struct Ssse3 {
    static constexpr bool kVectorLoops = true;

    BRELVAN_INLINE_FOR_SSSE3 static byte_words::Chunk classify(const char* p) {
        return classifyByShufflesOutOfLine(p);
    }
    BRELVAN_INLINE_FOR_SSSE3 static bool readShort(const char* text, Decimal& number) {
        return numeric_word::readShortNumberBySsse3(text, number);
    }
    BRELVAN_INLINE_FOR_SSSE3 static bool readVector(const char* text, Decimal& number) {
        return numeric_vector::readVectorNumber(text, number);
    }
    BRELVAN_INLINE_FOR_SSSE3 static bool readLongVector(const char* text, Decimal& number) {
        return numeric_vector::readLongVectorNumber(text, number);
    }
    BRELVAN_INLINE_FOR_SSSE3 static bool readAny(const char* text, bool, Decimal& token) {
        return wide_number::readWideNumberBySsse3(text, token);
    }
    template <RealShape shape>
    BRELVAN_INLINE_FOR_SSSE3 static bool readScientific(const char* text, Decimal& token) {
        return shape == RealShape::numpyScientific ? wide_number::readNumpyScientificBySsse3(text, token)
                                                   : wide_number::readScientificBySsse3(text, token);
    }
};
#endif

// A short token of digits alone, in text that may hold any bytes, as the
// ints of records are written. Both short readers' tests hold where none
// of the bytes before the end they find is above '9', nor 0x80 or above
// (whose carry would reach the next byte's test in a word); with no point
// among them, none is '/' either, which the word's tests take for one. The
// first byte that is no digit is then the end they find, and it must be
// whitespace. The first byte must be a digit, which the readers take for
// granted of a token's first byte.
template <typename Kernels>
BRELVAN_INLINE_FOR_SSSE3 bool readShortDigits(const char* text, Decimal& number) {
    using namespace byte_words;
    const std::uint64_t word = loadWord(text);
    const std::uint64_t aboveNine = (((word & kLow7) + (0x80 - ':') * kOnes) | word) & kHigh;
    return isDigit(text[0]) && Kernels::readShort(text, number) && number.integer &&
           (aboveNine & ((std::uint64_t{1} << (8 * number.length)) - 1)) == 0 && isSpace(text[number.length]);
}

}  // namespace brelvan::token_kernels
