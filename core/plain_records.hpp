// Whole records of short numbers, read straight from the scanner's bytes:
// the common case of data files, and the fast path of readRecords.
//
// Where tokens start comes from whitespace masks of 64 bytes at a time,
// not from scanning each token to its end, so the start of the next token
// does not wait for the digits of this one: the processor reads the tokens
// of a record side by side. Only stretches of nothing but whitespace,
// digits and points are read here, and only tokens of at most seven bytes,
// each from the one word at its start (numeric_word.hpp). Such a token is
// digits with at most one point, which stream extraction reads whole, and
// whose value is one exact division; so each record is exactly what
// readRecord would make of it. At a record it cannot read this way, the
// fast path stops before it, and the scanner's own readers take it: they
// read signs, exponents and longer tokens as fast as this path would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "brelvan.hpp"
#include "byte_words.hpp"
#include "numeric_word.hpp"
#include "text_scanner.hpp"

namespace brelvan::plain_records {

using byte_words::kChunkBytes;

// Two chunks of the scanner's bytes and their whitespace masks, bit i of
// low for chunk[i] and of high for chunk[64 + i]. Both chunks are
// numeric: whitespace, digits and points, nothing else.
struct TokenWindow {
    const char* chunk;
    const char* end;  // the end of the bytes held; the window stays below it
    std::uint64_t low;
    std::uint64_t high;
    std::uint64_t starts;  // tokens in the low chunk not yet taken
};

// A window whose first token starts at the scanner's next byte, which is
// not whitespace. False when fewer than two chunks of bytes are held, or
// when they are not numeric.
BRELVAN_INLINE_FOR_SSSE3 bool openWindow(const TextScanner& scanner, TokenWindow& window) {
    const char* const chunk = scanner.buffer.data() + scanner.next;
    const char* const end = scanner.buffer.data() + scanner.end;
    if (end - chunk < 2 * kChunkBytes) {
        return false;
    }
    const byte_words::Chunk low = byte_words::classifyChunk(chunk);
    const byte_words::Chunk high = byte_words::classifyChunk(chunk + kChunkBytes);
    window = {chunk, end, low.space, high.space, ~low.space & ((low.space << 1) | 1)};
    return low.numeric && high.numeric;
}

// Moves the window on by one chunk; false when it would pass the bytes
// held, or when the new chunk is not numeric.
BRELVAN_INLINE_FOR_SSSE3 bool advanceWindow(TokenWindow& window) {
    if (window.end - window.chunk < 3 * kChunkBytes) {
        return false;
    }
    window.chunk += kChunkBytes;
    const std::uint64_t lastWasSpace = window.low >> 63;
    window.low = window.high;
    const byte_words::Chunk high = byte_words::classifyChunk(window.chunk + kChunkBytes);
    window.high = high.space;
    window.starts = ~window.low & ((window.low << 1) | lastWasSpace);
    return high.numeric;
}

// Where the next token starts, as an offset in the low chunk; false at
// the end of the window.
BRELVAN_INLINE_FOR_SSSE3 bool nextTokenStart(TokenWindow& window, unsigned& start) {
    while (window.starts == 0) {
        if (!advanceWindow(window)) {
            return false;
        }
    }
    start = byte_words::lowestSetBit(window.starts);
    window.starts &= window.starts - 1;
    return true;
}

// The next token, a short number read from one word, and where it ends.
// Anything else (signs, exponents, longer tokens) is left to the
// scanner's readers, which are as fast for those without the masks' cost.
template <typename Digits>
BRELVAN_INLINE_FOR_SSSE3 bool nextNumber(TokenWindow& window, numeric_word::ShortNumber& number,
                                         const char*& end) {
    unsigned start = 0;
    if (!nextTokenStart(window, start)) {
        return false;
    }
    const char* const text = window.chunk + start;
    if (!numeric_word::readShortNumber<Digits>(text, number)) {
        return false;
    }
    end = text + number.length;
    return true;
}

// The record's reals go through one loop rather than eight copies of the
// token code, which keeps the window in registers. The divisions come
// after all nine tokens are read, in a loop of their own: independent of
// each other, they overlap in the divider instead of each waiting in the
// token loop. (Two to an SSE2 instruction measured slower here.) A mantissa and
// a power of ten are exact doubles, so each quotient is rounded once, as
// the decimal itself is. The record ends just after its int's token.
template <typename Digits>
BRELVAN_INLINE_FOR_SSSE3 bool plainRecord(TokenWindow& window, HydroData& data, const char*& end) {
    std::int32_t mantissas[8];
    unsigned fractionDigits[8];
    numeric_word::ShortNumber number{};
    for (unsigned field = 0; field < 8; ++field) {
        if (!nextNumber<Digits>(window, number, end)) {
            return false;
        }
        mantissas[field] = static_cast<std::int32_t>(number.mantissa);
        fractionDigits[field] = number.fractionDigits;
    }
    if (!nextNumber<Digits>(window, number, end) || number.point) {
        return false;
    }
    double reals[8];
    for (unsigned field = 0; field < 8; ++field) {
        reals[field] =
            static_cast<double>(mantissas[field]) / scanner_detail::kPowersOfTen[fractionDigits[field]];
    }
    data = {reals[0], reals[1], reals[2],
            reals[3], reals[4], reals[5],
            reals[6], reals[7], static_cast<int>(number.mantissa)};
    return true;
}

// Calls visit with up to maxRecords records of plain tokens that start at
// the scanner's next byte, which must not be whitespace, and moves the
// scanner past them; returns how many. It stops before a record it cannot
// read whole here, or when fewer than two chunks of bytes are left.
// Digits is how tokens' digits are converted (numeric_word.hpp).
template <typename Digits, typename Visit>
BRELVAN_INLINE_FOR_SSSE3 std::size_t readPlainRecordsWith(TextScanner& scanner, std::size_t maxRecords,
                                                          Visit& visit) {
    TokenWindow window{};
    if (!openWindow(scanner, window)) {
        return 0;
    }
    const char* const bytes = scanner.buffer.data();
    HydroData data{};
    std::size_t count = 0;
    const char* end = nullptr;
    while (count < maxRecords && plainRecord<Digits>(window, data, end)) {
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

#if BRELVAN_SSSE3_AT_RUN_TIME
// The same, compiled for SSSE3 with all of the above put inline: the
// caller makes sure the processor has it.
template <typename Visit>
BRELVAN_TARGET_SSSE3 std::size_t readPlainRecordsBySsse3(TextScanner& scanner, std::size_t maxRecords,
                                                         Visit& visit) {
    return readPlainRecordsWith<numeric_word::ShuffledDigits>(scanner, maxRecords, visit);
}
#endif

// readPlainRecordsWith the fastest digit conversion the processor runs.
template <typename Visit>
std::size_t readPlainRecords(TextScanner& scanner, std::size_t maxRecords, Visit& visit) {
#if BRELVAN_SSSE3_AT_RUN_TIME
    if (processor::processorHasSsse3()) {
        return readPlainRecordsBySsse3(scanner, maxRecords, visit);
    }
#endif
    return readPlainRecordsWith<numeric_word::WordDigits>(scanner, maxRecords, visit);
}

}  // namespace brelvan::plain_records
