// A buffered reader of whitespace-separated numbers that reads exactly what
// formatted stream extraction (operator>> for double and int, classic
// locale) reads, token for token and bit for bit, at the speed of a plain
// number parser.
//
// The rules it keeps:
// - Whitespace is ' ', '\t', '\n', '\v', '\f' and '\r'.
// - A real is [+-]? digits with at most one '.', then optionally [eE][+-]?
//   digits; the exponent letter counts only after a mantissa digit. Reading
//   takes the longest prefix of that shape, so "1e" and "-" are taken and
//   then fail, and "1e5.5" stops before the second point.
// - An int is [+-]? digits, all of them taken.
// - On failure a field gets 0 (no number), +-DBL_MAX (real overflow) or
//   INT_MAX/INT_MIN (int out of range); a field with nothing left to read
//   keeps its value. A real that underflows is accepted as rounded.
// - A read error of the source is not an end of file: a token that runs
//   into it fails and keeps its field's value, since its remaining bytes
//   are unknown, and readFailed stays set. Reading that never needs a byte
//   past the error goes on as if there were none, so what is read before
//   it does not depend on how the source's bytes were split into blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <istream>
#include <vector>

#include "number/decimal.hpp"
#include "number/exact_conversions.hpp"
#include "platform/byte_words.hpp"

namespace brelvan {

// Where a scanner's bytes come from. read puts up to size bytes into buffer
// and returns how many; fewer than size means the end of the source, or a
// read error, which it then reports in failed.
struct ByteSource {
    std::size_t (*read)(void* context, char* buffer, std::size_t size, bool& failed);
    void* context;
};

// A C file (a read error is what ferror reports) or a stream (its bad state).
ByteSource sourceOf(std::FILE* file);
ByteSource sourceOf(std::istream& stream);

// The unread bytes of a stream: buffer[next, end) holds what has been read
// from source and not yet consumed.
struct TextScanner {
    ByteSource source;
    std::vector<char> buffer;
    std::size_t next;
    std::size_t end;
    bool sourceDone;
    bool sourceFailed;          // the source reported an error, not just its end
    bool readFailed;            // reading needed a byte past that error
    std::uint64_t bytesBefore;  // bytes of the source dropped before buffer[0]
    std::size_t tokenLimit;     // longer tokens are read byte by byte, not held whole
};

inline constexpr std::size_t kDefaultBlockSize = std::size_t{1} << 20;

// blockSize is how much is read from source at a time. A token longer than
// that grows the buffer up to tokenLimit bytes; a longer one still is read
// as it streams by, keeping only what decides its value, so memory stays
// bounded whatever the input.
TextScanner makeScanner(ByteSource source, std::size_t blockSize = kDefaultBlockSize,
                        std::size_t tokenLimit = kDefaultBlockSize);

inline TextScanner makeScanner(std::istream& source, std::size_t blockSize = kDefaultBlockSize,
                               std::size_t tokenLimit = kDefaultBlockSize) {
    return makeScanner(sourceOf(source), blockSize, tokenLimit);
}

// Reads the next block of the source after the unread bytes, which move
// to the front of the buffer; false when the source has no more.
bool readMore(TextScanner& scanner);

// Whether the whole of text (length bytes, then a NUL) is one real by the
// grammar above, as readReal would take it whole: what names a token
// that is shaped as a number but out of range, or a tag written as a real.
bool isWholeReal(const char* text, std::size_t length);

// The offset in the source of the next unread byte.
inline std::uint64_t position(const TextScanner& scanner) {
    return scanner.bytesBefore + scanner.next;
}

// Skips whitespace; true when nothing else is left (or the source failed).
inline bool atEndOfContent(TextScanner& scanner);

// Each skips whitespace, then reads one token; false when it is not a
// number of that kind, with value set as described above.
inline bool readReal(TextScanner& scanner, double& value);
inline bool readInt(TextScanner& scanner, int& value);

// The common cases, inline: they handle plain short numbers that lie whole
// in the bytes held, and hand everything else to the general readers, which
// start again at the same token. The buffer always holds a NUL after its
// last byte, which stops every loop here.
namespace scanner_detail {

bool atEndOfContentGeneral(TextScanner& scanner);
bool readRealGeneral(TextScanner& scanner, double& value);
bool readIntGeneral(TextScanner& scanner, int& value);

using byte_words::isDigit;
using byte_words::isSign;
using byte_words::isSpace;

inline const char* skipSpace(const char* p) {
    while (isSpace(*p)) {
        ++p;
    }
    return p;
}

}  // namespace scanner_detail

inline bool atEndOfContent(TextScanner& scanner) {
    const char* bytes = scanner.buffer.data();
    scanner.next = static_cast<std::size_t>(scanner_detail::skipSpace(bytes + scanner.next) - bytes);
    return scanner.next == scanner.end && scanner_detail::atEndOfContentGeneral(scanner);
}

// Inline: a real that lies whole in the bytes held, of at most 19 digits,
// whose value the exact fast paths decide; the general reader, which
// starts again at the same token, takes everything else.
inline bool readReal(TextScanner& scanner, double& value) {
    using namespace scanner_detail;
    const char* const bytes = scanner.buffer.data();
    const char* const start = skipSpace(bytes + scanner.next);
    Decimal decimal;
    if (!readDecimal(start, decimal) || decimal.manyDigits ||
        static_cast<std::size_t>(start + decimal.length - bytes) >= scanner.end ||
        !exact_conversions::toDouble(decimal.digits, decimal.power, decimal.negative, value)) {
        scanner.next = static_cast<std::size_t>(start - bytes);
        return readRealGeneral(scanner, value);
    }
    scanner.next = static_cast<std::size_t>(start + decimal.length - bytes);
    return true;
}

// Inline: at most nine digits, which always fit an int.
inline bool readInt(TextScanner& scanner, int& value) {
    using namespace scanner_detail;
    const char* const bytes = scanner.buffer.data();
    const char* const start = skipSpace(bytes + scanner.next);
    const char* p = start;
    const bool negative = *p == '-';
    p += isSign(*p) ? 1 : 0;
    const char* const digitsStart = p;
    int magnitude = 0;
    for (; isDigit(*p) && p - digitsStart < 9; ++p) {
        magnitude = magnitude * 10 + (*p - '0');
    }
    const bool plain = p > digitsStart && !isDigit(*p) && static_cast<std::size_t>(p - bytes) < scanner.end;
    if (!plain) {
        scanner.next = static_cast<std::size_t>(start - bytes);
        return readIntGeneral(scanner, value);
    }
    scanner.next = static_cast<std::size_t>(p - bytes);
    value = negative ? -magnitude : magnitude;
    return true;
}

}  // namespace brelvan
