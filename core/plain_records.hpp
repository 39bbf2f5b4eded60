// Whole records of plain tokens, read straight from the scanner's bytes:
// the common case of every data file, and the fast path of readRecords.
//
// Where tokens lie comes from whitespace masks of 64 bytes at a time, not
// from scanning each token to its end, so the start of the next token does
// not wait for the digits of this one: the processor reads the tokens of a
// record side by side. Each token must be plain (plain_token.hpp) and end
// in whitespace within the bytes held; then stream extraction reads it
// whole, with the same value, and the record is exactly what readRecord
// would make of it. At the first token that is not, the fast path stops
// before its record, which the scanner's own readers then take.
#pragma once

#include <cstddef>
#include <cstdint>

#include "brelvan.hpp"
#include "byte_words.hpp"
#include "plain_token.hpp"
#include "text_scanner.hpp"

namespace brelvan::plain_records {

inline constexpr std::size_t kChunk = 64;

// Two chunks of the scanner's bytes and their whitespace masks, bit i of
// low for bytes[base + i] and of high for bytes[base + 64 + i]. A token
// that starts in the low chunk and is shorter than 64 bytes ends in one of
// the two, so its length is known from the masks alone.
struct TokenWindow {
    const char* bytes;
    std::size_t base;
    std::size_t limit;  // the end of the bytes held; the window stays below it
    std::uint64_t low;
    std::uint64_t high;
    std::uint64_t starts;  // tokens in the low chunk not yet taken
    bool highNumeric;      // the high chunk holds only whitespace, digits and points
    bool numeric;          // both chunks do
};

// A window whose first token starts at bytes[start], which is not
// whitespace. False when fewer than two chunks of bytes are held.
inline bool openWindow(const TextScanner& scanner, TokenWindow& window) {
    const std::size_t start = scanner.next;
    if (scanner.end - start < 2 * kChunk) {
        return false;
    }
    const char* const bytes = scanner.buffer.data();
    const byte_words::Chunk low = byte_words::classifyChunk(bytes + start);
    const byte_words::Chunk high = byte_words::classifyChunk(bytes + start + kChunk);
    window = {bytes,        start,
              scanner.end,  low.space,
              high.space,   ~low.space & ((low.space << 1) | 1),
              high.numeric, low.numeric && high.numeric};
    return true;
}

// Moves the window on by one chunk; false when it would pass the bytes held.
inline bool advanceWindow(TokenWindow& window) {
    if (window.limit - window.base < 3 * kChunk) {
        return false;
    }
    window.base += kChunk;
    const std::uint64_t lastWasSpace = window.low >> 63;
    window.low = window.high;
    const byte_words::Chunk high = byte_words::classifyChunk(window.bytes + window.base + kChunk);
    window.high = high.space;
    window.starts = ~window.low & ((window.low << 1) | lastWasSpace);
    window.numeric = window.highNumeric && high.numeric;
    window.highNumeric = high.numeric;
    return true;
}

// The next token and its length. False at the end of the window, or when
// the token is 64 bytes or longer (it may run past the window).
inline bool nextToken(TokenWindow& window, const char*& text, std::size_t& length) {
    while (window.starts == 0) {
        if (!advanceWindow(window)) {
            return false;
        }
    }
    const unsigned start = byte_words::lowestSetBit(window.starts);
    window.starts &= window.starts - 1;
    // The whitespace from the token's start on, across both chunks. The
    // high chunk is shifted in two steps so that start 0 shifts by 63 + 1.
    const std::uint64_t spaceAfter = (window.low >> start) | ((window.high << 1) << (63 - start));
    if (spaceAfter == 0) {
        return false;
    }
    text = window.bytes + window.base + start;
    length = byte_words::lowestSetBit(spaceAfter);
    return true;
}

inline bool plainReal(TokenWindow& window, double& value) {
    const char* text = nullptr;
    std::size_t length = 0;
    return nextToken(window, text, length) && plain_token::readPlainReal(text, length, window.numeric, value);
}

// The int also says where the record ends: just after its token.
inline bool plainInt(TokenWindow& window, int& value, std::size_t& end) {
    const char* text = nullptr;
    std::size_t length = 0;
    if (!nextToken(window, text, length) || !plain_token::readPlainInt(text, length, window.numeric, value)) {
        return false;
    }
    end = static_cast<std::size_t>(text + length - window.bytes);
    return true;
}

// The record's reals go through one loop rather than eight copies of the
// token code, which keeps the window in registers.
inline bool plainRecord(TokenWindow& window, HydroData& data, std::size_t& end) {
    double reals[8];
    for (double& real : reals) {
        if (!plainReal(window, real)) {
            return false;
        }
    }
    int tag = 0;
    if (!plainInt(window, tag, end)) {
        return false;
    }
    data = {reals[0], reals[1], reals[2], reals[3], reals[4], reals[5], reals[6], reals[7], tag};
    return true;
}

// Calls visit with up to maxRecords records of plain tokens that start at
// the scanner's next byte, which must not be whitespace, and moves the
// scanner past them; returns how many. It stops before a record it cannot
// read whole here, or when fewer than two chunks of bytes are left.
template <typename Visit>
std::size_t readPlainRecords(TextScanner& scanner, std::size_t maxRecords, Visit& visit) {
    TokenWindow window{};
    if (!openWindow(scanner, window)) {
        return 0;
    }
    HydroData data{};
    std::size_t count = 0;
    std::size_t end = 0;
    while (count < maxRecords && plainRecord(window, data, end)) {
        visit(static_cast<const HydroData&>(data));
        scanner.next = end;
        ++count;
    }
    return count;
}

}  // namespace brelvan::plain_records
