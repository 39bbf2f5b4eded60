#include "records/line_records.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

namespace brelvan {
namespace {

using byte_words::isDigit;
using byte_words::isSign;
using byte_words::isSpace;

constexpr int kEnd = -1;

// The byte at the read position, reading more of the source when the
// bytes held run out; kEnd at the end of the source (or a read error).
int peek(TextScanner& scanner) {
    if (scanner.next == scanner.end && !readMore(scanner)) {
        return kEnd;
    }
    return static_cast<unsigned char>(scanner.buffer[scanner.next]);
}

void newLineAt(TextScanner& scanner, LineState& lines) {
    ++lines.line;
    lines.lineStart = position(scanner) + 1;
    lines.recordOnLine = false;
}

// Skips whitespace up to the end of the line; true when a token follows
// on the same line, false at '\n' (left unread) or at the end.
bool skipSpaceOnLine(TextScanner& scanner) {
    for (int c = peek(scanner); c != kEnd; c = peek(scanner)) {
        if (c == '\n' || !isSpace(static_cast<char>(c))) {
            return c != '\n';
        }
        ++scanner.next;
    }
    return false;
}

// What a line of the wrong number of values most likely lost or gained.
std::string valueCountMessage(std::uint64_t values) {
    const std::string count = std::to_string(values) + " values, expected 9";
    if (values < 9) {
        return count + " (a value is missing or empty, as pandas writes a missing value)";
    }
    return count + " (more values than a record holds)";
}

// Counts the tokens from here to the end of the line, consuming them, and
// records that the line holds that many besides valuesBefore.
void countValuesOnLine(TextScanner& scanner, LineState& lines, std::uint64_t valuesBefore) {
    std::uint64_t values = valuesBefore;
    bool inToken = false;
    for (int c = peek(scanner); c != kEnd && c != '\n'; c = peek(scanner)) {
        const bool space = isSpace(static_cast<char>(c));
        values += !space && !inToken ? 1 : 0;
        inToken = !space;
        ++scanner.next;
    }
    lines.problem = LineProblem{lines.line, 0, valueCountMessage(values)};
}

// After a token: true when whitespace or the end of the source follows,
// so that the grammar read the whole token.
bool tokenEndsHere(TextScanner& scanner) {
    const int c = peek(scanner);
    return c == kEnd || isSpace(static_cast<char>(c));
}

// A real that the grammar reads whole (the scanner's own grammar).
bool isRealShape(const std::string& text) {
    return isWholeReal(text.c_str(), text.size());
}

bool isIntShape(const std::string& text) {
    const std::size_t start = isSign(text[0]) ? 1 : 0;
    return text.size() > start && std::all_of(text.begin() + static_cast<std::ptrdiff_t>(start), text.end(),
                                              [](char c) { return isDigit(c); });
}

// A token that was not read whole, as a message tells of it: its first
// bytes, its length, and whether it is all digits (after a sign), which a
// number too long to keep is.
struct BadToken {
    std::string text;  // up to kKeptBytes of it
    std::uint64_t length = 0;
    bool cut = false;     // text is not all of it
    bool digits = false;  // a sign, perhaps, then digits only, all of it
};

// The whitespace-delimited token at offset start, read to its end; its
// text empty when a long token's start is no longer held.
BadToken tokenAt(TextScanner& scanner, std::uint64_t start) {
    constexpr std::size_t kKeptBytes = 1024;
    BadToken token;
    if (start < scanner.bytesBefore) {
        token.cut = true;
        return token;
    }
    scanner.next = static_cast<std::size_t>(start - scanner.bytesBefore);
    bool digits = true;
    bool any = false;
    for (int c = peek(scanner); c != kEnd && !isSpace(static_cast<char>(c)); c = peek(scanner)) {
        const char byte = static_cast<char>(c);
        any = any || isDigit(byte);
        digits = digits && (isDigit(byte) || (token.length == 0 && isSign(byte)));
        if (token.text.size() < kKeptBytes) {
            token.text += byte;
        }
        ++token.length;
        ++scanner.next;
    }
    token.cut = token.length > token.text.size();
    token.digits = digits && any;
    return token;
}

// The token as a message shows it: quoted, shortened when long (with its
// length), with the bytes that are not printable ASCII as \xNN.
std::string quoted(const BadToken& token) {
    constexpr std::size_t kShownBytes = 40;
    std::string shown = "'";
    for (std::size_t i = 0; i < token.text.size() && i < kShownBytes; ++i) {
        const auto c = static_cast<unsigned char>(token.text[i]);
        if (c >= 0x20 && c < 0x7f && c != '\\' && c != '\'') {
            shown += static_cast<char>(c);
        } else {
            static const char kHex[] = "0123456789abcdef";
            shown += std::string("\\x") + kHex[c >> 4] + kHex[c & 15];
        }
    }
    if (token.length <= kShownBytes && !token.cut) {
        return shown + "'";
    }
    if (token.text.empty()) {
        return shown + "...'";  // its start is no longer held, nor its length known
    }
    return shown + "...' (" + std::to_string(token.length) + " bytes)";
}

// NaN and infinity as other programs write them: "nan", "-inf",
// "Infinity". The grammar has no such words, so they are bad values, but a
// message that names them tells the user what their writer did.
bool isNotFinite(const std::string& text) {
    std::string word = text.substr(!text.empty() && isSign(text[0]) ? 1 : 0);
    std::transform(word.begin(), word.end(), word.begin(),
                   [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
    return word == "nan" || word == "inf" || word == "infinity";
}

// What is wrong with a real's token that was not read whole.
std::string realProblem(const BadToken& token) {
    const std::string& text = token.text;
    const bool cut = token.cut;
    if ((!cut && isRealShape(text)) || token.digits) {
        return " is out of range for a double";
    }
    if (!cut && isNotFinite(text)) {
        return " is not a number: NaN and infinity are not allowed as values";
    }
    return " is not a number";
}

// Whether a token has the shape numpy.savetxt's default format, %.18e,
// gives every real: a digit, the point, eighteen digits, then an exponent
// of a sign and two or three digits.
bool isSavetxtShape(const std::string& text) {
    const std::size_t start = isSign(text[0]) ? 1 : 0;
    const std::size_t exponent = start + 20;
    const std::size_t size = text.size();
    const auto digits = [&text](std::size_t from, std::size_t to) {
        return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from),
                           text.begin() + static_cast<std::ptrdiff_t>(to), [](char c) { return isDigit(c); });
    };
    return (size == exponent + 4 || size == exponent + 5) && isDigit(text[start]) && text[start + 1] == '.' &&
           digits(start + 2, exponent) && (text[exponent] | 0x20) == 'e' && isSign(text[exponent + 1]) &&
           digits(exponent + 2, size);
}

// What is wrong with a tag's token that was not read whole. A tag in
// numpy.savetxt's default format (every column, the tag too, as %.18e)
// is named so, with how to save or read it; any other real is not.
std::string tagProblem(const BadToken& token, const LineState& lines) {
    const std::string& text = token.text;
    const bool cut = token.cut;
    if ((!cut && isIntShape(text)) || token.digits) {
        return " is out of range for a tag";
    }
    if (!cut && isRealShape(text) && lines.tagsAsReals) {
        return " is not a whole number in the range of a tag";
    }
    if (!cut && isSavetxtShape(text)) {
        return " is a real, not an integer tag (numpy.savetxt's default format writes every column as "
               "%.18e: save with fmt=['%.18e'] * 8 + ['%d'], or read tags written as reals with "
               "tags_as_reals=True)";
    }
    if (!cut && isRealShape(text)) {
        return " is a real, not an integer tag (read tags written as reals of whole value with "
               "tags_as_reals=True)";
    }
    return " is not an integer tag";
}

// What is wrong with the token of field (0-7 a real, 8 the tag) that
// starts at offset start and was not read whole.
void describeToken(TextScanner& scanner, LineState& lines, std::uint64_t start, int field) {
    const BadToken token = tokenAt(scanner, start);
    const std::string what = field < 8 ? realProblem(token) : tagProblem(token, lines);
    lines.problem = LineProblem{lines.line, start - lines.lineStart + 1, quoted(token) + what};
}

// A tag written as a real ("1.100000000000000000e+01"), read again from
// its start at offset start: true when the whole token is a real whose
// value is a whole number an int holds.
bool readRealTag(TextScanner& scanner, std::uint64_t start, int& tag) {
    if (start < scanner.bytesBefore) {
        return false;  // a token longer than the bytes held is no tag
    }
    scanner.next = static_cast<std::size_t>(start - scanner.bytesBefore);
    double value = 0.0;
    if (!readReal(scanner, value) || !tokenEndsHere(scanner)) {
        return false;
    }
    constexpr double kLowest = static_cast<double>(INT_MIN);
    constexpr double kHighest = static_cast<double>(INT_MAX);
    if (!(value >= kLowest && value <= kHighest) || value != std::trunc(value)) {
        return false;
    }
    tag = static_cast<int>(value);
    return true;
}

}  // namespace

void skipLines(TextScanner& scanner, LineState& lines, std::uint64_t count) {
    while (count > 0) {
        const char* bytes = scanner.buffer.data();
        const void* newline = std::memchr(bytes + scanner.next, '\n', scanner.end - scanner.next);
        if (newline == nullptr) {
            scanner.next = scanner.end;
            if (!readMore(scanner)) {
                return;
            }
            continue;
        }
        scanner.next = static_cast<std::size_t>(static_cast<const char*>(newline) - bytes);
        newLineAt(scanner, lines);
        ++scanner.next;
        --count;
    }
}

void skipRestOfLine(TextScanner& scanner, LineState& lines) {
    lines.problem.reset();
    skipLines(scanner, lines, 1);
}

bool toLineStart(TextScanner& scanner, LineState& lines) {
    if (!lines.recordOnLine && position(scanner) == lines.lineStart) {
        return true;
    }
    if (skipSpaceOnLine(scanner) || peek(scanner) != '\n') {
        return false;
    }
    newLineAt(scanner, lines);
    ++scanner.next;
    return true;
}

namespace line_detail {

bool startOfNextRecord(TextScanner& scanner, LineState& lines) {
    for (int c = peek(scanner); c != kEnd; c = peek(scanner)) {
        if (!isSpace(static_cast<char>(c))) {
            if (lines.recordOnLine) {
                countValuesOnLine(scanner, lines, 9);
                return false;
            }
            return true;
        }
        if (c == '\n') {
            newLineAt(scanner, lines);
        }
        ++scanner.next;
    }
    return false;
}

bool readLineRecord(TextScanner& scanner, LineState& lines, HydroData& data) {
    double* const reals[8] = {&data.factor1,
                              &data.factor2,
                              &data.factor3,
                              &data.factor4,
                              &data.factor5,
                              &data.efficiencyPercent1,
                              &data.efficiencyPercent2,
                              &data.efficiencyPercent3};
    for (int field = 0; field < 9; ++field) {
        if (field > 0 && !skipSpaceOnLine(scanner)) {
            if (!scanner.readFailed) {
                lines.problem =
                    LineProblem{lines.line, 0, valueCountMessage(static_cast<std::uint64_t>(field))};
            }
            return false;
        }
        const std::uint64_t start = position(scanner);
        bool read = field < 8 ? readReal(scanner, *reals[field]) : readInt(scanner, data.tag);
        if (scanner.readFailed) {
            return false;
        }
        read = read && tokenEndsHere(scanner);
        if (!read && field == 8 && lines.tagsAsReals) {
            read = readRealTag(scanner, start, data.tag);
        }
        if (scanner.readFailed) {
            return false;
        }
        if (!read) {
            describeToken(scanner, lines, start, field);
            return false;
        }
    }
    if (skipSpaceOnLine(scanner)) {
        countValuesOnLine(scanner, lines, 9);
        return false;
    }
    lines.recordOnLine = true;
    return !scanner.readFailed;
}

}  // namespace line_detail
}  // namespace brelvan
