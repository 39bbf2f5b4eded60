// Decimal text to the nearest double: the one entry every real takes to
// its value. The exact fast paths decide most (exact_conversions.hpp:
// Clinger's, then Eisel-Lemire's); the correctly rounded conversion of the
// text decides the rest.
#pragma once

#include <cstddef>

#include "number/decimal.hpp"
#include "number/exact_conversions.hpp"

namespace brelvan {

// text[0, length) is a real as the scanner reads one: [+-]? digits with at
// most one point, then optionally [eE][+-]? digits, with at least one digit
// before the exponent. value becomes the double nearest to it (ties to
// even) however many digits it has; one too small for a double becomes the
// nearest subnormal or a signed zero. One too large for a double gives
// +-DBL_MAX and false.
bool decimalToDouble(const char* text, std::size_t length, double& value);

// The double nearest to decimal, read from text (readDecimal): Clinger's
// path, then Eisel-Lemire, then the correctly rounded conversion of the
// text, which alone takes more than 19 digits. False, with +-DBL_MAX, for
// one too large for a double.
inline bool toDouble(const Decimal& decimal, const char* text, double& value) {
    return (!decimal.manyDigits &&
            exact_conversions::toDouble(decimal.digits, decimal.power, decimal.negative, value)) ||
           decimalToDouble(text, decimal.length, value);
}

}  // namespace brelvan
