// Decimal to double by the Eisel-Lemire method (D. Lemire, "Number Parsing
// at a Gigabyte per Second", Software: Practice and Experience, 2021): the
// decimal w * 10^q is w * 5^q * 2^q, and w times a 128-bit approximation
// of 5^q (powers_of_five.hpp) gives the leading bits of the value with an
// error smaller than w in the product's lowest 64 bits. Rounded once, it is
// the correctly rounded double whenever that error cannot move the value
// across a rounding point; where it could, the method declines and the
// caller takes the correctly rounded fallback.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "number/powers_of_five.hpp"
#include "platform/processor_features.hpp"

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

namespace brelvan::eisel_lemire {

struct Wide {
    std::uint64_t high;
    std::uint64_t low;
};

// The 128-bit product of two 64-bit numbers.
#if defined(__SIZEOF_INT128__)
__extension__ using Unsigned128 = unsigned __int128;  // a GNU extension, which __extension__ owns to
#endif

inline Wide multiply(std::uint64_t a, std::uint64_t b) {
#if defined(__SIZEOF_INT128__)
    const Unsigned128 product = static_cast<Unsigned128>(a) * b;
    return {static_cast<std::uint64_t>(product >> 64), static_cast<std::uint64_t>(product)};
#elif defined(_MSC_VER) && defined(_M_X64)
    std::uint64_t high = 0;
    const std::uint64_t low = _umul128(a, b, &high);
    return {high, low};
#else
    const std::uint64_t aLow = a & 0xffffffffU, aHigh = a >> 32;
    const std::uint64_t bLow = b & 0xffffffffU, bHigh = b >> 32;
    const std::uint64_t lowLow = aLow * bLow, lowHigh = aLow * bHigh;
    const std::uint64_t highLow = aHigh * bLow, highHigh = aHigh * bHigh;
    const std::uint64_t middle = (lowLow >> 32) + (lowHigh & 0xffffffffU) + (highLow & 0xffffffffU);
    return {highHigh + (lowHigh >> 32) + (highLow >> 32) + (middle >> 32),
            (middle << 32) | (lowLow & 0xffffffffU)};
#endif
}

inline int leadingZeros(std::uint64_t w) {  // w != 0
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_clzll(w);
#else
    int zeros = 0;
    for (std::uint64_t top = std::uint64_t{1} << 63; (w & top) == 0; top >>= 1) {
        ++zeros;
    }
    return zeros;
#endif
}

// P = w * 2^zeros * T (T = power.high * 2^64 + power.low) has its top
// bit at 191 or 190; upper is 1 for 191. Its 53 leading bits make the
// mantissa, and below them lies the rest R, whose half point is H. These
// give the mantissa before its exponent is known, rounded to nearest,
// ties to even, unless the method cannot decide it. (Returned whole rather
// than through references, the two stay in registers.)
struct Rounding {
    std::uint64_t mantissa;
    int upper;
    bool decided;
};

// From the top words of w * 2^zeros * power.high alone, the common case.
// Their leading 64 bits, from P's top bit on, hold the 53 of the mantissa
// and R's first eleven, restTop. What lies below them, with the low
// product and T's error, moves those 64 bits by at most two up or one
// down, so restTop decides the rounding whatever that move is, unless it
// is within two of H's place, where a move could take it across: the
// whole product decides those.
//
// Within two of zero or all ones, a move may borrow from the mantissa or
// carry into it, but the value rounds to the same double either way: just
// below M * 2^11 and just above it both round to M, and a carry that makes
// the mantissa 2^53 moves into the exponent, as normalBits takes it (P is
// at least 2^190 whatever the move, so its top bit never falls below 190).
// With nearEndsDecided, those are decided here, which matters for
// nineteen digits of a double's own expansion, as numpy's %.18e writes:
// they lie next to the double, so R is near zero or all ones nearly every
// time. Without it they are left to the whole product, and so is a product
// of zero (w = 0), which fractionToDouble passes and which only ever lies
// in that band.
template <bool nearEndsDecided>
inline Rounding roundByHighWord(const Wide& byHigh) {
    const int upper = static_cast<int>(byHigh.high >> 63);
    // Shifted up by one when the top bit is clear, chosen by a mask rather
    // than a branch: which it is follows the digits, as good as random.
    const std::uint64_t shifted = (byHigh.high << 1) | (byHigh.low >> 63);
    const std::uint64_t top = std::uint64_t{0} - static_cast<std::uint64_t>(upper);
    const std::uint64_t leading = (byHigh.high & top) | (shifted & ~top);
    const std::uint64_t restTop = leading & 0x7ff;
    constexpr std::uint64_t halfTop = 0x400;
    const bool decided = nearEndsDecided ? restTop - (halfTop - 2) > 3 : ((restTop + 2) & (halfTop - 1)) > 3;
    return {(leading >> 11) + static_cast<std::uint64_t>(restTop > halfTop), upper, decided};
}

// From the whole product, in three words: top, middle, bottom. Rare: only
// decimals within two units of a halfway point between two doubles come
// here. It is inline, which files of nineteen-digit reals measured
// cheaper than a call when they came here more often.
inline Rounding roundByProduct(std::uint64_t normal, const powers_of_five::Power& power, std::int64_t q,
                               const Wide& byHigh) {
    const Wide byLow = multiply(normal, power.low);
    const std::uint64_t bottom = byLow.low;
    const std::uint64_t middle = byHigh.low + byLow.high;
    const std::uint64_t top = byHigh.high + (middle < byHigh.low ? 1 : 0);
    const int upper = static_cast<int>(top >> 63);
    // R's words above the bottom one are (restTop, middle).
    const int restBits = 10 + upper;
    const std::uint64_t mantissa = top >> restBits;
    const std::uint64_t restTop = top & ((std::uint64_t{1} << restBits) - 1);
    const std::uint64_t halfTop = std::uint64_t{1} << (restBits - 1);
    // T is exact for 0 <= q <= 55, so is P. Otherwise the true product lies
    // within w * 2^zeros (below 2^64) of P: above it for q > 55 (T cut
    // short), below it for q < 0 (T rounded up). That can move R across H,
    // or carry into (or borrow from) the mantissa, only when R's words above
    // the bottom one are those of H or just below it, or all zeros or all
    // ones: then the method declines.
    if (q < 0 || q > powers_of_five::kLastExact) {
        const bool nearHalf =
            (restTop == halfTop && middle == 0) || (restTop == halfTop - 1 && middle == ~std::uint64_t{0});
        const bool nearEnd =
            (restTop == 0 && middle == 0) || (restTop == (halfTop << 1) - 1 && middle == ~std::uint64_t{0});
        if (nearHalf || nearEnd) {
            return {0, 0, false};
        }
    }
    const bool restIsZero = (middle | bottom) == 0;
    const bool aboveHalf = restTop > halfTop || (restTop == halfTop && !restIsZero);
    const bool atHalf = restTop == halfTop && restIsZero;
    return {mantissa + static_cast<std::uint64_t>(aboveHalf || (atHalf && (mantissa & 1) != 0)), upper, true};
}

// value = mantissa * 2^(11 + upper + q - zeros + e), mantissa in
// [2^52, 2^53]: its exponent as a double's field holds it, biased.
constexpr std::int64_t biasedExponent(const Rounding& rounding, std::int64_t q, int zeros,
                                      const powers_of_five::Power& power) {
    return 63 + 1023 + rounding.upper + q - zeros + power.binaryExponent;
}

// The bits of a normal double. They take the mantissa's leading bit into
// the exponent's field, so a mantissa rounded up to 2^53 carries into the
// exponent by itself.
inline std::uint64_t normalBits(std::uint64_t mantissa, std::int64_t biased, bool negative) {
    const std::uint64_t magnitude = (static_cast<std::uint64_t>(biased - 1) << 52) + mantissa;
    return (static_cast<std::uint64_t>(negative) << 63) | magnitude;
}

// The double nearest to w * 10^q (ties to even), negated when negative;
// false when the method cannot decide it, or when it is zero, subnormal or
// infinite, all of which the fallback rounds. w must not be 0.
inline bool toDouble(std::uint64_t w, std::int64_t q, bool negative, double& value) {
    if (q < powers_of_five::kMinExponent || q > powers_of_five::kMaxExponent) {
        return false;
    }
    const powers_of_five::Power& power = powers_of_five::powerOfFive(static_cast<int>(q));
    const int zeros = leadingZeros(w);
    const std::uint64_t normal = w << zeros;
    const Wide byHigh = multiply(normal, power.high);
    Rounding rounding = roundByHighWord<true>(byHigh);  // w is not 0
    if (!rounding.decided) {
        rounding = roundByProduct(normal, power, q, byHigh);
        if (!rounding.decided) {
            return false;
        }
    }
    // One unsigned test lets through every binade below the top one. In
    // the top binade, a mantissa rounded up to 2^53 carries into infinity.
    const std::int64_t biased = biasedExponent(rounding, q, zeros, power);
    if (static_cast<std::uint64_t>(biased - 1) >= 2045 &&
        (biased != 2046 || rounding.mantissa == std::uint64_t{1} << 53)) {
        return false;  // zero, subnormal, infinite, or carried into infinity
    }
    const std::uint64_t bits = normalBits(rounding.mantissa, biased, negative);
    std::memcpy(&value, &bits, sizeof value);
    return true;
}

// For w / 10^f with f at most 19: T(-f)'s top word, and the biased
// exponent, less one, that biasedExponent gives before the rounding's
// upper and w's leading zeros are known. One small entry a count of
// fraction digits keeps the common decimals' path short.
struct FractionPower {
    std::uint64_t high;
    std::int64_t exponent;
};

inline constexpr unsigned kMaxFractionDigits = 19;

constexpr std::array<FractionPower, kMaxFractionDigits + 1> makeFractionPowers() {
    std::array<FractionPower, kMaxFractionDigits + 1> table{};
    for (unsigned f = 0; f <= kMaxFractionDigits; ++f) {
        const int q = -static_cast<int>(f);
        const powers_of_five::Power& power = powers_of_five::powerOfFive(q);
        table[f] = {power.high, biasedExponent(Rounding{0, 0, true}, q, 0, power) - 1};
    }
    return table;
}

inline constexpr std::array<FractionPower, kMaxFractionDigits + 1> kFractionPowers = makeFractionPowers();

// The same as toDouble for w / 10^fractionDigits, with at most 19 fraction
// digits, as the readers of digits and a point give, from the product's
// top words alone: at least 10^-19 and below 2^64, the value is always a
// normal double, so no test of its exponent is needed. False where the
// top words cannot decide; toDouble then takes the whole product, kept out
// of this path so that the registers it needs stay free.
inline bool fractionToDouble(std::uint64_t w, unsigned fractionDigits, double& value) {
    const FractionPower& power = kFractionPowers[fractionDigits];
    // With w 0, leadingZeros(1) leaves a product of 0, which the top words
    // never decide: no branch for it.
    const int zeros = leadingZeros(w | 1);
    const Rounding rounding = roundByHighWord<false>(multiply(w << zeros, power.high));
    if (!rounding.decided) {
        return false;
    }
    const std::int64_t exponent = power.exponent + rounding.upper - zeros;
    const std::uint64_t bits = (static_cast<std::uint64_t>(exponent) << 52) + rounding.mantissa;
    std::memcpy(&value, &bits, sizeof value);
    return true;
}

}  // namespace brelvan::eisel_lemire
