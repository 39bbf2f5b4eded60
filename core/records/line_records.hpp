// Records one per line, as data files are written: every line that holds
// anything but whitespace holds exactly nine whitespace-separated tokens,
// each read whole by the scanner's grammar and conversion (eight reals,
// then an int). The first departure from that is named by its line and
// column instead of being read past.
//
// Lines are counted at '\n' only: '\r', '\v' and '\f' are whitespace
// within a line, as they are to the scanner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "brelvan.hpp"
#include "platform/byte_words.hpp"
#include "records/plain_records.hpp"
#include "records/record_reader.hpp"
#include "scan/text_scanner.hpp"

namespace brelvan {

struct LineProblem {
    std::uint64_t line;
    std::uint64_t column;  // 1-based byte column of the token; 0 when the line as a whole is at fault
    std::string message;   // "8 values, expected 9 (...)", "'x' is not a number", ...
};

// Where a reading by lines is in the lines of its source.
struct LineState {
    std::uint64_t line = 1;              // the line of the scanner's next byte
    std::uint64_t lineStart = 0;         // the offset in the source where that line begins
    bool recordOnLine = false;           // a record has ended on this line
    bool tagsAsReals = false;            // a tag may be written as a real of whole value
    std::optional<LineProblem> problem;  // the first problem found
};

// Consumes the source up to and including its count-th '\n' from here.
void skipLines(TextScanner& scanner, LineState& lines, std::uint64_t count);

// Consumes the rest of the line, its '\n' included, and forgets the
// problem found on it, so that reading can go on at the next line.
void skipRestOfLine(TextScanner& scanner, LineState& lines);

// When only whitespace is left on the line where reading stands, consumes
// it and its '\n', so that reading stands at a line start: true then, and
// when it already does; false when a token follows on the line, or at the
// end.
bool toLineStart(TextScanner& scanner, LineState& lines);

namespace line_detail {

// Skips whitespace to the next record's first token; false at the end of
// the content, at a read error, or when the token is on the line where a
// record has just ended (a problem then says how many values it holds).
bool startOfNextRecord(TextScanner& scanner, LineState& lines);

// Reads one record from its first token, checking every token and the
// rest of its line; false with a problem (or a read error) otherwise.
bool readLineRecord(TextScanner& scanner, LineState& lines, HydroData& data);

inline std::uint64_t offsetOf(const TextScanner& scanner, const char* byte) {
    return scanner.bytesBefore + static_cast<std::uint64_t>(byte - scanner.buffer.data());
}

// Whether [from, end) holds a '\n', sixteen bytes at a time with SSE2,
// else eight; the span is at least sixteen bytes long, as every record
// but the shortest is (those go the slower way).
inline bool holdsNewline(const char* from, const char* end) {
#if BRELVAN_HAS_SSE2
    const __m128i newline = _mm_set1_epi8('\n');
    __m128i found = _mm_setzero_si128();
    for (; end - from > 16; from += 16) {
        found = _mm_or_si128(
            found, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)), newline));
    }
    found = _mm_or_si128(
        found, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16)), newline));
    return _mm_movemask_epi8(found) != 0;
#else
    std::uint64_t found = 0;
    for (; end - from > 8; from += 8) {
        found |= byte_words::bytesEqual(byte_words::loadWord(from), '\n');
    }
    return (found | byte_words::bytesEqual(byte_words::loadWord(end - 8), '\n')) != 0;
#endif
}

// Takes the fast path's records while each lies on a line of its own:
// within one no '\n', after one only whitespace up to a '\n'. Its tokens are whole by
// construction (digits and a point between whitespace), so that is all
// the fast path leaves to check. At the first record that fails, it stops
// before it, and the token-by-token reader finds the problem.
//
// The usual case, a record on the line right after the last one's, takes
// one pass over its bytes from the last line's '\n': none may follow
// before its end. Blank lines between records take the slower way, which
// counts them.
template <typename Visit>
struct PlainLineCheck {
    const TextScanner& scanner;
    LineState& lines;
    Visit& visit;
    const char* previousNewline;  // null before the first record, which starts a line

    // Where the '\n' that ends the record's line is, if only whitespace
    // comes before it. The bytes held end in a NUL, so a line that runs
    // past them is not taken here.
    static const char* lineEnd(const char* end) {
        while (*end != '\n' && byte_words::isSpace(*end)) {
            ++end;
        }
        return *end == '\n' ? end : nullptr;
    }

    bool operator()(const HydroData& data, const char* end) {
        std::uint64_t line = lines.line;
        std::uint64_t lineStart = lines.lineStart;
        if (previousNewline != nullptr) {
            const char* const from = previousNewline + 1;
            line += 1;
            lineStart = offsetOf(scanner, from);
            if (end - from < 16 || holdsNewline(from, end)) {
                return nextLineWithBlanks(data, end);
            }
        } else if (std::memchr(scanner.buffer.data() + scanner.next, '\n',
                               static_cast<std::size_t>(end - (scanner.buffer.data() + scanner.next))) !=
                   nullptr) {
            return false;
        }
        return take(data, end, line, lineStart);
    }

    // The record after blank lines, or across lines (refused).
    bool nextLineWithBlanks(const HydroData& data, const char* end) {
        const char* start = previousNewline;
        std::uint64_t line = lines.line;
        std::uint64_t lineStart = lines.lineStart;
        for (; byte_words::isSpace(*start); ++start) {
            if (*start == '\n') {
                ++line;
                lineStart = offsetOf(scanner, start + 1);
            }
        }
        if (std::memchr(start, '\n', static_cast<std::size_t>(end - start)) != nullptr) {
            return false;
        }
        return take(data, end, line, lineStart);
    }

    bool take(const HydroData& data, const char* end, std::uint64_t line, std::uint64_t lineStart) {
        const char* const newline = lineEnd(end);
        if (newline == nullptr) {
            return false;
        }
        lines.line = line;
        lines.lineStart = lineStart;
        lines.recordOnLine = true;
        visit(data, line);
        previousNewline = newline;
        return true;
    }
};

}  // namespace line_detail

// Calls visit(record, line) with up to maxRecords further records, in
// order, and returns how many. When it stops short, progress.end says
// why; at a problem (malformed), lines.problem says what it is.
template <typename Visit>
std::size_t readLineRecords(TextScanner& scanner, ReadProgress& progress, LineState& lines,
                            std::size_t maxRecords, Visit&& visit) {
    HydroData scratch{};
    std::size_t count = 0;
    std::size_t recordsBeforePlainTry = 0;
    while (count < maxRecords && progress.end == RecordsEnd::notYet) {
        if (!line_detail::startOfNextRecord(scanner, lines)) {
            progress.end = scanner.readFailed ? RecordsEnd::readError
                           : lines.problem    ? RecordsEnd::malformed
                                              : RecordsEnd::endOfContent;
            progress.stopOffset = lines.lineStart;
            continue;
        }
        if (recordsBeforePlainTry == 0) {
            line_detail::PlainLineCheck<Visit> check{scanner, lines, visit, nullptr};
            const std::size_t plain = plain_records::readPlainRecords(scanner, maxRecords - count, check);
            count += plain;
            if (plain > 0) {
                continue;
            }
            recordsBeforePlainTry = kRecordsBeforePlainRetry;
        }
        --recordsBeforePlainTry;
        const std::uint64_t line = lines.line;
        if (line_detail::readLineRecord(scanner, lines, scratch)) {
            visit(static_cast<const HydroData&>(scratch), line);
            ++count;
        } else {
            progress.end = scanner.readFailed ? RecordsEnd::readError : RecordsEnd::malformed;
            progress.stopOffset = lines.lineStart;
        }
    }
    return count;
}

}  // namespace brelvan
