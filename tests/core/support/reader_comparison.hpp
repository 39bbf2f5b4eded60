// Compares the scanner with the stream-extraction oracle on one text.
#pragma once

#include <cstddef>
#include <string>

#include "brelvan.hpp"
#include "support/bits.hpp"
#include "support/stream_oracle.hpp"

namespace brelvan_test {

inline bool sameRecord(const HydroData& a, const HydroData& b) {
    return bitsOf(a.factor1) == bitsOf(b.factor1) && bitsOf(a.factor2) == bitsOf(b.factor2) &&
           bitsOf(a.factor3) == bitsOf(b.factor3) && bitsOf(a.factor4) == bitsOf(b.factor4) &&
           bitsOf(a.factor5) == bitsOf(b.factor5) &&
           bitsOf(a.efficiencyPercent1) == bitsOf(b.efficiencyPercent1) &&
           bitsOf(a.efficiencyPercent2) == bitsOf(b.efficiencyPercent2) &&
           bitsOf(a.efficiencyPercent3) == bitsOf(b.efficiencyPercent3) && a.tag == b.tag;
}

// "" when the scanner read text as the oracle does, else what differs.
inline std::string difference(const std::string& text, ScannerSizes sizes) {
    const AllRecords expected = oracleReadAll(text);
    const AllRecords actual = scannerReadAll(text, sizes);
    if (expected.readToEnd != actual.readToEnd) {
        return "where reading stopped";
    }
    // Must come before the loop, which uses one index for both vectors.
    if (expected.records.size() != actual.records.size()) {
        return "record count " + std::to_string(actual.records.size()) + " instead of " +
               std::to_string(expected.records.size());
    }
    for (std::size_t i = 0; i < expected.records.size(); ++i) {
        if (!sameRecord(expected.records[i], actual.records[i])) {
            return "record " + std::to_string(i);
        }
    }
    // Distinct values show which fields a partial read left alone: for "1 x" the oracle gives 1,
    // then 0 for the failed field, and keeps -3.5 onward.
    const HydroData initial{-1.5, -2.5, -3.5, -4.5, -5.5, -6.5, -7.5, -8.5, -9};
    const FirstRecord first = oracleReadFirst(text, initial);
    const FirstRecord scanned = scannerReadFirst(text, initial, sizes);
    // The data is compared even when neither read was complete, so leftovers must match too.
    if (first.empty != scanned.empty || first.complete != scanned.complete ||
        !sameRecord(first.data, scanned.data)) {
        return "the single-record read";
    }
    return "";
}

}  // namespace brelvan_test
