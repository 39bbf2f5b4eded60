// The one place where the core depends on its platform: which correctly
// rounded decimal conversion the standard library or the C library offers.
#include "number/decimal_conversion.hpp"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

// std::from_chars for double, where the standard library really has it:
// libstdc++ and Microsoft's library say so with __cpp_lib_to_chars; libc++
// has it from LLVM 20, and on Apple platforms only for deployment targets
// whose system library has it, which its availability macro tells.
#if defined(_LIBCPP_VERSION)
#if _LIBCPP_VERSION >= 200000 && (!defined(_LIBCPP_AVAILABILITY_HAS_FROM_CHARS_FLOATING_POINT) || \
                                  _LIBCPP_AVAILABILITY_HAS_FROM_CHARS_FLOATING_POINT)
#define BRELVAN_FROM_CHARS_DOUBLE 1
#endif
#elif defined(__cpp_lib_to_chars)
#define BRELVAN_FROM_CHARS_DOUBLE 1
#endif

// Otherwise, and for results out of range, the C library's strtod, which
// rounds correctly, in the C locale (the global one may use a decimal
// comma).
#include <locale.h>
#include <stdlib.h>
#if defined(__APPLE__)
#include <xlocale.h>
#endif

namespace brelvan {
namespace {

double strtodInCLocale(const std::string& text) {
#if defined(_WIN32)
    static const _locale_t cLocale = _create_locale(LC_ALL, "C");
    return _strtod_l(text.c_str(), nullptr, cLocale);
#else
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(text.c_str(), nullptr, cLocale);
#endif
}

// strtod tells overflow (an infinity) from underflow (a correctly rounded
// tiny value or zero).
bool convertWithCLibrary(const char* text, std::size_t length, double& value) {
    const double converted = strtodInCLocale(std::string(text, length));
    if (std::isinf(converted)) {
        value = converted > 0 ? DBL_MAX : -DBL_MAX;
        return false;
    }
    value = converted;
    return true;
}

}  // namespace

bool decimalToDouble(const char* text, std::size_t length, double& value) {
#if defined(BRELVAN_FROM_CHARS_DOUBLE)
    const char* first = text[0] == '+' ? text + 1 : text;  // from_chars takes no '+'
    const char* last = text + length;
    double parsed = 0.0;
    const std::from_chars_result result = std::from_chars(first, last, parsed);
    if (result.ec == std::errc() && result.ptr == last) {
        value = parsed;
        return true;
    }
    // Out of range: from_chars leaves telling overflow from underflow to us.
#endif
    return convertWithCLibrary(text, length, value);
}

}  // namespace brelvan
