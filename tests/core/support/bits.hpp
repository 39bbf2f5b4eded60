// The bit pattern of a double, for comparisons that tell -0.0 from +0.0
// and one NaN from another.
#pragma once

#include <cstdint>
#include <cstring>

namespace brelvan_test {

inline std::uint64_t bitsOf(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

}  // namespace brelvan_test
