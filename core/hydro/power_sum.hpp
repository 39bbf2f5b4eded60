// A running total of power outputs. The average of a vector and the
// workflow's streaming average both go through it, so they agree to the bit.
#pragma once

#include <cstddef>

#include "brelvan.hpp"
#include "hydro/power_formula.hpp"

namespace brelvan {

struct PowerSum {
    double sum = 0.0;  // positive zero, so that a lone -0.0 averages to +0.0
    std::size_t count = 0;
};

inline void addPower(PowerSum& total, double power) {
    total.sum += power;
    ++total.count;
}

inline void addPower(PowerSum& total, const HydroData& data) {
    addPower(total, recordPower(data));
}

// 0/0 = NaN when nothing was added.
inline double averagePower(const PowerSum& total) {
    return total.sum / static_cast<double>(total.count);
}

}  // namespace brelvan
