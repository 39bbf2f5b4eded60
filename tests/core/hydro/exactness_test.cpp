// The formula's written order and the in-order average, held to the bit on
// records whose every field is a full-precision non-integer, where any other
// grouping or summation order gives other bits. Each comparison first checks
// that its records do tell the orders apart, so that it cannot pass on data
// where every order agrees.
#include <cstddef>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "brelvan.hpp"
#include "support/bits.hpp"
#include "support/test_support.hpp"

namespace {

using brelvan_test::bitsOf;

// The formula one rounding step at a time, in its written order.
double writtenOrderPower(const HydroData& d) {
    double physical = d.factor1 * d.factor2;
    physical = physical * d.factor3;
    physical = physical * d.factor4;
    physical = physical * d.factor5;
    double efficiency = d.efficiencyPercent1 * d.efficiencyPercent2;
    efficiency = efficiency * d.efficiencyPercent3;
    efficiency = efficiency / 1000000.0;
    return physical * efficiency;
}

// Groupings a change to the formula could plausibly make.
const std::vector<std::pair<const char*, std::function<double(const HydroData&)>>> kOtherGroupings = {
    {"factors regrouped",
     [](const HydroData& d) {
         const double physical = d.factor1 * d.factor2 * (d.factor3 * d.factor4) * d.factor5;
         return physical * (d.efficiencyPercent1 * d.efficiencyPercent2 * d.efficiencyPercent3 / 1000000.0);
     }},
    {"efficiencies applied last",
     [](const HydroData& d) {
         const double physical = d.factor1 * d.factor2 * d.factor3 * d.factor4 * d.factor5;
         return physical * (d.efficiencyPercent1 * d.efficiencyPercent2 * d.efficiencyPercent3) / 1000000.0;
     }},
    {"each percentage divided by 100",
     [](const HydroData& d) {
         const double physical = d.factor1 * d.factor2 * d.factor3 * d.factor4 * d.factor5;
         return physical *
                (d.efficiencyPercent1 / 100.0 * d.efficiencyPercent2 / 100.0 * d.efficiencyPercent3 / 100.0);
     }},
    {"one product left to right",
     [](const HydroData& d) {
         return d.factor1 * d.factor2 * d.factor3 * d.factor4 * d.factor5 * d.efficiencyPercent1 *
                d.efficiencyPercent2 * d.efficiencyPercent3 / 1000000.0;
     }},
};

// Plant-like records with every field drawn at full precision; scale
// multiplies the flow, so that averages can be made large enough for six
// decimals to show their last bit.
std::vector<HydroData> fullPrecisionRecords(std::size_t count, double scale = 1.0) {
    std::mt19937_64 random(20261215);
    std::uniform_real_distribution<double> density(995.0, 1001.0), gravity(9.78, 9.83), flow(0.5, 40.0),
        head(3.0, 120.0), availability(0.2, 1.0), efficiency(60.0, 99.9);
    std::vector<HydroData> records;
    for (std::size_t i = 0; i < count; ++i) {
        records.push_back(HydroData{density(random), gravity(random), flow(random) * scale, head(random),
                                    availability(random), efficiency(random), efficiency(random),
                                    efficiency(random), static_cast<int>(i)});
    }
    return records;
}

double leftToRightAverage(const std::vector<HydroData>& records) {
    double sum = 0.0;
    for (const HydroData& record : records) {
        sum = sum + writtenOrderPower(record);
    }
    return sum / static_cast<double>(records.size());
}

// numpy's and many libraries' way: halves summed apart, then added.
double pairwiseSum(const std::vector<double>& values, std::size_t begin, std::size_t end) {
    if (end - begin <= 8) {
        double sum = 0.0;
        for (std::size_t i = begin; i < end; ++i) {
            sum += values[i];
        }
        return sum;
    }
    const std::size_t middle = begin + (end - begin) / 2;
    return pairwiseSum(values, begin, middle) + pairwiseSum(values, middle, end);
}

// Averages in orders other than the file's, which the records must tell apart.
std::vector<double> otherOrderAverages(const std::vector<HydroData>& records) {
    std::vector<double> powers;
    for (const HydroData& record : records) {
        powers.push_back(writtenOrderPower(record));
    }
    double reversed = 0.0;
    for (auto power = powers.rbegin(); power != powers.rend(); ++power) {
        reversed += *power;
    }
    const double count = static_cast<double>(powers.size());
    return {pairwiseSum(powers, 0, powers.size()) / count, reversed / count};
}

TEST(Exactness, EachRecordsPowerFollowsTheWrittenOrder) {
    const std::vector<HydroData> records = fullPrecisionRecords(200);
    for (const auto& [name, other] : kOtherGroupings) {
        std::size_t differing = 0;
        for (const HydroData& record : records) {
            differing += bitsOf(other(record)) != bitsOf(writtenOrderPower(record)) ? 1 : 0;
        }
        ASSERT_GT(differing, 10U) << "the records do not tell the written order from: " << name;
    }
    for (const HydroData& record : records) {
        ASSERT_EQ(bitsOf(writtenOrderPower(record)), bitsOf(calculatePowerOutput(record)))
            << "record with tag " << record.tag;
    }
}

TEST(Exactness, TheAverageSumsInVectorOrderFromPositiveZero) {
    const std::vector<HydroData> records = fullPrecisionRecords(3000);
    const double expected = leftToRightAverage(records);
    for (const double other : otherOrderAverages(records)) {
        ASSERT_NE(bitsOf(expected), bitsOf(other)) << "the records do not tell the summation orders apart";
    }
    EXPECT_EQ(bitsOf(expected), bitsOf(calculateAveragePowerOutput(records)));
}

std::string sixDecimals(double value) {
    char text[512];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

using WorkflowExactness = brelvan_test::ScratchDirectoryTest;

// Averages of about 1e11 W have an ulp of about 2e-5, so the log's six
// decimals show every bit of the value the job computed.
TEST_F(WorkflowExactness, LogsTheInOrderAverageOfTheFileToItsLastBit) {
    const std::vector<HydroData> records = fullPrecisionRecords(3000, 5000.0);
    std::string text;
    for (const HydroData& r : records) {
        char line[512];
        std::snprintf(line, sizeof line, "%.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %d\n", r.factor1,
                      r.factor2, r.factor3, r.factor4, r.factor5, r.efficiencyPercent1, r.efficiencyPercent2,
                      r.efficiencyPercent3, r.tag);
        text += line;
    }
    brelvan_test::writeFile("hydro_input.txt", text);
    const double expected = leftToRightAverage(records);
    ASSERT_GT(expected, 1e10);
    for (const double other : otherOrderAverages(records)) {
        ASSERT_NE(sixDecimals(expected), sixDecimals(other)) << "six decimals do not show the last bit";
    }

    ASSERT_EQ(0, main_func());
    EXPECT_EQ("Calculated average power output: " + sixDecimals(expected) + " watts.\n", loggedMessages());
    EXPECT_EQ(brelvan_test::readFile("hydro_output.txt"), [&] {
        char two[512];
        std::snprintf(two, sizeof two, "%.2f", expected);
        return std::string(two);
    }());
}

}  // namespace
