// 128-bit approximations of the powers of five that decimal-to-double
// conversion needs, computed at compile time with exact integer arithmetic
// (no table is typed in). For each decimal exponent q a double can need,
// T(q) holds the 128 leading bits of 5^q: 2^127 <= T < 2^128 and
// T ~ 5^q * 2^(127 - e), where 2^e <= 5^q < 2^(e + 1).
//
// For q >= 0, T is 5^q's leading bits truncated (exact up to q = 55). For
// q < 0, 5^q is not a binary fraction, and T is rounded up. Either way T
// differs from 5^q * 2^(127 - e) by less than one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace brelvan::powers_of_five {

// Every decimal w * 10^q with w below 2^64 whose nearest double is neither
// zero nor infinite has q in this range.
inline constexpr int kMinExponent = -342;
inline constexpr int kMaxExponent = 308;
inline constexpr int kLastExact = 55;  // 5^55 < 2^128 <= 5^56

struct Power {
    std::uint64_t high;  // T = high * 2^64 + low
    std::uint64_t low;
    int binaryExponent;  // e
};

namespace detail {

// A natural number below 2^1056, in 32-bit limbs from the least significant.
struct Natural {
    std::array<std::uint32_t, 33> limbs{};
};

constexpr int bitLength(const Natural& n) {
    for (std::size_t i = n.limbs.size(); i-- > 0;) {
        if (n.limbs[i] != 0) {
            int bits = 0;
            while (bits < 32 && (n.limbs[i] >> bits) != 0) {
                ++bits;
            }
            return static_cast<int>(i) * 32 + bits;
        }
    }
    return 0;
}

constexpr void multiplyByFive(Natural& n) {
    std::uint64_t carry = 0;
    for (std::uint32_t& limb : n.limbs) {
        const std::uint64_t product = std::uint64_t{limb} * 5 + carry;
        limb = static_cast<std::uint32_t>(product);
        carry = product >> 32;
    }
}

// n = floor(n / 5). Repeated, floor(floor(a / b) / c) = floor(a / (b c)),
// so dividing 2^k by five n times gives floor(2^k / 5^n) exactly.
constexpr void divideByFive(Natural& n) {
    std::uint64_t remainder = 0;
    for (std::size_t i = n.limbs.size(); i-- > 0;) {
        const std::uint64_t current = (remainder << 32) | n.limbs[i];
        n.limbs[i] = static_cast<std::uint32_t>(current / 5);
        remainder = current % 5;
    }
}

// Limb i of n, 0 beyond it on either side.
constexpr std::uint64_t limbAt(const Natural& n, int i) {
    return i < 0 || i >= static_cast<int>(n.limbs.size()) ? 0 : n.limbs[static_cast<std::size_t>(i)];
}

// Bits [shift, shift + 32) of n, shift possibly negative.
constexpr std::uint64_t chunkAt(const Natural& n, int shift) {
    const int limb = shift >= 0 ? shift / 32 : -((-shift + 31) / 32);
    const int offset = shift - limb * 32;
    const std::uint64_t pair = limbAt(n, limb) | (limbAt(n, limb + 1) << 32);
    return (pair >> offset) & 0xffffffffU;
}

// floor(n / 2^shift) as 128 bits, shift possibly negative (a left shift).
constexpr Power bitsFrom(const Natural& n, int shift) {
    return Power{chunkAt(n, shift + 64) | (chunkAt(n, shift + 96) << 32),
                 chunkAt(n, shift) | (chunkAt(n, shift + 32) << 32), 0};
}

constexpr std::array<Power, kMaxExponent - kMinExponent + 1> makeTable() {
    std::array<Power, kMaxExponent - kMinExponent + 1> table{};
    Natural power;  // 5^q for q = 0, 1, ...
    power.limbs[0] = 1;
    for (int q = 0; q <= kMaxExponent; ++q) {
        const int length = bitLength(power);
        Power entry = bitsFrom(power, length - 128);
        entry.binaryExponent = length - 1;
        table[static_cast<std::size_t>(q - kMinExponent)] = entry;
        multiplyByFive(power);
    }
    // floor(2^1024 / 5^n) for n = 1, 2, ..., and 5^n beside it for its length b:
    // 2^-b < 5^-n < 2^-(b-1), so e = -b and T = ceil(2^(127 + b) / 5^n), which
    // is floor(2^1024 / 5^n / 2^j) + 1 with j = 1024 - 127 - b, since
    // 2^1024 / 5^n is never a whole number.
    constexpr int kScale = 1024;
    Natural reciprocal;
    reciprocal.limbs[kScale / 32] = 1;
    Natural divisor;
    divisor.limbs[0] = 1;
    for (int n = 1; n <= -kMinExponent; ++n) {
        divideByFive(reciprocal);
        multiplyByFive(divisor);
        const int length = bitLength(divisor);
        Power entry = bitsFrom(reciprocal, kScale - 127 - length);
        entry.low += 1;
        entry.high += entry.low == 0 ? 1 : 0;
        entry.binaryExponent = -length;
        table[static_cast<std::size_t>(-n - kMinExponent)] = entry;
    }
    return table;
}

}  // namespace detail

inline constexpr std::array<Power, kMaxExponent - kMinExponent + 1> kPowers = detail::makeTable();

constexpr const Power& powerOfFive(int q) {
    return kPowers[static_cast<std::size_t>(q - kMinExponent)];
}

static_assert(powerOfFive(0).high == std::uint64_t{1} << 63 && powerOfFive(0).low == 0 &&
              powerOfFive(0).binaryExponent == 0);
static_assert(powerOfFive(1).high == std::uint64_t{5} << 61 && powerOfFive(-1).binaryExponent == -3);

}  // namespace brelvan::powers_of_five
