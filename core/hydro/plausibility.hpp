// Whether records hold the values of a plant: every factor above zero,
// every efficiency in (0, 100], and tags that increase. What is not is
// counted by kind, with the first few records of each, for brelvan check.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "brelvan.hpp"

namespace brelvan {

// The kinds of implausible value, in the order flagRecords counts
// them: a factor not above zero (five), an efficiency outside (0, 100]
// (three), a tag that repeats, a tag that goes backwards. NaN is neither
// above zero nor in range.
inline constexpr std::size_t kFlagKinds = 10;

struct Flagged {
    std::array<std::uint64_t, kFlagKinds> count{};
    std::array<std::vector<std::uint64_t>, kFlagKinds> first;  // the first few records of each kind
};

inline void flag(Flagged& flagged, std::size_t kind, std::uint64_t record, std::size_t kept) {
    ++flagged.count[kind];
    if (flagged.first[kind].size() < kept) {
        flagged.first[kind].push_back(record);
    }
}

inline Flagged flagRecords(const HydroData* records, std::size_t count,
                           std::optional<std::int64_t> previousTag, std::size_t kept) {
    Flagged flagged;
    for (std::size_t i = 0; i < count; ++i) {
        const HydroData& d = records[i];
        const double factors[5] = {d.factor1, d.factor2, d.factor3, d.factor4, d.factor5};
        const double percents[3] = {d.efficiencyPercent1, d.efficiencyPercent2, d.efficiencyPercent3};
        for (std::size_t k = 0; k < 5; ++k) {
            if (!(factors[k] > 0.0)) {
                flag(flagged, k, i, kept);
            }
        }
        for (std::size_t k = 0; k < 3; ++k) {
            if (!(percents[k] > 0.0 && percents[k] <= 100.0)) {
                flag(flagged, 5 + k, i, kept);
            }
        }
        const std::optional<std::int64_t> before =
            i > 0 ? std::optional<std::int64_t>(records[i - 1].tag) : previousTag;
        if (before && d.tag == *before) {
            flag(flagged, 8, i, kept);
        } else if (before && d.tag < *before) {
            flag(flagged, 9, i, kept);
        }
    }
    return flagged;
}

}  // namespace brelvan
