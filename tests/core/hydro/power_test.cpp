#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "brelvan.hpp"
#include "support/test_support.hpp"

namespace {

using brelvan_test::expectSameBits;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

HydroData record(double f1, double f2, double f3, double f4, double f5, double e1, double e2, double e3,
                 int tag = 0) {
    return HydroData{f1, f2, f3, f4, f5, e1, e2, e3, tag};
}

TEST(PowerOutput, MultipliesFactorsByCombinedEfficiency) {
    expectSameBits(90.0, calculatePowerOutput(record(2, 3, 4, 5, 6, 50, 50, 50)));
    expectSameBits(10.0, calculatePowerOutput(record(1, 1, 1, 1, 10, 100, 100, 100)));
}

TEST(PowerOutput, DividesTheEfficiencyProductOnce) {
    const double power = calculatePowerOutput(record(2, 3, 4, 5, 6, 90, 95, 98));
    expectSameBits(603.288, power);
    // Dividing after each percentage rounds differently: one ulp lower.
    volatile double hundred = 100.0;  // keeps the compiler from folding this
    const double perStep = 720.0 * (((90 / hundred * 95) / hundred * 98) / hundred);
    expectSameBits(std::nextafter(603.288, 0.0), perStep);
}

TEST(PowerOutput, ZeroInfiniteAndNaNFieldsFollowIeeeRules) {
    expectSameBits(0.0, calculatePowerOutput(record(2, 3, 4, 5, 6, 0, 50, 50)));
    expectSameBits(-0.0, calculatePowerOutput(record(-2, 3, 4, 5, 6, 50, 0, 50)));
    expectSameBits(-0.0, calculatePowerOutput(record(2, 3, 4, 5, 6, 50, 50, -0.0)));
    EXPECT_TRUE(std::isnan(calculatePowerOutput(record(kInf, 3, 4, 5, 6, 50, 50, 0))));
    EXPECT_TRUE(std::isnan(calculatePowerOutput(record(2, 3, 4, 5, 6, kInf, 50, 0))));
    EXPECT_TRUE(std::isnan(calculatePowerOutput(record(2, 3, kNaN, 5, 6, 50, 50, 50))));
    expectSameBits(kInf, calculatePowerOutput(record(kInf, 3, 4, 5, 6, 50, 50, 50)));
    expectSameBits(-kInf, calculatePowerOutput(record(2, 3, 4, 5, -kInf, 50, 50, 50)));
}

TEST(PowerOutput, LargeProductsOverflowToInfinityInOrder) {
    // The physical product overflows before the efficiency could scale it
    // back down: the written order is kept, not a friendlier one.
    const double big = 1e200;
    expectSameBits(kInf, calculatePowerOutput(record(big, big, 1, 1, 1, 1e-3, 1e-3, 1e-3)));
}

TEST(AveragePowerOutput, IsTheMeanInVectorOrder) {
    const std::vector<HydroData> two = {record(2, 3, 4, 5, 6, 50, 50, 50),
                                        record(1, 1, 1, 1, 10, 100, 100, 100)};
    expectSameBits(50.0, calculateAveragePowerOutput(two));

    // Summation order matters in floating point: 1e16 + 1 + 1 loses both
    // ones when added left to right.
    const std::vector<HydroData> ordered = {record(1e16, 1, 1, 1, 1, 100, 100, 100),
                                            record(1, 1, 1, 1, 1, 100, 100, 100),
                                            record(1, 1, 1, 1, 1, 100, 100, 100)};
    expectSameBits(1e16 / 3.0, calculateAveragePowerOutput(ordered));
}

TEST(AveragePowerOutput, AddsEachPowerRoundedAndNeverFusesTheLastProduct) {
    // The second record's power is x * x with x = 1 + 2^-30: its exact value
    // 1 + 2^-29 + 2^-60 rounds to 1 + 2^-29. Added to the running sum -1,
    // that gives 2^-29; a fused multiply-add of the sum and the last product
    // would keep the 2^-60.
    const double x = 1.0 + std::ldexp(1.0, -30);
    const std::vector<HydroData> records = {record(-1, 1, 1, 1, 1, 100, 100, 100),
                                            record(x, 1, 1, 1, 1, 100, 100, 100 * x)};
    expectSameBits(1.0 + std::ldexp(1.0, -29), calculatePowerOutput(records[1]));
    expectSameBits(std::ldexp(1.0, -30), calculateAveragePowerOutput(records));
}

TEST(AveragePowerOutput, SingleRecordMatchesItsPowerExceptNegativeZero) {
    const HydroData single = record(2, 3, 4, 5, 6, 90, 95, 98);
    expectSameBits(calculatePowerOutput(single), calculateAveragePowerOutput({single}));

    const HydroData negativeZero = record(-2, 3, 4, 5, 6, 0, 50, 50);
    expectSameBits(-0.0, calculatePowerOutput(negativeZero));
    expectSameBits(0.0, calculateAveragePowerOutput({negativeZero}));
}

TEST(AveragePowerOutput, EmptyVectorIsNaN) {
    EXPECT_TRUE(std::isnan(calculateAveragePowerOutput({})));
}

TEST(PowerOutput, TagNeverChangesAResult) {
    for (const int tag : {0, 1, -1, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}) {
        const HydroData data = record(2, 3, 4, 5, 6, 90, 95, 98, tag);
        expectSameBits(603.288, calculatePowerOutput(data));
        expectSameBits(603.288, calculateAveragePowerOutput({data}));
    }
}

}  // namespace
