// The power of one record, inline so that loops over many records can
// pipeline it. calculatePowerOutput is this function; everything else that
// needs a record's power calls one of the two.
#pragma once

#include "brelvan.hpp"

namespace brelvan {

// The grouping below is part of the result: the products run left to right
// and the three percentages are divided by 100^3 once, on their product.
// Every target that includes this is compiled with floating-point
// contraction off, so that no step is fused.
inline double recordPower(const HydroData& data) {
    const double physical = data.factor1 * data.factor2 * data.factor3 * data.factor4 * data.factor5;
    const double efficiency =
        data.efficiencyPercent1 * data.efficiencyPercent2 * data.efficiencyPercent3 / 1000000.0;
    return physical * efficiency;
}

}  // namespace brelvan
