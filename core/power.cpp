#include "brelvan.hpp"
#include "power_sum.hpp"

// The grouping below is part of the result: the products run left to right
// and the three percentages are divided by 100^3 once, on their product.
// The core is compiled with -ffp-contract=off so that no step is fused.
double calculatePowerOutput(const HydroData& data) {
    const double physical = data.factor1 * data.factor2 * data.factor3 * data.factor4 * data.factor5;
    const double efficiency =
        data.efficiencyPercent1 * data.efficiencyPercent2 * data.efficiencyPercent3 / 1000000.0;
    return physical * efficiency;
}

double calculateAveragePowerOutput(const std::vector<HydroData>& dataSets) {
    brelvan::PowerSum total;
    for (const HydroData& data : dataSets) {
        brelvan::addPower(total, data);
    }
    return brelvan::averagePower(total);
}
