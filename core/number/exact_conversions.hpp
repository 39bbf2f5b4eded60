// Decimal to double where exact means decide it: the fast paths that come
// before the correctly rounded fallback (decimal_conversion.hpp). Each takes
// a decimal as its digits w (below 2^64: at most 19 digits), its power of
// ten q and its sign, and gives the double nearest to it, ties to even.
#pragma once

#include <cstdint>

#include "number/eisel_lemire.hpp"
#include "platform/processor_features.hpp"

namespace brelvan::exact_conversions {

// The powers of ten that are exact doubles (5^22 < 2^53 <= 5^23).
inline constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Clinger's fast path: with w at most 2^53 and |q| at most 22, both w and
// 10^|q| are exact doubles, so their product or quotient, one IEEE
// operation, is the decimal correctly rounded.
// With exactMantissa, the caller knows w is at most 2^53.
template <bool exactMantissa = false>
inline bool clinger(std::uint64_t w, std::int64_t q, bool negative, double& value) {
    if ((!exactMantissa && w > (std::uint64_t{1} << 53)) || q < -22 || q > 22) {
        return false;
    }
    const auto digits = static_cast<double>(w);
    const double magnitude = q < 0 ? digits / kPowersOfTen[-q] : digits * kPowersOfTen[q];
    value = negative ? -magnitude : magnitude;
    return true;
}

// The same decimal with its trailing zeros moved into the power of ten:
// 5.000000000000000000e-01 (numpy's way of writing 0.5) becomes 5e-1.
inline void dropTrailingZeros(std::uint64_t& w, std::int64_t& q) {
    while (w % 10 == 0) {
        w /= 10;
        ++q;
    }
}

// Both again, with trailing zeros dropped: Eisel-Lemire declines an exact
// value such as 0.5 written with 19 digits, which Clinger's path then
// takes. Out of line, as the rare case it is.
BRELVAN_NOINLINE inline bool toDoubleWithoutTrailingZeros(std::uint64_t w, std::int64_t q, bool negative,
                                                          double& value) {
    const std::uint64_t digits = w;
    dropTrailingZeros(w, q);
    return w != digits && (clinger(w, q, negative, value) || eisel_lemire::toDouble(w, q, negative, value));
}

// Clinger's path, then Eisel-Lemire, then both without trailing zeros;
// false when none of them decides (the fallback then does).
inline bool toDouble(std::uint64_t w, std::int64_t q, bool negative, double& value) {
    if (w == 0) {
        value = negative ? -0.0 : 0.0;
        return true;
    }
    return clinger(w, q, negative, value) || eisel_lemire::toDouble(w, q, negative, value) ||
           toDoubleWithoutTrailingZeros(w, q, negative, value);
}

// toDouble for count decimals, out of line: apart from the loop that
// calls it, Eisel-Lemire does not crowd that loop's registers.
BRELVAN_NOINLINE inline bool toDoublesApart(const std::uint64_t* w, const std::int32_t* q,
                                            const bool* negative, double* values, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        if (!toDouble(w[i], q[i], negative[i], values[i])) {
            return false;
        }
    }
    return true;
}

// The same as toDouble for each of count decimals: Clinger's path in a
// loop of its own, and from the first decimal that needs more on, toDouble
// out of line. With exactMantissas, the caller knows every w is at most
// 2^53.
template <bool exactMantissas = false>
inline bool toDoubles(const std::uint64_t* w, const std::int32_t* q, const bool* negative, double* values,
                      unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        if (!clinger<exactMantissas>(w[i], q[i], negative[i], values[i])) {
            return toDoublesApart(w + i, q + i, negative + i, values + i, count - i);
        }
    }
    return true;
}

// toDouble out of line: the rare case of a long decimal that
// Eisel-Lemire alone cannot decide.
BRELVAN_NOINLINE inline bool toDoubleApart(std::uint64_t w, std::int32_t q, bool negative, double& value) {
    return toDouble(w, q, negative, value);
}

// Records' decimals of nineteen digits, as numpy's %.18e writes every real
// (at least 10^18, beyond Clinger's path, unless zero): Eisel-Lemire
// straight away, and the whole of toDouble where that cannot decide (zero,
// and values such as 0.5 that are exact doubles). Out of line, once a
// record, and unrolled.
BRELVAN_NOINLINE inline bool longDecimalsToDoubles(const std::uint64_t (&w)[8], const std::int32_t (&q)[8],
                                                   const bool (&negative)[8], double (&values)[8]) {
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC unroll 8
#endif
    for (unsigned i = 0; i < 8; ++i) {
        if (!(w[i] != 0 && eisel_lemire::toDouble(w[i], q[i], negative[i], values[i])) &&
            !toDoubleApart(w[i], q[i], negative[i], values[i])) {
            return false;
        }
    }
    return true;
}

// A decimal of digits alone by toDouble, out of line: the rare case that
// Eisel-Lemire's top words cannot decide.
BRELVAN_NOINLINE inline bool fractionToDoubleApart(std::uint64_t w, unsigned fractionDigits, double& value) {
    return toDouble(w, -static_cast<std::int64_t>(fractionDigits), false, value);
}

// Records' decimals of digits alone, w / 10^fractionDigits with at most 19
// fraction digits, as the long numeric readers give them: Eisel-Lemire
// without the tests of the exponent that such a value never needs, and the
// whole of toDouble where that cannot decide (zero among them, and values
// such as 0.5 that are exact doubles). Eisel-Lemire takes short mantissas
// too, which Clinger's path would: choosing between the two by the
// mantissa's size, as good as random in such files, costs more in
// mispredicted branches than the longer path does. Out of line, once a
// record, and unrolled.
BRELVAN_NOINLINE inline bool fractionsToDoubles(const std::uint64_t (&w)[8],
                                                const unsigned (&fractionDigits)[8], double (&values)[8]) {
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC unroll 8
#endif
    for (unsigned i = 0; i < 8; ++i) {
        if (!eisel_lemire::fractionToDouble(w[i], fractionDigits[i], values[i]) &&
            !fractionToDoubleApart(w[i], fractionDigits[i], values[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace brelvan::exact_conversions
