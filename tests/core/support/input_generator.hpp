// Random data-file texts for differential testing: mostly records in varied
// number formats, with limits of double and int, junk bytes, every kind of
// whitespace, glued and truncated tokens, and random byte mutations.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <random>
#include <string>

#include "support/stream_oracle.hpp"

namespace brelvan_test {

// Builds one text and one pair of scanner sizes per case from a single random engine, so a case
// depends on the seed and on every draw before it. text() first fixes choices for the whole text,
// then writes records of nine fields, eight reals and an integer, and last may cut or mutate the
// result. Adding, removing or reordering a draw changes all later cases. A seed repeats its cases
// within one build, but the standard distributions may give other numbers under another library.
class InputGenerator {
public:
    explicit InputGenerator(std::uint64_t seed) : rng_(seed) {}

    std::string text() {
        std::string out;
        // Longer texts give the whole-record path room to start, cross
        // its 64-byte chunks and stop where the bytes held end.
        const bool mostlyPlain = chance(50);  // records of short plain numbers, as most files hold
        // Binds only plainSign(); the few tokens that come from realToken(), intToken() or
        // oddToken() may still carry a sign.
        unsigned_ = chance(70);               // and often no sign in a whole file
        shape_ = chance(25) ? pick(0, kShapes - 1) : -1;  // or a whole file as one tool writes it
        // The range 0 to 4 includes no records at all, so an empty text is a regular case.
        const int records = chance(mostlyPlain ? 70 : 25) ? pick(5, 30) : pick(0, 4);
        for (int r = 0; r < records; ++r) {
            for (int field = 0; field < 9; ++field) {
                // The ninth field is an integer and never takes a shape. The 2% of reals that miss
                // here fall through to the plain or mixed choice below.
                if (shape_ >= 0 && field < 8 && chance(98)) {
                    out += shapedReal(shape_);
                } else if (mostlyPlain && chance(98)) {
                    // Six digits always fit an int, while ten may not: 9999999999 is past
                    // 2147483647.
                    out += field < 8 ? plainReal() : plainSign() + digits(pick(1, chance(90) ? 6 : 10));
                } else {
                    out += chance(3) ? oddToken() : field < 8 ? realToken() : intToken();
                }
                out += separator();
            }
        }
        // The cut may fall inside a token, right after one or at either end, so a text can stop in
        // mid-number, stay whole or become empty.
        if (chance(30)) {
            out.resize(static_cast<std::size_t>(pick(0, static_cast<int>(out.size()))));
        }
        // Emptiness is tested before each round because an erase may have removed the last byte,
        // and mutate() needs one to pick.
        for (int m = chance(40) ? pick(1, 3) : 0; m > 0 && !out.empty(); --m) {
            mutate(out);
        }
        return out;
    }

    // A block size, and a token limit that sends some tokens down the
    // byte-by-byte path for long ones.
    ScannerSizes sizes() {
        static constexpr std::size_t kSizes[] = {1,   2,   3,   4,   5,   7,   8,   13,  16,  31,   64,
                                                 100, 127, 128, 129, 191, 192, 193, 256, 300, 4096, 1 << 20};
        // The braces in the return below evaluate left to right, so the block size is drawn before
        // the limit. The limit is drawn independently and may be smaller than the block.
        const auto size = [this] { return kSizes[static_cast<std::size_t>(pick(0, std::size(kSizes) - 1))]; };
        return {size(), chance(70) ? std::size_t{1} << 20 : size()};
    }

private:
    // Both ends are included, and low must not exceed high.
    int pick(int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(rng_);
    }
    // Takes the unsigned results of std::size() - 1 and size() - 1. The container must not be
    // empty, or the subtraction wraps around.
    int pick(int low, std::size_t high) {
        return pick(low, static_cast<int>(high));
    }
    bool chance(int percent) {
        return pick(0, 99) < percent;
    }

    // One sixth of the results are "-", one sixth "+", and the rest empty.
    std::string sign() {
        const int s = pick(0, 5);
        return s == 0 ? "-" : s == 1 ? "+" : "";
    }

    // Leading zeros are possible, and a count of 0 gives an empty string.
    std::string digits(int count) {
        std::string out;
        for (int i = 0; i < count; ++i) {
            out += static_cast<char>('0' + pick(0, 9));
        }
        return out;
    }

    // The format must consume exactly one double. 512 bytes hold even the largest double under %f,
    // which has 309 digits before the point.
    std::string printed(const char* format, double value) {
        char text[512];
        std::snprintf(text, sizeof text, format, value);
        return text;
    }

    std::string realToken() {
        // In 70% of draws the exponent is divided by 100 and lies between -3.3 and 3, so values
        // stay below 10000. Otherwise it is a whole number down to -330, where pow underflows and
        // the value is 0.
        const double magnitude = std::pow(10.0, pick(-330, 300) / (chance(70) ? 100.0 : 1.0));
        const double value = magnitude * std::uniform_real_distribution<double>(0.0, 10.0)(rng_);
        switch (pick(0, 7)) {
            case 0:
                return sign() + printed("%.17g", value);
            case 7:  // the short plain decimals of most data files
                // May come out empty, or as a bare sign or point. An empty token leaves two
                // separators side by side, so the following tokens move up one field.
                return (chance(10) ? sign() : "") + digits(pick(0, 5)) +
                       (chance(80) ? "." + digits(pick(0, 4)) : "");
            case 1:
                return sign() + printed(chance(50) ? "%.20e" : "%.3E", value);
            case 2:
                // From 1e30 on, %f would print 31 or more digits before the point, so 1.5 stands
                // in.
                return sign() + printed("%.6f", value < 1e30 ? value : 1.5);
            case 3:
                return sign() + printed("%g", value);
            case 4:
                return chance(30) ? limit() : chance(5) ? longReal() : digits(pick(1, 6));
            case 5:  // long mantissas and exponents, leading zeros, bare points
                // One exponent in ten may have up to 25 digits, more than a 64-bit integer holds.
                return sign() + std::string(static_cast<std::size_t>(pick(0, 3)), '0') + digits(pick(1, 40)) +
                       (chance(60) ? "." + digits(pick(0, 40)) : "") +
                       (chance(40) ? std::string(chance(50) ? "e" : "E") + sign() +
                                         digits(pick(1, chance(10) ? 25 : 3))
                                   : "");
            // Only 6 arrives here.
            default:
                return digits(pick(1, 4));
        }
    }

    // A real as a tool writes it: shortest round trip (Python, pandas),
    // %f, %g, %.6e, numpy's %.18e; plant-like sizes, or any double.
    static constexpr int kShapes = 5;
    std::string shapedReal(int shape) {
        double value = std::uniform_real_distribution<double>(0.0, 1000.0)(rng_);
        if (chance(10)) {
            // The product stays below 1e301, so it can't overflow.
            value = std::pow(10.0, pick(-300, 300)) * std::uniform_real_distribution<double>(1.0, 10.0)(rng_);
        }
        // The value is never negative, so this prefix can't double a printed "-".
        const std::string sign = plainSign();
        switch (shape) {
            case 0:
                // %g drops trailing zeros, so the first precision that reads back equal gives the
                // short form. 0.5 passes at 15 digits; 0.1 + 0.2 fails at 15 and 16 and needs 17,
                // which is enough for any double.
                for (const char* format : {"%.15g", "%.16g"}) {
                    const std::string text = printed(format, value);
                    if (std::strtod(text.c_str(), nullptr) == value) {
                        return sign + text;
                    }
                }
                return sign + printed("%.17g", value);
            case 1:
                return sign + printed("%f", value < 1e30 ? value : 1.5);
            case 2:
                return sign + printed("%g", value);
            case 3:
                return sign + printed("%.6e", value);
            default:
                return sign + printed("%.18e", value);
        }
    }

    // Decimals without exponent, mostly of at most seven bytes.
    std::string plainReal() {
        const int length = chance(90) ? 3 : 10;
        // Both digit runs may be empty, so the result can be a lone point or nothing, as in
        // realToken().
        return plainSign() + digits(pick(0, length)) + (chance(80) ? "." + digits(pick(0, length)) : "");
    }

    std::string plainSign() {
        return unsigned_ ? "" : sign();
    }

    std::string intToken() {
        switch (pick(0, 3)) {
            case 0:
                return std::to_string(std::uniform_int_distribution<int>(
                    std::numeric_limits<int>::min(), std::numeric_limits<int>::max())(rng_));
            case 1:
                // limit() also holds reals such as "1e400", so an integer field can receive a
                // token with a point or exponent.
                return chance(30) ? limit() : digits(pick(1, 9));
            case 2:
                // Up to 22 digits after the zeros goes beyond 64-bit range as well as int.
                return sign() + std::string(static_cast<std::size_t>(pick(0, 3)), '0') +
                       digits(pick(1, chance(20) ? 22 : 9));
            default:
                return std::to_string(pick(-1000, 1000));
        }
    }

    // Tokens of hundreds or thousands of digits, around the points halfway
    // between two doubles where every digit counts.
    std::string longReal() {
        static const char* const kHalfway[] = {
            "1.00000000000000011102230246251565404236316680908203125",  // 1 + 2^-53
            "9007199254740993",                                         // 2^53 + 1
            "2."
            "470328229206232720882843964341106861825299013071623822127928412503377536351043759326499181808179"
            "961898982823477228588654633283551779698981993873980053909390631503565951557022639229085839244910"
            "518443593180284993653615250031937045767824921936562366986365848075700158576926990370631192827955"
            "855133292783433840935197801553124659726357957462276646527282722005637400648549997709659947045402"
            "082816622623785739345073633900796776193057750674017632467360096895134053553745851666113422376667"
            "860416215968046191446729184030053005753084904876539171138659164623952491262365388187963623937328"
            "042389101867234849766823508986338858792562830275599565752445550725518931369083625477918694866799"
            "4968324049705821028513185451396213837722826145437693412532098591327667236328125e-324",
        };
        const std::string base = kHalfway[static_cast<std::size_t>(pick(0, std::size(kHalfway) - 1))];
        // The exponent is set aside so that the added digits extend the mantissa; appended after
        // "e-324" they would change the exponent instead.
        const std::string::size_type exponentAt = base.find('e');
        std::string mantissa = base.substr(0, exponentAt);
        // Without a point, each added zero would multiply the value by ten. With it,
        // 9007199254740993.000 is still the same halfway point.
        if (mantissa.find('.') == std::string::npos) {
            mantissa += '.';
        }
        mantissa += std::string(static_cast<std::size_t>(pick(0, 1500)), '0');
        if (chance(50)) {
            // A nonzero digit lifts the value just above halfway and changes the rounding; one
            // time in ten the digit is 0 and the tie remains.
            mantissa += digits(1);  // a digit far beyond the ones that look decisive
        }
        if (chance(30)) {
            mantissa = std::string(static_cast<std::size_t>(pick(1, 900)), '0') + mantissa;
        }
        return sign() + mantissa + (exponentAt == std::string::npos ? "" : base.substr(exponentAt));
    }

    // Entries carry their own signs, so callers add none. Both real and integer fields draw from
    // this table.
    std::string limit() {
        static const char* const kLimits[] = {"1.7976931348623157e308",
                                              "1.7976931348623158e308",
                                              "1.7976931348623159e308",
                                              "-1.7976931348623159e308",
                                              "2.2250738585072014e-308",
                                              "2.2250738585072011e-308",
                                              "4.9406564584124654e-324",
                                              "2.4703282292062328e-324",
                                              "2.4703282292062327e-324",
                                              "1e-400",
                                              "-1e-400",
                                              "1e400",
                                              "0",
                                              "-0",
                                              "0.0e0",
                                              "2147483647",
                                              "2147483648",
                                              "-2147483648",
                                              "-2147483649",
                                              "9223372036854775807",
                                              "9223372036854775808",
                                              "-9223372036854775808",
                                              "-9223372036854775809",
                                              "18446744073709551616",
                                              "00000000000000000000000001",
                                              "9007199254740993",
                                              "9007199254740993.0000000000000000001",
                                              "1e99999999999999999999",
                                              "1e-99999999999999999999",
                                              "0e99999999999999999999"};
        return kLimits[static_cast<std::size_t>(pick(0, std::size(kLimits) - 1))];
    }

    std::string oddToken() {
        // Some entries are odd only for their field: "12.5" is a full real, but an integer ends at
        // its point.
        static const char* const kOdd[] = {
            "-",     "+",    ".",    "-.",  "+.e1",         "e",     "E5",   "1e",  "1e+",
            "1E-",   "inf",  "-inf", "nan", "NaN",          "0x1p3", "0X10", "1,5", "1..2",
            "1e5.5", "12.5", "--1",  "+-1", "\xEF\xBB\xBF", "abc",   "1_000"};
        if (chance(80)) {
            return kOdd[static_cast<std::size_t>(pick(0, std::size(kOdd) - 1))];
        }
        // Can be any byte, including NUL, a digit or whitespace; the count constructor keeps a NUL
        // as one character.
        return std::string(1, static_cast<char>(pick(0, 255)));
    }

    std::string separator() {
        // The repeated entry makes a single space three times as likely as any other. Line ends
        // fall anywhere, so they don't mark where a record ends.
        static const char* const kSeparators[] = {" ",  " ",  " ",  "\n",   "\t",
                                                  "\v", "\f", "\r", "\r\n", "  \t\n"};
        if (chance(1)) {
            // "12" and "34" become "1234", and every later token moves up one field.
            return "";  // glue two tokens together
        }
        return kSeparators[static_cast<std::size_t>(pick(0, std::size(kSeparators) - 1))];
    }

    // Changes the length by at most one byte. The text must not be empty.
    void mutate(std::string& text) {
        const auto at = static_cast<std::size_t>(pick(0, text.size() - 1));
        // The literal has 17 characters, so index 16 is the newline and the closing NUL is never
        // picked. Half of the bytes come from this set, which keeps many mutated tokens close to
        // numbers.
        const char byte = chance(50) ? "0123456789+-.eE \n"[pick(0, 16)] : static_cast<char>(pick(0, 255));
        switch (pick(0, 2)) {
            case 0:
                text.insert(at, 1, byte);
                break;
            case 1:
                text.erase(at, 1);
                break;
            default:
                text[at] = byte;
                break;
        }
    }

    std::mt19937_64 rng_;
    // This and shape_ are drawn anew by each text() call before any token is made; a shape_ of -1
    // means that no single format governs the text.
    bool unsigned_ = false;
    int shape_ = -1;
};

}  // namespace brelvan_test
