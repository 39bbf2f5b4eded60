#include "scan/text_scanner.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>

#include "number/decimal.hpp"
#include "number/decimal_conversion.hpp"

namespace brelvan {
namespace {

// The buffer always holds a NUL after its last byte. NUL is neither space,
// digit, sign, point nor exponent letter, so every loop below stops there
// without checking bounds; a stop at `end` means the bytes ran out, a stop
// before it means a real NUL or another byte ended the token.
constexpr char kSentinel = '\0';

using scanner_detail::isDigit;
using scanner_detail::isSign;
using scanner_detail::isSpace;

// Reads the next block after the unread bytes, first moving those to the
// front; doubles the buffer when they fill it. False when source has no
// more to give. Every caller asks because it needs the byte at `end`, so
// a source that failed there has failed the reading.
bool refill(TextScanner& scanner) {
    if (scanner.sourceDone) {
        scanner.readFailed = scanner.sourceFailed;
        return false;
    }
    std::vector<char>& buffer = scanner.buffer;
    const std::size_t unread = scanner.end - scanner.next;
    scanner.bytesBefore += scanner.next;
    std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(scanner.next),
              buffer.begin() + static_cast<std::ptrdiff_t>(scanner.end), buffer.begin());
    scanner.next = 0;
    scanner.end = unread;
    if (unread + 1 == buffer.size()) {
        buffer.resize(buffer.size() * 2);
    }
    const std::size_t room = buffer.size() - 1 - scanner.end;
    bool failed = false;
    const std::size_t got =
        scanner.source.read(scanner.source.context, buffer.data() + scanner.end, room, failed);
    scanner.end += got;
    buffer[scanner.end] = kSentinel;
    if (got < room) {
        scanner.sourceDone = true;
        scanner.sourceFailed = failed;
        scanner.readFailed = failed && got == 0;
    }
    return got > 0;
}

// Skips whitespace and takes the next token as scan delimits it (into
// decimal, saying whether it is a number), reading more of the source
// while the token runs into the end of the bytes held. Returns the token's
// text, or nullptr when only whitespace is left or when the token outgrows
// the scanner's token limit; tooLong tells the latter, and the token is
// then left unread for the long-token readers.
template <typename Scan>
const char* takeToken(TextScanner& scanner, Scan scan, Decimal& decimal, bool& isNumber, bool& tooLong) {
    const char* bytes = scanner.buffer.data();
    while (isSpace(bytes[scanner.next])) {
        ++scanner.next;
    }
    if (scanner.next == scanner.end && atEndOfContent(scanner)) {
        return nullptr;
    }
    for (;;) {
        isNumber = scan(scanner.buffer.data() + scanner.next, decimal);
        if (scanner.next + decimal.length < scanner.end) {
            break;
        }
        if (decimal.length >= scanner.tokenLimit) {
            tooLong = true;
            return nullptr;
        }
        if (!refill(scanner)) {
            if (scanner.readFailed) {
                return nullptr;
            }
            break;
        }
    }
    const char* text = scanner.buffer.data() + scanner.next;
    scanner.next += decimal.length;
    return text;
}

// An int from its sign and magnitude, as extraction stores it: out of
// range it fails and saturates.
bool storeInt(bool negative, std::uint64_t magnitude, int& value) {
    const std::uint64_t limit = negative ? std::uint64_t{1} << 31 : std::uint64_t{INT_MAX};
    if (magnitude > limit) {
        value = negative ? INT_MIN : INT_MAX;
        return false;
    }
    value = negative ? static_cast<int>(-static_cast<std::int64_t>(magnitude)) : static_cast<int>(magnitude);
    return true;
}

// Digits accumulated into a magnitude that sticks just above any int's.
std::uint64_t addDigit(std::uint64_t magnitude, char digit) {
    constexpr std::uint64_t kBeyondInt = (std::uint64_t{1} << 31) + 1;
    return std::min(magnitude * 10 + static_cast<std::uint64_t>(digit - '0'), kBeyondInt);
}

// The grammar of an int, [+-]? digits, all of them taken: its magnitude,
// sticking just above any int's, and its sign into decimal.
bool readIntDecimal(const char* text, Decimal& decimal) {
    decimal.negative = *text == '-';
    const char* const digitsStart = text + (isSign(*text) ? 1 : 0);
    const char* p = digitsStart;
    std::uint64_t magnitude = 0;
    for (; isDigit(*p); ++p) {
        magnitude = addDigit(magnitude, *p);
    }
    decimal.digits = magnitude;
    decimal.power = 0;
    decimal.integer = true;
    decimal.manyDigits = false;
    decimal.length = static_cast<unsigned>(p - text);
    return p > digitsStart;
}

// Long tokens, read as they stream by. The byte at the read position, or
// -1 at the end of the source.
int peekByte(TextScanner& scanner) {
    if (scanner.next == scanner.end && !refill(scanner)) {
        return -1;
    }
    return static_cast<unsigned char>(scanner.buffer[scanner.next]);
}

int nextByte(TextScanner& scanner) {
    ++scanner.next;
    return peekByte(scanner);
}

bool isDigit(int c) {
    return c >= '0' && c <= '9';
}

// What decides a long real's value: its first kKeptDigits significant
// digits, whether any later digit is nonzero, and the power of ten of the
// last digit kept. Any double, and any point halfway between two doubles,
// has at most 767 significant digits, so the kept digits followed by a 1
// for a nonzero rest round exactly as the whole token does.
struct LongDecimal {
    static constexpr std::size_t kKeptDigits = 800;
    std::string digits;
    bool nonzeroDropped = false;
    std::int64_t exponent = 0;
    bool anyDigit = false;

    void add(int c, bool afterPoint) {
        anyDigit = true;
        if (digits.empty() && c == '0') {
            exponent -= afterPoint ? 1 : 0;  // a leading zero only moves the point
        } else if (digits.size() < kKeptDigits) {
            digits += static_cast<char>(c);
            exponent -= afterPoint ? 1 : 0;
        } else {
            nonzeroDropped = nonzeroDropped || c != '0';
            exponent += afterPoint ? 0 : 1;
        }
    }

    std::string text(bool negative) const {
        const std::string kept = digits.empty() ? "0" : digits;
        return (negative ? "-" : "") + kept + (nonzeroDropped ? "1" : "") + "e" +
               std::to_string(exponent - (nonzeroDropped ? 1 : 0));
    }
};

// The same grammar as scanReal, one byte at a time.
bool readLongReal(TextScanner& scanner, double& value) {
    constexpr std::int64_t kExponentCap = 1000000000000000;  // beyond any token's own digits
    int c = peekByte(scanner);
    const bool negative = c == '-';
    if (c == '+' || c == '-') {
        c = nextByte(scanner);
    }
    LongDecimal decimal;
    bool point = false;
    for (; isDigit(c) || (c == '.' && !point); c = nextByte(scanner)) {
        if (c == '.') {
            point = true;
        } else {
            decimal.add(c, point);
        }
    }
    bool isNumber = decimal.anyDigit;
    if (isNumber && (c == 'e' || c == 'E')) {
        c = nextByte(scanner);
        const bool negativeExponent = c == '-';
        if (c == '+' || c == '-') {
            c = nextByte(scanner);
        }
        std::int64_t exponent = 0;
        isNumber = isDigit(c);
        for (; isDigit(c); c = nextByte(scanner)) {
            exponent = std::min<std::int64_t>(exponent * 10 + (c - '0'), kExponentCap);
        }
        decimal.exponent += negativeExponent ? -exponent : exponent;
    }
    if (scanner.readFailed) {
        return false;
    }
    if (!isNumber) {
        value = 0.0;
        return false;
    }
    const std::string text = decimal.text(negative);
    return decimalToDouble(text.data(), text.size(), value);
}

bool readLongInt(TextScanner& scanner, int& value) {
    int c = peekByte(scanner);
    const bool negative = c == '-';
    if (c == '+' || c == '-') {
        c = nextByte(scanner);
    }
    std::uint64_t magnitude = 0;
    const bool isNumber = isDigit(c);
    for (; isDigit(c); c = nextByte(scanner)) {
        magnitude = addDigit(magnitude, static_cast<char>(c));
    }
    if (scanner.readFailed) {
        return false;
    }
    if (!isNumber) {
        value = 0;
        return false;
    }
    return storeInt(negative, magnitude, value);
}

}  // namespace

bool readMore(TextScanner& scanner) {
    return refill(scanner);
}

bool isWholeReal(const char* text, std::size_t length) {
    Decimal decimal{};
    return readDecimal(text, decimal) && decimal.length == length;
}

ByteSource sourceOf(std::FILE* file) {
    const auto read = [](void* context, char* buffer, std::size_t size, bool& failed) {
        auto* const from = static_cast<std::FILE*>(context);
        const std::size_t got = std::fread(buffer, 1, size, from);
        failed = got < size && std::ferror(from) != 0;
        return got;
    };
    return {read, file};
}

ByteSource sourceOf(std::istream& stream) {
    const auto read = [](void* context, char* buffer, std::size_t size, bool& failed) {
        auto* const from = static_cast<std::istream*>(context);
        from->read(buffer, static_cast<std::streamsize>(size));
        failed = from->bad();  // a failed read sets badbit; the end only eofbit
        return static_cast<std::size_t>(from->gcount());
    };
    return {read, &stream};
}

TextScanner makeScanner(ByteSource source, std::size_t blockSize, std::size_t tokenLimit) {
    // One byte more than a block, for the sentinel.
    TextScanner scanner{source,
                        std::vector<char>(std::max<std::size_t>(blockSize, 1) + 1),
                        0,
                        0,
                        false,
                        false,
                        false,
                        0,
                        std::max<std::size_t>(tokenLimit, 1)};
    scanner.buffer[0] = kSentinel;
    return scanner;
}

namespace scanner_detail {

bool atEndOfContentGeneral(TextScanner& scanner) {
    for (;;) {
        const char* bytes = scanner.buffer.data();
        while (isSpace(bytes[scanner.next])) {
            ++scanner.next;
        }
        if (scanner.next < scanner.end) {
            return false;
        }
        if (!refill(scanner)) {
            return true;
        }
    }
}

bool readRealGeneral(TextScanner& scanner, double& value) {
    Decimal decimal{};
    bool isNumber = false;
    bool tooLong = false;
    const char* text = takeToken(scanner, readDecimal, decimal, isNumber, tooLong);
    if (text == nullptr) {
        return tooLong && readLongReal(scanner, value);
    }
    if (!isNumber) {
        value = 0.0;
        return false;
    }
    return toDouble(decimal, text, value);
}

bool readIntGeneral(TextScanner& scanner, int& value) {
    Decimal decimal{};
    bool isNumber = false;
    bool tooLong = false;
    const char* text = takeToken(scanner, readIntDecimal, decimal, isNumber, tooLong);
    if (text == nullptr) {
        return tooLong && readLongInt(scanner, value);
    }
    if (!isNumber) {
        value = 0;
        return false;
    }
    return storeInt(decimal.negative, decimal.digits, value);
}

}  // namespace scanner_detail
}  // namespace brelvan
