#include "strict_records.hpp"

#include <algorithm>
#include <cstring>
#include <string>

namespace brelvan {
namespace {

using scanner_detail::isDigit;
using scanner_detail::isSign;
using scanner_detail::isSpace;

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
    lines.problem = LineProblem{lines.line, 0, std::to_string(values) + " values, expected 9"};
}

// [+-]? digits with at most one point and at least one digit, then
// optionally [eE][+-]? digits: a real that the grammar reads whole.
bool isRealShape(const std::string& text) {
    std::size_t i = isSign(text[0]) ? 1 : 0;
    std::size_t digits = 0;
    bool point = false;
    for (; i < text.size() && (isDigit(text[i]) || (text[i] == '.' && !point)); ++i) {
        point = point || text[i] == '.';
        digits += isDigit(text[i]) ? 1 : 0;
    }
    if (digits == 0) {
        return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        i += i + 1 < text.size() && isSign(text[i + 1]) ? 2 : 1;
        const std::size_t exponentStart = i;
        while (i < text.size() && isDigit(text[i])) {
            ++i;
        }
        return i > exponentStart && i == text.size();
    }
    return i == text.size();
}

bool isIntShape(const std::string& text) {
    const std::size_t start = isSign(text[0]) ? 1 : 0;
    return text.size() > start && std::all_of(text.begin() + static_cast<std::ptrdiff_t>(start), text.end(),
                                              [](char c) { return isDigit(c); });
}

// The whitespace-delimited token at offset start, up to kKeptBytes of it;
// empty when a long token's start is no longer held.
std::string tokenAt(TextScanner& scanner, std::uint64_t start, bool& cut) {
    constexpr std::size_t kKeptBytes = 1024;
    cut = false;
    if (start < scanner.bytesBefore) {
        cut = true;
        return {};
    }
    scanner.next = static_cast<std::size_t>(start - scanner.bytesBefore);
    std::string text;
    for (int c = peek(scanner); c != kEnd && !isSpace(static_cast<char>(c)); c = peek(scanner)) {
        if (text.size() == kKeptBytes) {
            cut = true;
            break;
        }
        text += static_cast<char>(c);
        ++scanner.next;
    }
    return text;
}

// The token as a message shows it: quoted, shortened when long, with the
// bytes that are not printable ASCII as \xNN.
std::string quoted(const std::string& text, bool cut) {
    constexpr std::size_t kShownBytes = 40;
    std::string shown = "'";
    for (std::size_t i = 0; i < text.size() && i < kShownBytes; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7f && c != '\\' && c != '\'') {
            shown += static_cast<char>(c);
        } else {
            static const char kHex[] = "0123456789abcdef";
            shown += std::string("\\x") + kHex[c >> 4] + kHex[c & 15];
        }
    }
    return shown + (cut || text.size() > kShownBytes ? "...'" : "'");
}

// What is wrong with the token of field (0-7 a real, 8 the tag) that
// starts at offset start and was not read whole.
void describeToken(TextScanner& scanner, LineState& lines, std::uint64_t start, int field) {
    bool cut = false;
    const std::string text = tokenAt(scanner, start, cut);
    std::string what;
    if (field < 8) {
        what = !cut && isRealShape(text) ? " is out of range for a double" : " is not a number";
    } else {
        what = !cut && isIntShape(text) ? " is out of range for a tag" : " is not an integer tag";
    }
    lines.problem = LineProblem{lines.line, start - lines.lineStart + 1, quoted(text, cut) + what};
}

// After a token: true when whitespace or the end of the source follows,
// so that the grammar read the whole token.
bool tokenEndsHere(TextScanner& scanner) {
    const int c = peek(scanner);
    return c == kEnd || isSpace(static_cast<char>(c));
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

namespace strict_detail {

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
                lines.problem = LineProblem{lines.line, 0, std::to_string(field) + " values, expected 9"};
            }
            return false;
        }
        const std::uint64_t start = position(scanner);
        const bool read = field < 8 ? readReal(scanner, *reals[field]) : readInt(scanner, data.tag);
        if (scanner.readFailed) {
            return false;
        }
        if (!read || !tokenEndsHere(scanner)) {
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

}  // namespace strict_detail
}  // namespace brelvan
