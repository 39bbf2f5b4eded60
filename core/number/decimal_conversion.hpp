// Decimal text to the nearest double: the conversion the scanner hands
// every real to that it cannot convert exactly with one IEEE operation.
#pragma once

#include <cstddef>

namespace brelvan {

// text[0, length) is a real as the scanner reads one: [+-]? digits with at
// most one point, then optionally [eE][+-]? digits, with at least one digit
// before the exponent. value becomes the double nearest to it (ties to
// even) however many digits it has; one too small for a double becomes the
// nearest subnormal or a signed zero. One too large for a double gives
// +-DBL_MAX and false.
bool decimalToDouble(const char* text, std::size_t length, double& value);

}  // namespace brelvan
