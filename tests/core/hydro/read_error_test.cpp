// A read error of the input is a failure, never an early end of the file.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <ios>
#include <istream>
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "brelvan.hpp"
#include "records/record_reader.hpp"
#include "support/test_support.hpp"

namespace {

// Serves text to reads of at most blockSize bytes, and fails (as a file
// stream does when the system's read fails) on read number failingRead.
class FailingSource : public std::streambuf {
public:
    FailingSource(std::string text, int failingRead) : text_(std::move(text)), failingRead_(failingRead) {}

protected:
    // The istream catches what is thrown here and sets badbit, so by default its caller sees a
    // failed stream and no exception. Counting before comparing makes failingRead 1 fail before
    // any byte is served. Only that one read throws: a reader that tried again would get the rest
    // of the text and too many records.
    std::streamsize xsgetn(char* out, std::streamsize count) override {
        if (++reads_ == failingRead_) {
            throw std::ios_base::failure("simulated read error");
        }
        // Zero once the text is used up, which a stream takes as the end of the file.
        const std::streamsize n =
            std::min<std::streamsize>(count, static_cast<std::streamsize>(text_.size() - at_));
        text_.copy(out, static_cast<std::size_t>(n), at_);
        at_ += static_cast<std::size_t>(n);
        return n;
    }

    // No get area is ever set, so reading character by character lands here and fails; only block
    // reads get the text.
    int_type underflow() override {
        throw std::ios_base::failure("simulated read error");
    }

private:
    std::string text_;
    std::size_t at_ = 0;
    int failingRead_;
    int reads_ = 0;
};

struct ReadErrorCase {
    const char* what;
    std::string text;
    std::size_t blockSize;
    std::size_t tokenLimit;
    int failingRead;
    std::size_t records;  // the complete records read before the error
};

// Must stay above the table, which is built from it during the same run-time initialisation.
const std::string kLine = "1 2 3 4 5 6 7 8 9\n";  // 18 bytes

// A block of 36 bytes holds two 18-byte lines, so failing read 2 leaves two records; one of 27
// stops after the second line's 5 and leaves one. With blocks of 32, three reads bring at most 96
// bytes, which ends among the 200 zeros.
const ReadErrorCase kReadErrorCases[] = {
    {"first read", kLine + kLine, 64, 64, 1, 0},
    {"at a record boundary", kLine + kLine + kLine, 36, 64, 2, 2},
    {"inside a record", kLine + kLine + kLine, 27, 64, 2, 1},
    {"inside the last tag", kLine + "1 2 3 4 5 6 7 8 12345\n", 21, 64, 2, 1},
    {"inside a token longer than a block", kLine + "1" + std::string(200, '0') + kLine.substr(1), 32, 16, 4,
     1},
    {"inside a tag longer than a block", kLine + "1 2 3 4 5 6 7 8 " + std::string(200, '0') + "7\n", 32, 16,
     4, 1},
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the struct's
// raw bytes.
void PrintTo(const ReadErrorCase& c, std::ostream* out) {
    *out << c.what;
}

class ReadErrors : public ::testing::TestWithParam<ReadErrorCase> {};

TEST_P(ReadErrors, StopReadingAndAreToldFromTheEnd) {
    const ReadErrorCase& c = GetParam();
    FailingSource source(c.text, c.failingRead);
    std::istream in(&source);
    brelvan::TextScanner scanner = brelvan::makeScanner(in, c.blockSize, c.tokenLimit);
    brelvan::ReadProgress progress;
    std::vector<HydroData> records;
    brelvan::readRecords(scanner, progress, SIZE_MAX,
                         [&records](const HydroData& r) { records.push_back(r); });
    EXPECT_EQ(brelvan::RecordsEnd::readError, progress.end);
    EXPECT_EQ(c.records, records.size());
    for (const HydroData& record : records) {
        EXPECT_EQ(9, record.tag);  // no record holds a token cut short by the error
    }
}

// GoogleTest allows only letters, digits and underscores here, and names must be unique: "first
// read" becomes "first_read".
std::string caseName(const ::testing::TestParamInfo<ReadErrorCase>& info) {
    std::string name;
    for (const char ch : std::string(info.param.what)) {
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cuts, ReadErrors, ::testing::ValuesIn(kReadErrorCases), caseName);

TEST(ReadErrors, LeaveAFieldCutShortUntouched) {
    // The text is exactly 18 bytes, so the first read delivers it whole, yet "12" touches the
    // block's end and could go on. Only the next read could settle that, and it fails, so the tag
    // keeps its -1 while the eight fields before it are stored.
    FailingSource source("1 2 3 4 5 6 7 8 12", 2);
    std::istream in(&source);
    brelvan::TextScanner scanner = brelvan::makeScanner(in, 18, 64);
    HydroData data{-1, -1, -1, -1, -1, -1, -1, -1, -1};
    EXPECT_FALSE(brelvan::readRecord(scanner, data));
    EXPECT_TRUE(scanner.readFailed);
    EXPECT_EQ(8.0, data.efficiencyPercent3);
    EXPECT_EQ(-1, data.tag);
}

// Through the real file code: on Linux, reading /proc/self/mem from its
// start fails with EIO, since the first page of the address space is never
// mapped.
class ProcMemInput : public brelvan_test::ScratchDirectoryTest {
protected:
    void SetUp() override {
        // Comes before the skip because GoogleTest still calls TearDown for a skipped test.
        ScratchDirectoryTest::SetUp();
#ifndef __linux__
        GTEST_SKIP() << "needs Linux's /proc/self/mem";
#endif
    }
};

const std::string kCannotRead = "Error: Could not read the input file.\n";

TEST_F(ProcMemInput, LoadersReportTheErrorOnceAndFail) {
    std::vector<HydroData> records = {HydroData{1, 1, 1, 1, 1, 1, 1, 1, 1}};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(loadMultipleHydroData("/proc/self/mem", records));
    EXPECT_EQ(kCannotRead, testing::internal::GetCapturedStderr());
    EXPECT_EQ(1u, records.size());

    HydroData data{-1, -1, -1, -1, -1, -1, -1, -1, -1};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(loadHydroData("/proc/self/mem", data));
    EXPECT_EQ(kCannotRead, testing::internal::GetCapturedStderr());
    EXPECT_EQ(-1, data.tag);
    // Standard error is captured afresh for each call, but the log gathers both messages.
    EXPECT_EQ(kCannotRead + kCannotRead, loggedMessages());
}

TEST_F(ProcMemInput, WorkflowFailsAndKeepsThePreviousResult) {
    // The workflow takes no path, so the link puts the unreadable file under its fixed input name.
    // The old result survives only if the output is left alone until the input has been read.
    std::filesystem::create_symlink("/proc/self/mem", "hydro_input.txt");
    brelvan_test::writeFile("hydro_output.txt", "12.34");
    testing::internal::CaptureStderr();
    EXPECT_EQ(1, main_func());
    EXPECT_EQ(kCannotRead, testing::internal::GetCapturedStderr());
    EXPECT_EQ(kCannotRead, loggedMessages());
    EXPECT_EQ("12.34", brelvan_test::readFile("hydro_output.txt"));
}

}  // namespace
