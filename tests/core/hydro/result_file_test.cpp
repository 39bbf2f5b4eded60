/*
 * Checks what saving a result and logging a message leave on disk, on standard error and in the
 * log. Failures are provoked with a bad name and a full device, and a failed save must return
 * false and report the same line in both places.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "brelvan.hpp"
#include "support/test_support.hpp"

namespace {

using brelvan_test::readFile;
using ResultFile = brelvan_test::ScratchDirectoryTest;

TEST_F(ResultFile, WritesTwoDecimalsAndNothingElse) {
    // Longer than the result, so a save that did not truncate would leave a tail.
    brelvan_test::writeFile("out.txt", "a much longer previous content\n");
    EXPECT_TRUE(savePowerOutput("out.txt", 2.675));
    EXPECT_EQ("2.67", readFile("out.txt"));  // 2.675 is stored a little below
    EXPECT_EQ("", readFile("hydro_calculator.log"));
}

TEST_F(ResultFile, NameWithNulOpensNothing) {
    testing::internal::CaptureStderr();
    // The explicit length 8 keeps the NUL and ".txt"; cut at the NUL, the name would create "out".
    EXPECT_FALSE(savePowerOutput(std::string("out\0.txt", 8), 1.0));
    EXPECT_EQ("Error: Could not open the output file.\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ("Error: Could not open the output file.\n", loggedMessages());
    EXPECT_FALSE(std::filesystem::exists("out"));
}

TEST_F(ResultFile, FailedWriteIsReported) {
    if (!brelvan_test::makeFullDevice("full")) {
        GTEST_SKIP() << "no full device can be made here";
    }
    testing::internal::CaptureStderr();
    EXPECT_FALSE(savePowerOutput("full", 50.0));
    EXPECT_EQ("Error: Could not write the output file.\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ("Error: Could not write the output file.\n", loggedMessages());
}

TEST_F(ResultFile, LogEntryThatCannotBeWrittenIsSaid) {
    if (!brelvan_test::makeFullDevice("hydro_calculator.log")) {
        GTEST_SKIP() << "no full device can be made here";
    }
    testing::internal::CaptureStderr();
    // The log itself is full here, so standard error alone can tell.
    logMessage("Calculated average power output: 50.000000 watts.");
    EXPECT_EQ("Unable to open log file.\n", testing::internal::GetCapturedStderr());
}

}  // namespace
