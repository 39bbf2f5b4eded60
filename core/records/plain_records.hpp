// Whole records read straight from the scanner's bytes: the common case of
// data files, and the fast path of readRecords.
//
// Where tokens start comes from whitespace masks of 64 bytes at a time,
// not from scanning each token to its end, so the start of the next token
// does not wait for the digits of this one: the processor reads the tokens
// of a record side by side. Records are read by one of six loops: of
// short tokens (digits and at most one point, up to seven bytes) from the
// one word at each one's start; with SSSE3, of such tokens of up to
// fifteen bytes from one vector, of such tokens of up to 19 digits, and of
// reals as printf's %e and numpy's %.18e write them; and of any tokens of
// at most 19 digits, with sign, point and exponent, eight or sixteen bytes
// at a time. The loops are written once, over the primitives of a set of
// kernels (number/token_kernels.hpp); readPlainRecords chooses the set.
// Each token must be all of one number, as stream extraction reads it,
// and its value is converted exactly, so each record is exactly what
// readRecord would make of it. At a record it cannot read this way, the
// fast path stops before it, and the scanner's own readers take it.
#pragma once

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "brelvan.hpp"
#include "number/exact_conversions.hpp"
#include "number/token_kernels.hpp"
#include "platform/byte_words.hpp"
#include "scan/text_scanner.hpp"

namespace brelvan::plain_records {

using byte_words::kChunkBytes;
using token_kernels::RealShape;

// Two chunks of the scanner's bytes and their whitespace masks, bit i of
// low for chunk[i] and of high for chunk[64 + i]. Tokens are taken from
// the low chunk; the high one holds the rest of the last of them.
struct TokenWindow {
    const char* chunk;
    const char* end;  // the end of the bytes held; the window stays below it
    std::uint64_t low;
    std::uint64_t high;
    std::uint64_t starts;  // tokens in the low chunk not yet taken
    bool highNumeric;      // the high chunk holds only whitespace, digits and points
    bool numeric;          // and so does the low one
};

// A window whose first token starts at the scanner's next byte, which is
// not whitespace. False when fewer than two chunks of bytes are held, or,
// for a numericOnly window, when they are not numeric text.
template <bool numericOnly, typename Kernels>
BRELVAN_INLINE_FOR_SSSE3 bool openWindow(const TextScanner& scanner, TokenWindow& window) {
    const char* const chunk = scanner.buffer.data() + scanner.next;
    const char* const end = scanner.buffer.data() + scanner.end;
    if (end - chunk < 2 * kChunkBytes) {
        return false;
    }
    const byte_words::Chunk low = Kernels::classify(chunk);
    const byte_words::Chunk high = Kernels::classify(chunk + kChunkBytes);
    window = {chunk,
              end,
              low.space,
              high.space,
              ~low.space & ((low.space << 1) | 1),
              high.numeric,
              low.numeric && high.numeric};
    return !numericOnly || window.numeric;
}

// Moves the window on by one chunk; false when it would pass the bytes
// held, or, for a numericOnly window, take in bytes that are not numeric
// text. The loops of numeric records test this once a chunk rather than
// once a token.
template <bool numericOnly, typename Kernels>
BRELVAN_INLINE_FOR_SSSE3 bool advanceWindow(TokenWindow& window) {
    if (window.end - window.chunk < 3 * kChunkBytes) {
        return false;
    }
    window.chunk += kChunkBytes;
    const std::uint64_t lastWasSpace = window.low >> 63;
    window.low = window.high;
    const byte_words::Chunk high = Kernels::classify(window.chunk + kChunkBytes);
    window.high = high.space;
    window.starts = ~window.low & ((window.low << 1) | lastWasSpace);
    if constexpr (numericOnly) {
        return high.numeric;
    }
    window.numeric = window.highNumeric && high.numeric;
    window.highNumeric = high.numeric;
    return true;
}

// Where the next token starts; false at the end of the window.
template <bool numericOnly, typename Kernels>
BRELVAN_INLINE_FOR_SSSE3 bool nextTokenText(TokenWindow& window, const char*& text) {
    while (window.starts == 0) {
        if (!advanceWindow<numericOnly, Kernels>(window)) {
            return false;
        }
    }
    text = window.chunk + byte_words::lowestSetBit(window.starts);
    window.starts &= window.starts - 1;
    return true;
}

// The readers of numeric tokens: short ones from one word, and with SSSE3
// ones of up to fifteen bytes from one vector, or of up to 19 digits. Each
// has its Kernels (the primitives its loop runs over), its reader, the
// type its mantissas are kept in until the record's conversions, and the
// conversion of a record's mantissas and counts of fraction digits to its
// reals. A mantissa of at most fifteen
// digits and a power of ten up to 10^14 are exact doubles, so one division
// rounds the quotient once, as the decimal itself is rounded; longer
// mantissas take the exact conversions, which may decline (another loop
// then takes the record).

// The conversion of the readers of at most fifteen digits, whose records
// are read in a loop over their fields.
struct DividedByPowerOfTen {
    static constexpr bool kFieldByField = false;
    static constexpr bool kShortOnly = false;

    template <typename Mantissa>
    BRELVAN_INLINE_FOR_SSSE3 static bool toReals(const Mantissa (&mantissas)[8],
                                                 const unsigned (&fractionDigits)[8], double (&reals)[8]) {
        for (unsigned field = 0; field < 8; ++field) {
            reals[field] = static_cast<double>(mantissas[field]) /
                           exact_conversions::kPowersOfTen[fractionDigits[field]];
        }
        return true;
    }
};

template <typename ProcessorKernels>
struct ShortTokens : DividedByPowerOfTen {
    static constexpr bool kShortOnly = true;
    using Kernels = ProcessorKernels;
    using Mantissa = std::int32_t;

    BRELVAN_INLINE_FOR_SSSE3 static bool read(const char* text, Decimal& number) {
        return Kernels::readShort(text, number);
    }
};

template <typename ProcessorKernels>
struct VectorTokens : DividedByPowerOfTen {
    using Kernels = ProcessorKernels;
    using Mantissa = std::int64_t;

    BRELVAN_INLINE_FOR_SSSE3 static bool read(const char* text, Decimal& number) {
        return Kernels::readVector(text, number);
    }
};

template <typename ProcessorKernels>
struct LongVectorTokens {
    // Eight copies of the reader, one a field: GCC keeps more of them in
    // registers than of a loop, for fewer instructions in the same time.
    // (On shorter tokens, the loop is faster.)
    static constexpr bool kFieldByField = true;
    static constexpr bool kShortOnly = false;
    using Kernels = ProcessorKernels;
    using Mantissa = std::uint64_t;

    BRELVAN_INLINE_FOR_SSSE3 static bool read(const char* text, Decimal& number) {
        return Kernels::readLongVector(text, number);
    }
    BRELVAN_INLINE_FOR_SSSE3 static bool toReals(const Mantissa (&mantissas)[8],
                                                 const unsigned (&fractionDigits)[8], double (&reals)[8]) {
        return exact_conversions::fractionsToDoubles(mantissas, fractionDigits, reals);
    }
};

// The next token as one of a record's reals, read by Reader in a
// numericOnly window: its mantissa and count of fraction digits. (Where it
// ends matters to no one: the next token's start comes from the window.)
template <typename Reader>
BRELVAN_INLINE_FOR_SSSE3 bool nextNumericField(TokenWindow& window, typename Reader::Mantissa& mantissa,
                                               unsigned& fractionDigits) {
    const char* text = nullptr;
    Decimal number{};
    if (!nextTokenText<true, typename Reader::Kernels>(window, text) || !Reader::read(text, number)) {
        return false;
    }
    mantissa = static_cast<typename Reader::Mantissa>(number.digits);
    fractionDigits = static_cast<unsigned>(-number.power);
    return true;
}

// The next token as an int, by Reader in a numericOnly window, and where
// it ends. The ints of records are short: the word reader takes them
// first, and Reader, when it is another, a longer one.
template <typename Reader>
BRELVAN_INLINE_FOR_SSSE3 bool nextNumericInt(TokenWindow& window, int& value, const char*& end) {
    const char* text = nullptr;
    if (!nextTokenText<true, typename Reader::Kernels>(window, text)) {
        return false;
    }
    Decimal word{};
    if (Reader::Kernels::readShort(text, word)) {
        value = static_cast<int>(word.digits);  // seven digits at most
        end = text + word.length;
        return word.integer;
    }
    if constexpr (Reader::kShortOnly) {
        return false;  // Reader is the word reader, which declined it
    } else {
        Decimal number{};
        if (!Reader::read(text, number) || !number.integer || number.digits > INT_MAX) {
            return false;
        }
        value = static_cast<int>(number.digits);
        end = text + number.length;
        return true;
    }
}

// A record of numeric tokens alone, the common case, with as little as can
// be in its loop. The record's reals go through one loop rather than eight
// copies of the token code, which keeps the window in registers, unless
// Reader::kFieldByField asks for the eight copies. The conversions come
// after all nine tokens are read, in a loop of their own: independent of
// each other, their divisions overlap in the divider instead of each
// waiting in the token loop. (Two to an SSE2 instruction measured slower
// here.) The record ends just after its int's token.
template <typename Reader>
BRELVAN_INLINE_FOR_SSSE3 bool numericRecord(TokenWindow& window, HydroData& data, const char*& end) {
    typename Reader::Mantissa mantissas[8];
    unsigned fractionDigits[8];
    if constexpr (Reader::kFieldByField) {
        if (!(nextNumericField<Reader>(window, mantissas[0], fractionDigits[0]) &&
              nextNumericField<Reader>(window, mantissas[1], fractionDigits[1]) &&
              nextNumericField<Reader>(window, mantissas[2], fractionDigits[2]) &&
              nextNumericField<Reader>(window, mantissas[3], fractionDigits[3]) &&
              nextNumericField<Reader>(window, mantissas[4], fractionDigits[4]) &&
              nextNumericField<Reader>(window, mantissas[5], fractionDigits[5]) &&
              nextNumericField<Reader>(window, mantissas[6], fractionDigits[6]) &&
              nextNumericField<Reader>(window, mantissas[7], fractionDigits[7]))) {
            return false;
        }
    } else {
        for (unsigned field = 0; field < 8; ++field) {
            if (!nextNumericField<Reader>(window, mantissas[field], fractionDigits[field])) {
                return false;
            }
        }
    }
    int value = 0;
    if (!nextNumericInt<Reader>(window, value, end)) {
        return false;
    }
    double reals[8];
    if (!Reader::toReals(mantissas, fractionDigits, reals)) {
        return false;
    }
    data = {reals[0], reals[1], reals[2], reals[3], reals[4], reals[5], reals[6], reals[7], value};
    return true;
}

// The next token, and where it ends. False at the end of the window, or
// when the token is not all of one number of at most 19 digits.
template <typename Kernels>
BRELVAN_INLINE_FOR_SSSE3 bool nextToken(TokenWindow& window, Decimal& token, const char*& end) {
    const char* text = nullptr;
    if (!nextTokenText<false, Kernels>(window, text)) {
        return false;
    }
    if (!Kernels::readAny(text, window.numeric, token)) {
        return false;
    }
    end = text + token.length;
    return true;
}

// The next token as an int, and where it ends. The ints of records are
// short: the word reader takes them first.
template <typename Kernels>
BRELVAN_INLINE_FOR_SSSE3 bool nextInt(TokenWindow& window, int& value, const char*& end) {
    const char* text = nullptr;
    if (!nextTokenText<false, Kernels>(window, text)) {
        return false;
    }
    Decimal word{};
    if (token_kernels::readShortDigits<Kernels>(text, word)) {
        value = static_cast<int>(word.digits);  // seven digits at most
        end = text + word.length;
        return true;
    }
    Decimal token{};
    if (!Kernels::readAny(text, window.numeric, token) || !token.integer || token.digits > INT_MAX) {
        return false;
    }
    const int magnitude = static_cast<int>(token.digits);
    value = token.negative ? -magnitude : magnitude;
    end = text + token.length;
    return true;
}

// The next token of a record's reals, of the shape asked for, and where
// it ends; false otherwise, or at the end of the window.
template <typename Kernels, RealShape shape>
BRELVAN_INLINE_FOR_SSSE3 bool nextRealToken(TokenWindow& window, Decimal& token, const char*& end) {
    if constexpr (shape == RealShape::any) {
        return nextToken<Kernels>(window, token, end);
    }
    const char* text = nullptr;
    if (!nextTokenText<false, Kernels>(window, text) ||
        !Kernels::template readScientific<shape>(text, token)) {
        return false;
    }
    end = text + token.length;
    return true;
}

// A record's decimals to doubles, by the conversions that suit the shape:
// printf's %e has at most ten digits, exact doubles all; numpy's %.18e
// always nineteen.
template <RealShape shape>
BRELVAN_INLINE_FOR_SSSE3 bool toReals(const std::uint64_t (&mantissas)[8], const std::int32_t (&exponents)[8],
                                      const bool (&negatives)[8], double (&reals)[8]) {
    if constexpr (shape == RealShape::numpyScientific) {
        return exact_conversions::longDecimalsToDoubles(mantissas, exponents, negatives, reals);
    }
    return exact_conversions::toDoubles<shape == RealShape::printfScientific>(mantissas, exponents, negatives,
                                                                              reals, 8);
}

// A record of tokens of any shape, in the same order: tokens first, then
// the conversions, which are exact (exact_conversions.hpp); a record one of
// them cannot decide is left to the scanner. Its reals must have the
// shape asked for.
template <typename Kernels, RealShape shape>
BRELVAN_INLINE_FOR_SSSE3 bool anyRecord(TokenWindow& window, HydroData& data, const char*& end) {
    std::uint64_t mantissas[8];
    std::int32_t exponents[8];
    bool negatives[8];
    Decimal token{};
    for (unsigned field = 0; field < 8; ++field) {
        if (!nextRealToken<Kernels, shape>(window, token, end)) {
            return false;
        }
        mantissas[field] = token.digits;
        exponents[field] = token.power;
        negatives[field] = token.negative;
    }
    int value = 0;
    if (!nextInt<Kernels>(window, value, end)) {
        return false;
    }
    double reals[8];
    if (!toReals<shape>(mantissas, exponents, negatives, reals)) {
        return false;
    }
    data = {reals[0], reals[1], reals[2], reals[3], reals[4], reals[5], reals[6], reals[7], value};
    return true;
}

// Which record reader a loop runs: numericRecord of ShortTokens, of
// VectorTokens or of LongVectorTokens, anyRecord of printf's or numpy's
// scientific reals (these four with SSSE3 alone), or anyRecord of any
// tokens.
enum class Tokens { shortOnly, vectorOnly, longVectorOnly, scientific, numpyScientific, anyShape };

template <Tokens tokens, typename Kernels>
BRELVAN_INLINE_FOR_SSSE3 bool readRecordOf(TokenWindow& window, HydroData& data, const char*& end) {
    if constexpr (tokens == Tokens::shortOnly) {
        return numericRecord<ShortTokens<Kernels>>(window, data, end);
    } else if constexpr (tokens == Tokens::vectorOnly) {
        return numericRecord<VectorTokens<Kernels>>(window, data, end);
    } else if constexpr (tokens == Tokens::longVectorOnly) {
        return numericRecord<LongVectorTokens<Kernels>>(window, data, end);
    } else if constexpr (tokens == Tokens::scientific) {
        return anyRecord<Kernels, RealShape::printfScientific>(window, data, end);
    } else if constexpr (tokens == Tokens::numpyScientific) {
        return anyRecord<Kernels, RealShape::numpyScientific>(window, data, end);
    } else {
        return anyRecord<Kernels, RealShape::any>(window, data, end);
    }
}

// Calls visit with up to maxRecords records from the scanner's next byte
// on (whitespace before the first is passed over), each read by the
// record reader that tokens names, and moves the scanner past them;
// returns how many. It stops before a record it cannot read whole, or when
// fewer than two chunks of bytes are left.
template <Tokens tokens, typename Kernels, typename Visit>
BRELVAN_INLINE_FOR_SSSE3 std::size_t readRecordsOf(TextScanner& scanner, std::size_t maxRecords,
                                                   Visit& visit) {
    TokenWindow window{};
    constexpr bool numericOnly =
        tokens == Tokens::shortOnly || tokens == Tokens::vectorOnly || tokens == Tokens::longVectorOnly;
    if (maxRecords == 0 || !openWindow<numericOnly, Kernels>(scanner, window)) {
        return 0;
    }
    const char* const bytes = scanner.buffer.data();
    HydroData data{};
    std::size_t count = 0;
    const char* end = nullptr;
    while (count < maxRecords && readRecordOf<tokens, Kernels>(window, data, end)) {
        if constexpr (std::is_invocable_r_v<bool, Visit&, const HydroData&, const char*>) {
            if (!visit(static_cast<const HydroData&>(data), static_cast<const char*>(end))) {
                break;  // a visitor that is also given where the record ends may refuse it
            }
        } else {
            visit(static_cast<const HydroData&>(data));
        }
        scanner.next = static_cast<std::size_t>(end - bytes);
        ++count;
    }
    return count;
}

// The loops of each set of kernels as compiled: the baseline's as they
// are; SSSE3's for the SSSE3 target, with all of the above put inline
// (BRELVAN_FLATTEN), the caller making sure that the processor has it.
template <typename Kernels>
struct CompiledLoops {
    template <Tokens tokens, typename Visit>
    BRELVAN_INLINE_FOR_SSSE3 static std::size_t read(TextScanner& scanner, std::size_t maxRecords,
                                                     Visit& visit) {
        return readRecordsOf<tokens, Kernels>(scanner, maxRecords, visit);
    }
};

#if BRELVAN_SSSE3_AT_RUN_TIME
template <>
struct CompiledLoops<token_kernels::Ssse3> {
    template <Tokens tokens, typename Visit>
    BRELVAN_TARGET_SSSE3 BRELVAN_FLATTEN static std::size_t read(TextScanner& scanner, std::size_t maxRecords,
                                                                 Visit& visit) {
        return readRecordsOf<tokens, token_kernels::Ssse3>(scanner, maxRecords, visit);
    }
};
#endif

// One loop of readRecordsOf, a function of its own: put in one function,
// the any-shape loop's registers crowd the numeric loop's.
template <Tokens tokens, typename Kernels, typename Visit>
BRELVAN_NOINLINE std::size_t readRecordsApart(TextScanner& scanner, std::size_t maxRecords, Visit& visit) {
    return CompiledLoops<Kernels>::template read<tokens>(scanner, maxRecords, visit);
}

// A run of up to 256 records, and no more than maxRecords in all, read by
// the loop that tokens names and added to count; true when it read them
// all.
template <Tokens tokens, typename Kernels, typename Visit>
bool readRun(TextScanner& scanner, std::size_t maxRecords, Visit& visit, std::size_t& count) {
    constexpr std::size_t kRun = 256;
    const std::size_t run = std::min(kRun, maxRecords - count);
    const std::size_t read = readRecordsApart<tokens, Kernels>(scanner, run, visit);
    count += read;
    return read == run;
}

// Records of short tokens in a loop of their own, as long as they last,
// then, a run of records at a time, records of numeric tokens of up to
// fifteen bytes, of up to 19 digits, of printf's and of numpy's scientific
// reals (these four where the kernels have vector loops), and records of
// any tokens, before the short loop is tried again: a file of short tokens
// with the odd longer one stays on the short loop, and one of longer
// tokens pays for a failed short record only once a run.
template <typename Kernels, typename Visit>
std::size_t readPlainRecordsWith(TextScanner& scanner, std::size_t maxRecords, Visit& visit) {
    std::size_t count = 0;
    while (count < maxRecords) {
        count += readRecordsApart<Tokens::shortOnly, Kernels>(scanner, maxRecords - count, visit);
        if constexpr (Kernels::kVectorLoops) {
            if (readRun<Tokens::vectorOnly, Kernels>(scanner, maxRecords, visit, count) ||
                readRun<Tokens::longVectorOnly, Kernels>(scanner, maxRecords, visit, count) ||
                readRun<Tokens::scientific, Kernels>(scanner, maxRecords, visit, count) ||
                readRun<Tokens::numpyScientific, Kernels>(scanner, maxRecords, visit, count)) {
                continue;
            }
        }
        if (!readRun<Tokens::anyShape, Kernels>(scanner, maxRecords, visit, count)) {
            break;
        }
    }
    return count;
}

// readPlainRecordsWith the fastest kernels the processor runs: the one
// place that chooses them.
template <typename Visit>
std::size_t readPlainRecords(TextScanner& scanner, std::size_t maxRecords, Visit& visit) {
#if BRELVAN_SSSE3_AT_RUN_TIME
    if (processor::processorHasSsse3()) {
        return readPlainRecordsWith<token_kernels::Ssse3>(scanner, maxRecords, visit);
    }
#endif
    return readPlainRecordsWith<token_kernels::Baseline>(scanner, maxRecords, visit);
}

}  // namespace brelvan::plain_records
