/*
 * Checks what savePowerOutput leaves on disk, returns and reports, once when the save succeeds and
 * twice when it can't. Both failures must return false and put the same line on stderr and in the
 * log.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "brelvan.hpp"
#include "test_support.hpp"

namespace {

using brelvan_test::readFile;
using ResultFile = brelvan_test::ScratchDirectoryTest;

TEST_F(ResultFile, WritesTwoDecimalsAndNothingElse) {
    // The longer old content shows that saving replaces the file and leaves no tail behind.
    brelvan_test::writeFile("out.txt", "a much longer previous content\n");
    EXPECT_TRUE(savePowerOutput("out.txt", 2.675));
    EXPECT_EQ("2.67", readFile("out.txt"));  // 2.675 is stored a little below
    EXPECT_EQ("", readFile("hydro_calculator.log"));
}

TEST_F(ResultFile, NameWithNulOpensNothing) {
    testing::internal::CaptureStderr();
    // The explicit length 8 keeps the bytes after the NUL; a plain literal would end at "out".
    EXPECT_FALSE(savePowerOutput(std::string("out\0.txt", 8), 1.0));
    EXPECT_EQ("Error: Could not open the output file.\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ("Error: Could not open the output file.\n", loggedMessages());
    EXPECT_FALSE(std::filesystem::exists("out"));
}

TEST_F(ResultFile, FailedWriteIsReported) {
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full here";
    }
    testing::internal::CaptureStderr();
    EXPECT_FALSE(savePowerOutput("/dev/full", 50.0));
    EXPECT_EQ("Error: Could not write the output file.\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ("Error: Could not write the output file.\n", loggedMessages());
}

}  // namespace
