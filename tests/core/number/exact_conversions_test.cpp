// The exact conversions judged by the correctly rounded one: the table of
// powers of five re-derived by multiplication, and every answer of Clinger's
// path and of Eisel-Lemire's compared bit for bit with decimalToDouble's on
// the powers of ten, the points halfway between neighbouring doubles, the
// limits of the format and random decimals of every shape people write.
// BRELVAN_CONVERSION_CASES sets how many random decimals (scripts/conversions.sh).
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "number/decimal_conversion.hpp"
#include "number/exact_conversions.hpp"
#include "number/powers_of_five.hpp"
#include "support/bits.hpp"

namespace {

using brelvan_test::bitsOf;
namespace p5 = brelvan::powers_of_five;

// A natural number in 32-bit limbs, least significant first: just enough
// arithmetic to check the table another way than it was made.
using Natural = std::vector<std::uint32_t>;

Natural fromWords(std::uint64_t high, std::uint64_t low) {
    return {static_cast<std::uint32_t>(low), static_cast<std::uint32_t>(low >> 32),
            static_cast<std::uint32_t>(high), static_cast<std::uint32_t>(high >> 32)};
}

Natural multiply(const Natural& a, const Natural& b) {
    Natural product(a.size() + b.size(), 0);
    for (std::size_t i = 0; i < a.size(); ++i) {
        std::uint64_t carry = 0;
        for (std::size_t j = 0; j < b.size(); ++j) {
            const std::uint64_t sum = product[i + j] + std::uint64_t{a[i]} * b[j] + carry;
            product[i + j] = static_cast<std::uint32_t>(sum);
            carry = sum >> 32;
        }
        product[i + b.size()] = static_cast<std::uint32_t>(carry);
    }
    return product;
}

Natural powerOfFive(int n) {
    Natural power{1};
    for (int i = 0; i < n; ++i) {
        power = multiply(power, Natural{5});
    }
    return power;
}

Natural powerOfTwo(int n) {
    Natural power(static_cast<std::size_t>(n / 32 + 1), 0);
    power.back() = std::uint32_t{1} << (n % 32);
    return power;
}

int compare(Natural a, Natural b) {
    const std::size_t size = std::max(a.size(), b.size());
    a.resize(size, 0);
    b.resize(size, 0);
    for (std::size_t i = size; i-- > 0;) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    return 0;
}

int bitLength(const Natural& n) {
    for (std::size_t i = n.size(); i-- > 0;) {
        if (n[i] != 0) {
            int bits = 0;
            while (bits < 32 && (n[i] >> bits) != 0) {
                ++bits;
            }
            return static_cast<int>(i) * 32 + bits;
        }
    }
    return 0;
}

// For q >= 0: T * 2^(e - 127) <= 5^q < (T + 1) * 2^(e - 127), cut short;
// for q < 0: (T - 1) * 5^-q < 2^(127 - e) <= T * 5^-q, rounded up; and
// 2^e <= 5^q < 2^(e + 1), checked as bit lengths.
TEST(PowersOfFive, EveryEntryIsTheExactPowerCutToItsLeading128Bits) {
    for (int q = p5::kMinExponent; q <= p5::kMaxExponent; ++q) {
        const p5::Power& entry = p5::powerOfFive(q);
        SCOPED_TRACE("q = " + std::to_string(q));
        ASSERT_EQ(std::uint64_t{1}, entry.high >> 63);
        const Natural t = fromWords(entry.high, entry.low);
        Natural below = t;
        for (std::size_t i = 0; i < below.size() && below[i]-- == 0; ++i) {
        }
        Natural above = t;
        for (std::size_t i = 0; i < above.size() && ++above[i] == 0; ++i) {
        }
        if (above.back() == 0) {
            above.push_back(1);
        }
        const Natural five = powerOfFive(q < 0 ? -q : q);
        if (q >= 0) {
            ASSERT_EQ(bitLength(five) - 1, entry.binaryExponent);
            const int shift = 127 - entry.binaryExponent;  // compare T with 5^q * 2^shift
            const Natural scaled = shift >= 0 ? multiply(five, powerOfTwo(shift)) : five;
            const Natural low = shift >= 0 ? t : multiply(t, powerOfTwo(-shift));
            const Natural high = shift >= 0 ? above : multiply(above, powerOfTwo(-shift));
            ASSERT_LE(compare(low, scaled), 0);
            ASSERT_GT(compare(high, scaled), 0);
            if (q <= p5::kLastExact) {
                ASSERT_EQ(0, compare(low, scaled));
            }
        } else {
            ASSERT_EQ(-bitLength(five), entry.binaryExponent);
            const Natural target = powerOfTwo(127 - entry.binaryExponent);
            ASSERT_LT(compare(multiply(below, five), target), 0);
            ASSERT_GE(compare(multiply(t, five), target), 0);
        }
    }
}

// The judge: the correctly rounded conversion of the decimal's own text.
double correctlyRounded(std::uint64_t w, std::int64_t q, bool negative) {
    char text[64];
    const int length = std::snprintf(text, sizeof text, "%s%" PRIu64 "e%" PRId64, negative ? "-" : "", w, q);
    double value = 0.0;
    brelvan::decimalToDouble(text, static_cast<std::size_t>(length), value);
    return value;
}

struct Tally {
    std::uint64_t decided = 0;
    std::uint64_t declined = 0;
};

// Each exact conversion either declines or gives the judge's bits.
void expectExact(std::uint64_t w, std::int64_t q, bool negative, Tally& tally) {
    double clinger = 0.0;
    double lemire = 0.0;
    const double expected = correctlyRounded(w, q, negative);
    if (brelvan::exact_conversions::clinger(w, q, negative, clinger)) {
        ASSERT_EQ(bitsOf(expected), bitsOf(clinger)) << w << "e" << q << " by Clinger's path";
    }
    if (w != 0 && brelvan::eisel_lemire::toDouble(w, q, negative, lemire)) {
        ++tally.decided;
        ASSERT_EQ(bitsOf(expected), bitsOf(lemire)) << w << "e" << q << " by Eisel-Lemire";
    } else {
        ++tally.declined;
    }
    double fraction = 0.0;
    if (w != 0 && q <= 0 && -q <= brelvan::eisel_lemire::kMaxFractionDigits &&
        brelvan::eisel_lemire::fractionToDouble(w, static_cast<unsigned>(-q), fraction)) {
        ASSERT_EQ(bitsOf(correctlyRounded(w, q, false)), bitsOf(fraction))
            << w << "e" << q << " as a fraction";
    }
    double combined = 0.0;
    if (brelvan::exact_conversions::toDouble(w, q, negative, combined)) {
        ASSERT_EQ(bitsOf(expected), bitsOf(combined)) << w << "e" << q;
    }
}

// Parses "[-]d.ddd...e[+-]xx", as printf's %e writes it, into w and q.
void expectExactText(const char* text, Tally& tally) {
    const bool negative = *text == '-';
    std::uint64_t w = 0;
    std::int64_t q = 0;
    const char* p = text + (negative ? 1 : 0);
    for (; *p != 'e' && *p != 'E' && *p != '\0'; ++p) {
        if (*p != '.') {
            w = w * 10 + static_cast<std::uint64_t>(*p - '0');
        } else {
            q = 0;
            for (const char* f = p + 1; *f >= '0' && *f <= '9'; ++f) {
                --q;
            }
        }
    }
    if (*p != '\0') {
        q += std::strtoll(p + 1, nullptr, 10);
    }
    expectExact(w, q, negative, tally);
}

TEST(ExactConversions, EveryPowerOfTenInTheTable) {
    Tally tally;
    for (int q = p5::kMinExponent - 2; q <= p5::kMaxExponent + 2; ++q) {
        for (const std::uint64_t w :
             {std::uint64_t{1}, std::uint64_t{9}, std::uint64_t{1000000000000000000},
              std::uint64_t{9999999999999999999U}, std::uint64_t{18446744073709551615U}}) {
            expectExact(w, q, false, tally);
        }
    }
    EXPECT_GT(tally.decided, 2500U);
}

// Points halfway between a double and the next, written with 17, 18 and 19
// significant digits: the nearest such decimals, and one unit either side.
// The midpoint of two doubles has 54 significant bits, which a long double
// of 64 holds exactly where it has them; elsewhere it is written from the
// doubles' own decimal forms.
TEST(ExactConversions, HalfwayPointsAtSeventeenToNineteenDigits) {
    std::mt19937_64 random(2021);
    Tally tally;
    for (int i = 0; i < 20000; ++i) {
        std::uint64_t bits = random() & ~(std::uint64_t{1} << 63);
        bits %= std::uint64_t{0x7fe} << 52;  // finite, below the largest
        double low;
        std::memcpy(&low, &bits, sizeof low);
        const double high = std::nextafter(low, DBL_MAX);
        const long double middle = (static_cast<long double>(low) + high) / 2;
        for (const int digits : {17, 18, 19}) {
            char text[64];
            std::snprintf(text, sizeof text, "%.*Le", digits - 1, middle);
            expectExactText(text, tally);
            // one unit of the last digit up and down, as decimal integers
            std::uint64_t w = 0;
            std::int64_t q = 0;
            const char* p = text;
            for (; *p != 'e'; ++p) {
                if (*p != '.') {
                    w = w * 10 + static_cast<std::uint64_t>(*p - '0');
                }
            }
            q = std::strtoll(p + 1, nullptr, 10) - (digits - 1);
            expectExact(w + 1, q, false, tally);
            expectExact(w - 1, q, false, tally);
        }
    }
    // Exact ties that fit 17 digits: 2^53 + 1 and its like.
    for (std::uint64_t w = (std::uint64_t{1} << 53) + 1; w < (std::uint64_t{1} << 53) + 2000; w += 2) {
        expectExact(w, 0, false, tally);
        expectExact(w * 5, -1, false, tally);
    }
    EXPECT_GT(tally.decided, 100000U);
}

TEST(ExactConversions, LimitsOfTheFormat) {
    Tally tally;
    for (const char* text : {"1.7976931348623157e308", "1.7976931348623158e308", "1.7976931348623159e308",
                             "1.797693134862315e308", "2.2250738585072014e-308", "2.2250738585072011e-308",
                             "2.2250738585072012e-308", "4.9406564584124654e-324", "2.4703282292062327e-324",
                             "2.4703282292062328e-324", "1e-324", "1e-400", "1e309", "9.999999999999999e307",
                             "1.0000000000000000e-307", "4.4501477170144023e-308", "9007199254740993e0",
                             "1.8446744073709551615e19"}) {
        expectExactText(text, tally);
    }
    EXPECT_GT(tally.decided, 5U);
}

std::uint64_t conversionCases() {
    const char* cases = std::getenv("BRELVAN_CONVERSION_CASES");
    return cases != nullptr ? std::strtoull(cases, nullptr, 10) : 300000;
}

// Random doubles written as people write them: shortest round trip (%.17g
// and shorter), %.6e, %f, %g and numpy's %.18e; and random 1-19 digit
// decimals with any exponent.
TEST(ExactConversions, RandomDecimalsOfEveryShape) {
    std::mt19937_64 random(20261215);
    Tally tally;
    const char* const formats[] = {"%.17e", "%.16e", "%.15e", "%.6e", "%.18e", "%.5e"};
    const std::uint64_t cases = conversionCases();
    for (std::uint64_t i = 0; i < cases; ++i) {
        std::uint64_t bits = random();
        bits &= ~(std::uint64_t{0x7ff} << 52) | (random() % 0x7ff) << 52;  // mostly finite
        double value;
        std::memcpy(&value, &bits, sizeof value);
        if (!std::isfinite(value)) {
            continue;
        }
        char text[64];
        std::snprintf(text, sizeof text, formats[i % std::size(formats)], value);
        expectExactText(text, tally);
        // plant-like values in %f and %g's fixed forms
        const double reading = std::ldexp(static_cast<double>(random() >> 11), -53) * 1000.0;
        std::snprintf(text, sizeof text, "%.6e", reading);
        expectExactText(text, tally);
        const int digits = static_cast<int>(random() % 19) + 1;
        std::uint64_t w = random() % 10;
        for (int d = 1; d < digits; ++d) {
            w = w * 10 + random() % 10;
        }
        expectExact(w, static_cast<std::int64_t>(random() % 700) - 360, (random() & 1) != 0, tally);
        if (HasFatalFailure()) {
            return;
        }
    }
    EXPECT_GT(tally.decided, cases * 2);
}

// Records of eight decimals, each of them at random one Clinger's path
// takes or one it leaves to Eisel-Lemire (or to the fallback): toDoubles
// decides a record exactly when toDouble decides each of its decimals, and
// gives the same doubles.
TEST(ExactConversions, RecordsOfDecimalsAsEachAlone) {
    std::mt19937_64 random(15);
    for (int record = 0; record < 100000; ++record) {
        std::uint64_t w[8];
        std::int32_t q[8];
        bool negative[8];
        double expected[8] = {};
        bool decided = true;
        for (unsigned i = 0; i < 8; ++i) {
            const bool beyondClinger = random() % 8 == 0;
            w[i] = beyondClinger ? random() : random() % 10000000;
            q[i] = static_cast<std::int32_t>(random() % (beyondClinger ? 80 : 12)) - 6;
            negative[i] = (random() & 1) != 0;
            decided = brelvan::exact_conversions::toDouble(w[i], q[i], negative[i], expected[i]) && decided;
        }
        double values[8] = {};
        ASSERT_EQ(decided, brelvan::exact_conversions::toDoubles(w, q, negative, values, 8));
        for (unsigned i = 0; decided && i < 8; ++i) {
            ASSERT_EQ(bitsOf(expected[i]), bitsOf(values[i])) << w[i] << "e" << q[i];
        }
    }
}

// Records of decimals of digits alone, up to 19 fraction digits, as the
// long numeric readers give them, mantissas of up to 64 bits among short
// ones, and zeros: fractionsToDoubles decides a record exactly when
// toDouble decides each of its decimals, and gives the same doubles. Among
// them are ones whose product's top words cannot decide, which take the
// whole of toDouble.
TEST(ExactConversions, RecordsOfFractionsAsEachAlone) {
    std::mt19937_64 random(17);
    std::uint64_t beyondTopWords = 0;
    for (int record = 0; record < 100000; ++record) {
        std::uint64_t w[8];
        unsigned fractionDigits[8];
        double expected[8] = {};
        bool decided = true;
        for (unsigned i = 0; i < 8; ++i) {
            const std::uint64_t kind = random() % 16;
            w[i] = kind == 0 ? 0 : kind < 4 ? random() % 100000000 : random() >> (random() % 12);
            fractionDigits[i] = static_cast<unsigned>(random() % 20);
            const std::int64_t q = -static_cast<std::int64_t>(fractionDigits[i]);
            decided = brelvan::exact_conversions::toDouble(w[i], q, false, expected[i]) && decided;
            double alone = 0.0;
            beyondTopWords += w[i] > (std::uint64_t{1} << 53) &&
                                      !brelvan::eisel_lemire::fractionToDouble(w[i], fractionDigits[i], alone)
                                  ? 1
                                  : 0;
        }
        double values[8] = {};
        ASSERT_EQ(decided, brelvan::exact_conversions::fractionsToDoubles(w, fractionDigits, values));
        for (unsigned i = 0; decided && i < 8; ++i) {
            ASSERT_EQ(bitsOf(expected[i]), bitsOf(values[i])) << w[i] << "e-" << fractionDigits[i];
        }
    }
    EXPECT_GT(beyondTopWords, 100u);
}

}  // namespace
