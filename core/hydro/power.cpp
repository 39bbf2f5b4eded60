/*
 * Computes single and average power through the same recordPower arithmetic, adding in vector
 * order because floating-point sums depend on it.
 */
#include "brelvan.hpp"
#include "hydro/power_formula.hpp"
#include "hydro/power_sum.hpp"

double calculatePowerOutput(const HydroData& data) {
    return brelvan::recordPower(data);
}

double calculateAveragePowerOutput(const std::vector<HydroData>& dataSets) {
    brelvan::PowerSum total;
    for (const HydroData& data : dataSets) {
        brelvan::addPower(total, data);
    }
    return brelvan::averagePower(total);
}
