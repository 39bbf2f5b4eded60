// Records as CSV rows: an optional time, the tag, the eight fields and the
// power, every real in its shortest form that reads back to the same bits
// (std::to_chars), so that pandas, polars or Python's float() give back
// exactly what was read.
#pragma once

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>

#include "brelvan.hpp"
#include "hydro/power_formula.hpp"

namespace brelvan {

inline void appendInt(std::string& out, std::int64_t value) {
    char text[24];
    const std::to_chars_result written = std::to_chars(text, text + sizeof text, value);
    out.append(text, written.ptr);
}

// libc++ offers floating-point to_chars only from macOS 13.3, later than
// the wheels' deployment target: there, 17 significant digits, which also
// read back to the same bits, though not always in the fewest digits.
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L && !defined(__APPLE__)
inline char* writeReal(char* text, std::size_t size, double value) {
    return std::to_chars(text, text + size, value).ptr;
}
#else
inline char* writeReal(char* text, std::size_t size, double value) {
    return text + std::snprintf(text, size, "%.17g", value);
}
#endif

// Most values of a data file were read from short decimals (999.7, 9.81):
// the fewest decimals d for which m / 10^d gives the value back, m the
// value scaled by 10^d and rounded. Both m (below 2^53) and 10^d are exact
// doubles, so m / 10^d is the decimal m * 10^-d correctly rounded, which is
// what any correct reader makes of the text: the text reads back to the
// value. Four times faster than the general shortest form, which the rest
// (and values outside this range) get.
inline bool appendShortDecimal(std::string& out, double value) {
    static constexpr double kScales[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6};
    static constexpr std::int64_t kIntScales[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
    if (!(std::fabs(value) < 1e9) || value == 0.0) {
        return false;  // NaN, infinities, large values and signed zeros go the general way
    }
    for (std::size_t d = 0; d < std::size(kScales); ++d) {
        const double scaled = std::nearbyint(value * kScales[d]);
        if (scaled / kScales[d] != value) {
            continue;
        }
        const auto magnitude = static_cast<std::int64_t>(std::fabs(scaled));
        if (value < 0) {
            out += '-';
        }
        appendInt(out, magnitude / kIntScales[d]);
        out += '.';
        if (d == 0) {
            out += '0';
            return true;
        }
        char fraction[8];
        std::int64_t rest = magnitude % kIntScales[d];
        for (std::size_t k = d; k-- > 0;) {
            fraction[k] = static_cast<char>('0' + rest % 10);
            rest /= 10;
        }
        out.append(fraction, d);
        return true;
    }
    return false;
}

// A whole number gets ".0", as Python writes it, so that readers take the
// column for reals, not integers.
inline void appendReal(std::string& out, double value) {
    if (appendShortDecimal(out, value)) {
        return;
    }
    char text[40];
    char* end = writeReal(text, sizeof text - 2, value);
    bool whole = true;
    for (const char* p = text; p != end && whole; ++p) {
        whole = (*p >= '0' && *p <= '9') || *p == '-';
    }
    if (whole) {
        *end++ = '.';
        *end++ = '0';
    }
    out.append(text, end);
}

// The day of a count of days since 1970-01-01 in the proleptic Gregorian
// calendar: eras of 400 years (146,097 days) starting on 1 March, so that
// a leap day is the last day of its year.
struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

inline CivilDate civilFromDays(std::int64_t days) {
    days += 719468;  // days from 0000-03-01 to 1970-01-01
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;  // 0 is March
    const unsigned day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    const unsigned month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    return {static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Seconds since 1970-01-01T00:00:00 as ISO 8601: 2026-01-01T00:15:00.
inline void appendTime(std::string& out, std::int64_t seconds) {
    const std::int64_t days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
    const auto secondOfDay = static_cast<unsigned>(seconds - days * 86400);
    const CivilDate date = civilFromDays(days);
    char text[48];
    const int length =
        std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02u", static_cast<long long>(date.year),
                      date.month, date.day, secondOfDay / 3600, secondOfDay / 60 % 60, secondOfDay % 60);
    out.append(text, static_cast<std::size_t>(length));
}

// One row per record: [time,]tag,factor1,...,efficiencyPercent3,power.
// seconds, when not null, holds each record's time, written with zone
// after it (an offset from UTC, "+01:00", or nothing).
inline std::string csvRows(const HydroData* records, std::size_t count, const std::int64_t* seconds,
                           const std::string& zone = "") {
    std::string out;
    out.reserve(count * 180);
    for (std::size_t i = 0; i < count; ++i) {
        const HydroData& r = records[i];
        if (seconds != nullptr) {
            appendTime(out, seconds[i]);
            out += zone;
            out += ',';
        }
        appendInt(out, r.tag);
        for (const double value :
             {r.factor1, r.factor2, r.factor3, r.factor4, r.factor5, r.efficiencyPercent1,
              r.efficiencyPercent2, r.efficiencyPercent3, brelvan::recordPower(r)}) {
            out += ',';
            appendReal(out, value);
        }
        out += '\n';
    }
    return out;
}

}  // namespace brelvan
