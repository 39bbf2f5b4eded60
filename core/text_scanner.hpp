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
#pragma once

#include <cstddef>
#include <istream>
#include <vector>

namespace brelvan {

// The unread bytes of a stream: buffer[next, end) holds what has been read
// from source and not yet consumed.
struct TextScanner {
    std::istream* source;
    std::vector<char> buffer;
    std::size_t next;
    std::size_t end;
    bool sourceDone;
    std::size_t tokenLimit;  // longer tokens are read byte by byte, not held whole
};

inline constexpr std::size_t kDefaultBlockSize = std::size_t{1} << 20;

// blockSize is how much is read from source at a time. A token longer than
// that grows the buffer up to tokenLimit bytes; a longer one still is read
// as it streams by, keeping only what decides its value, so memory stays
// bounded whatever the input.
TextScanner makeScanner(std::istream& source, std::size_t blockSize = kDefaultBlockSize,
                        std::size_t tokenLimit = kDefaultBlockSize);

// Skips whitespace; true when nothing else is left.
bool atEndOfContent(TextScanner& scanner);

// Each skips whitespace, then reads one token; false when it is not a
// number of that kind, with value set as described above.
bool readReal(TextScanner& scanner, double& value);
bool readInt(TextScanner& scanner, int& value);

}  // namespace brelvan
