/*
 * Checks how record files are read, from single number forms to file names that cannot be opened.
 * One table of tokens drives three tests: the token is read alone into a sentinel record, after a
 * run of short records, and by several threads. A second table holds whole files and counts the
 * records that come out of them. The remaining tests cover order, appending, failed opens and
 * UTF-8 names. Tests that load by name first write their file in a scratch directory, and those
 * that compare messages capture stderr around the load and then look at the log.
 */
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "brelvan.hpp"
#include "records/record_reader.hpp"
#include "support/session_comparison.hpp"
#include "support/test_support.hpp"

namespace {

using brelvan::Layout;
using brelvan_test::expectSameBits;
using brelvan_test::writeFile;

constexpr double kS = -7777.0;  // sentinel: a field that no extraction touched
constexpr int kTagS = -7777;
// Compared with the whole of stderr and of the log, line feed included, so a message that is
// repeated or joined by another fails the test.
const std::string kCannotOpen = "Error: Could not open the input file.\n";
const std::string kIgnored = "Warning: Ignored incomplete or malformed data in the input file.\n";

// The defaults let a case list fields only up to the one where reading stopped. rec(12, 0) is a
// first field of 12, a second that failed and was zeroed, and seven that still hold the sentinel;
// rec(kS) is a record nothing was read into.
HydroData rec(double f1, double f2 = kS, double f3 = kS, double f4 = kS, double f5 = kS, double e1 = kS,
              double e2 = kS, double e3 = kS, int tag = kTagS) {
    return HydroData{f1, f2, f3, f4, f5, e1, e2, e3, tag};
}

// The reals go through expectSameBits because EXPECT_EQ takes 0.0 and -0.0 for equal, and the
// table has cases for negative zero.
void expectSameRecord(const HydroData& expected, const HydroData& actual) {
    expectSameBits(expected.factor1, actual.factor1);
    expectSameBits(expected.factor2, actual.factor2);
    expectSameBits(expected.factor3, actual.factor3);
    expectSameBits(expected.factor4, actual.factor4);
    expectSameBits(expected.factor5, actual.factor5);
    expectSameBits(expected.efficiencyPercent1, actual.efficiencyPercent1);
    expectSameBits(expected.efficiencyPercent2, actual.efficiencyPercent2);
    expectSameBits(expected.efficiencyPercent3, actual.efficiencyPercent3);
    EXPECT_EQ(expected.tag, actual.tag);
}

// Test names from the cases' descriptions.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    // GoogleTest wants names of letters, digits and underscores, unique within a suite. "2^53"
    // becomes 2_53, so two descriptions that differ only in punctuation would collide.
    std::string name;
    for (const char ch : std::string(info.param.what)) {
        // The cast is needed because isalnum is undefined for a negative char.
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    }
    return name;
}

// One file read by loadHydroData into a sentinel record: what every field
// holds afterwards, and whether ignored content is reported.
struct ReadCase {
    const char* what;
    // A std::string rather than a char pointer, since one case holds a NUL byte.
    std::string content;
    HydroData expected;
    // LoadMultipleReadsItAfterShortRecords also takes this to mean that the case yields no
    // complete record.
    bool warns;
};

// Starts with a space, which ends the token put before it. The strings and kAfter have to stay
// above kReadCases: globals of a file are initialized in order of definition, and the table is
// built from them.
const std::string kRest = " 2 3 4 5 6 7 8 9\n";  // the eight fields after factor1
const std::string kHead = "1 2 3 4 5 6 7 8 ";    // the eight fields before tag
// The 0 is a placeholder that withFactor1 replaces; the other fields match kRest.
const HydroData kAfter = rec(0, 2, 3, 4, 5, 6, 7, 8, 9);

HydroData withFactor1(double value) {
    HydroData data = kAfter;
    data.factor1 = value;
    return data;
}

// The first eight fields match kHead. A tag that fails is still given here with the value it is
// left with: 0 for a letter, INT_MAX or INT_MIN when out of range.
HydroData withTag(int tag) {
    return rec(1, 2, 3, 4, 5, 6, 7, 8, tag);
}

// The expected record shows where reading stopped. In "12abc" the first field takes 12, the second
// meets the letter, fails and becomes 0, and the rest keep the sentinel. Where the text runs out,
// as in "1 2 3", the fourth field is not zeroed, because extraction gives up before it converts
// anything. "1e5.5 2 3 4 5 6 7 8 9" gives 1e5 and then 0.5, so the tag is 8 and the 9 is left over
// without a warning. For the rounding cases, 9007199254740993 is 2^53 + 1, halfway between two
// doubles: it goes to the even one, ending in 992, and any excess takes it to 994.
const ReadCase kReadCases[] = {
    // Reals: accepted forms.
    {"plain", "1.5" + kRest, withFactor1(1.5), false},
    {"plus sign", "+1.5" + kRest, withFactor1(1.5), false},
    {"minus sign", "-1.5" + kRest, withFactor1(-1.5), false},
    {"trailing point", "1." + kRest, withFactor1(1.0), false},
    {"leading point", ".5" + kRest, withFactor1(0.5), false},
    {"leading zeros", "00012.50" + kRest, withFactor1(12.5), false},
    {"exponent", "1e3" + kRest, withFactor1(1000), false},
    {"signed upper exponent", "1E+3" + kRest, withFactor1(1000), false},
    {"negative exponent", "25e-1" + kRest, withFactor1(2.5), false},
    {"negative zero", "-0" + kRest, withFactor1(-0.0), false},
    {"largest double", "1.7976931348623157e308" + kRest, withFactor1(DBL_MAX), false},
    {"underflow to zero", "1e-400" + kRest, withFactor1(0.0), false},
    {"underflow to negative zero", "-1e-400" + kRest, withFactor1(-0.0), false},
    {"underflow to subnormal", "4e-324" + kRest, withFactor1(4.9406564584124654e-324), false},
    {"huge negative exponent", "1e-99999999999999999999" + kRest, withFactor1(0.0), false},
    // Reals: correctly rounded however long the mantissa.
    {"exact decimal of 0.1", "0.1000000000000000055511151231257827021181583404541015625" + kRest,
     withFactor1(0.1), false},
    {"tie rounds to even", "9007199254740993" + kRest, withFactor1(9007199254740992.0), false},
    {"just above a tie rounds up", "9007199254740993.000000000000000000001" + kRest,
     withFactor1(9007199254740994.0), false},
    // Reals: either side of the limits of the single-division path.
    {"22 decimals", "0.0000000000000000000001" + kRest, withFactor1(1e-22), false},
    {"23 decimals", "0.00000000000000000000001" + kRest, withFactor1(1e-23), false},
    {"2^53", "9007199254740992" + kRest, withFactor1(9007199254740992.0), false},
    // The shapes tools write: shortest round trip (Python, pandas), %f, %g,
    // %.6e and numpy's %.18e, which the exact conversions read.
    {"shortest round trip", "997.3567253196236" + kRest, withFactor1(997.3567253196236), false},
    {"printf f", "997.356725" + kRest, withFactor1(997.356725), false},
    {"printf g", "0.551663" + kRest, withFactor1(0.551663), false},
    {"printf e", "9.973567e+02" + kRest, withFactor1(9.973567e+02), false},
    {"numpy 18e", "9.973567253196236413e+02" + kRest, withFactor1(9.973567253196236413e+02), false},
    {"numpy 18e of a whole number", "5.000000000000000000e+01" + kRest, withFactor1(50.0), false},
    {"19 digits beyond 2^53 with exponent", "-1.234567890123456789e-300" + kRest,
     withFactor1(-1.234567890123456789e-300), false},
    {"19 digits", "1234567890123456789" + kRest, withFactor1(1234567890123456789.0), false},
    {"20 digits, mostly zeros", "00000000000000000001.5" + kRest, withFactor1(1.5), false},
    {"20 digits wrapping 64 bits", "18446744073709551617" + kRest, withFactor1(18446744073709551617.0),
     false},
    // Reals: a token is consumed only as far as it forms a number.
    {"second point starts the next field", "1e5.5 2 3 4 5 6 7 8 9", rec(1e5, 0.5, 2, 3, 4, 5, 6, 7, 8),
     false},
    {"letters after digits", "12abc" + kRest, rec(12, 0), true},
    {"comma after digits", "1,5" + kRest, rec(1, 0), true},
    {"hex reads its zero only", "0x10" + kRest, rec(0, 0), true},
    {"nul after digits", std::string("1\0 2", 4) + kRest, rec(1, 0), true},
    // Reals: not numbers. The failed field is zeroed, later ones untouched.
    {"exponent without digits", "1e" + kRest, rec(0), true},
    {"signed exponent without digits", "1e+" + kRest, rec(0), true},
    {"lone minus", "-" + kRest, rec(0), true},
    {"lone plus", "+" + kRest, rec(0), true},
    {"lone point", "." + kRest, rec(0), true},
    {"signed point", "-." + kRest, rec(0), true},
    {"two signs", "+-1" + kRest, rec(0), true},
    {"inf", "inf" + kRest, rec(0), true},
    {"negative inf", "-inf" + kRest, rec(0), true},
    {"nan", "nan" + kRest, rec(0), true},
    {"byte-order mark",
     "\xEF\xBB\xBF"
     "1" +
         kRest,
     rec(0), true},
    // Reals: overflow fails and leaves the largest double of that sign.
    {"overflow", "1e400" + kRest, rec(DBL_MAX), true},
    {"negative overflow", "-1e400" + kRest, rec(-DBL_MAX), true},
    {"rounds up to infinity", "1.7976931348623159e308" + kRest, rec(DBL_MAX), true},
    // The int field.
    {"tag", kHead + "42", withTag(42), false},
    {"tag with plus", kHead + "+42", withTag(42), false},
    {"negative tag", kHead + "-42", withTag(-42), false},
    {"tag with leading zeros", kHead + "007", withTag(7), false},
    {"nine-digit tag", kHead + "999999999", withTag(999999999), false},
    {"ten-digit tag", kHead + "1000000000", withTag(1000000000), false},
    {"tag with many leading zeros", kHead + "-000000000000000000042", withTag(-42), false},
    {"largest int", kHead + "2147483647", withTag(INT_MAX), false},
    {"smallest int", kHead + "-2147483648", withTag(INT_MIN), false},
    {"tag stops at a point", kHead + "12.5", withTag(12), false},
    {"tag stops at an exponent", kHead + "1e3", withTag(1), false},
    {"hex tag reads its zero", kHead + "0x1A", withTag(0), false},
    {"int overflow", kHead + "2147483648", withTag(INT_MAX), true},
    {"int underflow", kHead + "-2147483649", withTag(INT_MIN), true},
    {"beyond long", kHead + "99999999999999999999", withTag(INT_MAX), true},
    {"beyond long, negative", kHead + "-99999999999999999999", withTag(INT_MIN), true},
    {"lone minus tag", kHead + "-", withTag(0), true},
    {"letter tag", kHead + "x", withTag(0), true},
    // Layout.
    {"every whitespace kind", "1\t2\n3\v4\f5\r6  7\n\n8 9", rec(1, 2, 3, 4, 5, 6, 7, 8, 9), false},
    {"short record", "1 2 3", rec(1, 2, 3), true},
    {"short record with line feed", "1 2 3\n", rec(1, 2, 3), true},
    {"empty file", "", rec(kS), false},
    {"whitespace only", " \n\t\r\n", rec(kS), false},
};

// Each row of kReadCases runs through every TEST_P of this fixture, so a new row has to hold for
// all of them.
class ReadRules : public brelvan_test::ScratchDirectoryTest,
                  public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadRules, LoadHydroDataLeavesEachFieldAsExtractionDoes) {
    const ReadCase& c = GetParam();
    writeFile("data.txt", c.content);
    // Starts as all sentinels, so that a field the read left alone can be told from one it set to
    // 0.
    HydroData data = rec(kS);
    testing::internal::CaptureStderr();
    // True even for malformed content: the result tells only whether the file opened, and the
    // warning tells the rest.
    EXPECT_TRUE(loadHydroData("data.txt", data));
    EXPECT_EQ(c.warns ? kIgnored : "", testing::internal::GetCapturedStderr());
    expectSameRecord(c.expected, data);
    EXPECT_EQ(c.warns ? kIgnored : "", loggedMessages());
}

// The same token after a run of short numeric records, which the
// whole-record path reads, and followed by enough whitespace that the path
// sees the case's record too: whether it reads that record itself or hands
// it to the scanner, the record comes out as when read alone.
TEST_P(ReadRules, LoadMultipleReadsItAfterShortRecords) {
    const ReadCase& c = GetParam();
    const std::string shortRecord = "1.5 2.25 3 4 5 6 7 8 9\n";
    // Twelve records of 23 bytes put 276 bytes of plain records before the case.
    const std::size_t before = 12;
    std::string content;
    for (std::size_t i = 0; i < before; ++i) {
        content += shortRecord;
    }
    // The line feed ends contents that have none of their own, such as a tag at the end of the
    // text.
    writeFile("data.txt", content + c.content + "\n" + std::string(200, ' '));
    std::vector<HydroData> records;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(loadMultipleHydroData("data.txt", records));
    // Ends the capture without comparing the text. A case that is silent when read alone may warn
    // here: after the tag 12.5 is read as 12, the .5 opens a record that is never completed.
    testing::internal::GetCapturedStderr();
    // A case that warns breaks off inside its record, which is then not appended. Empty and
    // whitespace-only contents do not warn, but have no record either; their untouched first field
    // shows it.
    const bool noRecord = c.warns || c.expected.factor1 == kS;
    // Fatal on a mismatch, because the checks below index into the vector.
    ASSERT_EQ(before + (noRecord ? 0 : 1), records.size());
    for (std::size_t i = 0; i < before; ++i) {
        expectSameRecord(rec(1.5, 2.25, 3, 4, 5, 6, 7, 8, 9), records[i]);
    }
    if (!noRecord) {
        expectSameRecord(c.expected, records[before]);
    }
}

// The same token between runs of short records, read by the package's
// worker threads by lines and as a stream, with seams in and around it:
// the records, lines and stop of one pass.
TEST_P(ReadRules, ThreadsReadItAsOnePassDoes) {
    const ReadCase& c = GetParam();
    std::string shortRecords;
    for (int i = 0; i < 6; ++i) {
        shortRecords += "1.5 2.25 3 4 5 6 7 8 9\n";
    }
    // Good records follow the case too, so a reader that goes on past a bad token would find
    // records that one pass does not.
    const std::string text = shortRecords + c.content + "\n" + shortRecords;
    // Each case is read in 24 ways: two layouts, two thread counts, three chunk sizes and two ways
    // to cut. A short record has 23 bytes, so chunks of 1 and 7 are smaller than one record and
    // chunks of 64 larger than two.
    for (const Layout layout : {Layout::lines, Layout::stream}) {
        for (const unsigned threads : {2u, 7u}) {
            for (const std::size_t chunkBytes : {std::size_t{1}, std::size_t{7}, std::size_t{64}}) {
                for (const brelvan_test::Cut cut :
                     {brelvan_test::Cut::inOrder, brelvan_test::Cut::atOffsets}) {
                    EXPECT_EQ("", brelvan_test::parallelDifference(text, layout, threads, chunkBytes,
                                                                   SIZE_MAX, cut))
                        << (layout == Layout::lines ? "by lines, " : "as a stream, ") << threads
                        << " threads, chunks of " << chunkBytes
                        << (cut == brelvan_test::Cut::atOffsets ? ", at offsets" : "");
                }
            }
        }
    }
}

// caseName makes the tests selectable by description, as in
// Tokens/ReadRules.ThreadsReadItAsOnePassDoes/lone_minus.
INSTANTIATE_TEST_SUITE_P(Tokens, ReadRules, ::testing::ValuesIn(kReadCases), caseName<ReadCase>);

// Files read by loadMultipleHydroData: how many records come out, and
// whether ignored content is reported.
struct FileCase {
    const char* what;
    std::string content;
    // Complete records before the point where reading stops, not all the good ones in the file.
    std::size_t records;
    bool warns;
};

// Both end with a line feed, so they can be joined as they are; a case that needs two records on
// one line cuts it off.
const std::string kRecord1 = "2 3 4 5 6 50 50 50 1\n";
const std::string kRecord2 = "1 1 1 1 10 100 100 100 2\n";

// In "bad token in the third record" a good record follows the bad one, yet the count is 2, since
// reading does not resume after a failure. The last case gives 3 because line feeds count as any
// other whitespace: nine numbers over three lines are one record, and the next line holds two.
const FileCase kFileCases[] = {
    {"empty", "", 0, false},
    {"whitespace only", " \n\t \n", 0, false},
    {"two records", kRecord1 + kRecord2, 2, false},
    {"no final line feed", kRecord1 + "1 1 1 1 10 100 100 100 2", 2, false},
    {"trailing whitespace", kRecord1 + kRecord2 + "\n\n  \t", 2, false},
    {"five trailing numbers", kRecord1 + kRecord2 + "1 2 3 4 5\n", 2, true},
    {"bad token in the third record", kRecord1 + kRecord2 + "1 2 x 4 5 6 7 8 9\n" + kRecord1, 2, true},
    {"trailing lone sign", kRecord1 + "-", 1, true},
    {"byte-order mark", "\xEF\xBB\xBF" + kRecord1, 0, true},
    {"record across lines, two on a line",
     "2 3 4\n5 6 50\n50 50 1\n" + kRecord1.substr(0, kRecord1.size() - 1) + " " + kRecord2, 3, false},
};

class FileRules : public brelvan_test::ScratchDirectoryTest,
                  public ::testing::WithParamInterface<FileCase> {};

TEST_P(FileRules, LoadMultipleStopsAtTheFirstIncompleteRecord) {
    const FileCase& c = GetParam();
    writeFile("data.txt", c.content);
    std::vector<HydroData> records;
    testing::internal::CaptureStderr();
    // Stopping early is not a failure: the records before the stop are kept and the call still
    // returns true.
    EXPECT_TRUE(loadMultipleHydroData("data.txt", records));
    EXPECT_EQ(c.warns ? kIgnored : "", testing::internal::GetCapturedStderr());
    EXPECT_EQ(c.warns ? kIgnored : "", loggedMessages());
    EXPECT_EQ(c.records, records.size());
}

INSTANTIATE_TEST_SUITE_P(Files, FileRules, ::testing::ValuesIn(kFileCases), caseName<FileCase>);

using LoadMultiple = brelvan_test::ScratchDirectoryTest;

TEST_F(LoadMultiple, ReadsValuesInFileOrderAndCarriesLeftoversForward) {
    // The tag 12.5 is read as 12, and ".5" opens the next record.
    writeFile("data.txt", "1 2 3 4 5 6 7 8 12.5 6 7 8 9 1 2 3 4\n");
    std::vector<HydroData> records;
    ASSERT_TRUE(loadMultipleHydroData("data.txt", records));
    // The line has 17 tokens, one short of two records; splitting 12.5 supplies the eighteenth
    // field.
    ASSERT_EQ(2u, records.size());
    expectSameRecord(rec(1, 2, 3, 4, 5, 6, 7, 8, 12), records[0]);
    expectSameRecord(rec(0.5, 6, 7, 8, 9, 1, 2, 3, 4), records[1]);
}

TEST_F(LoadMultiple, AppendsAfterWhatTheVectorHolds) {
    writeFile("data.txt", kRecord1 + kRecord2 + kRecord1);
    const HydroData existing = rec(9, 9, 9, 9, 9, 9, 9, 9, 9);
    std::vector<HydroData> records = {existing};
    ASSERT_TRUE(loadMultipleHydroData("data.txt", records));
    ASSERT_TRUE(loadMultipleHydroData("data.txt", records));
    // One record from before and three from each of the two reads. Index 5 is thus the second
    // record of the second read: 1 + 3 + 1.
    ASSERT_EQ(7u, records.size());
    expectSameRecord(existing, records[0]);
    expectSameRecord(rec(1, 1, 1, 1, 10, 100, 100, 100, 2), records[5]);
}

// Names that do not open: each gives false, the error on stderr and in the
// log, and leaves the caller's data alone.
class UnopenableInput : public brelvan_test::ScratchDirectoryTest,
                        public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override {
        ScratchDirectoryTest::SetUp();
        writeFile("data", kRecord1);  // what a name cut at its NUL would reach
        // A directory needs its own case: on Linux one can be opened for reading, and only the
        // read itself fails.
        std::filesystem::create_directory("folder");
    }
};

TEST_P(UnopenableInput, LoadMultipleReportsIt) {
    // Holds a record beforehand, to show that a failed open neither clears the vector nor adds to
    // it.
    std::vector<HydroData> records = {rec(1)};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(loadMultipleHydroData(GetParam(), records));
    EXPECT_EQ(kCannotOpen, testing::internal::GetCapturedStderr());
    EXPECT_EQ(kCannotOpen, loggedMessages());
    ASSERT_EQ(1u, records.size());
    expectSameRecord(rec(1), records[0]);
}

TEST_P(UnopenableInput, LoadSingleReportsIt) {
    HydroData data = rec(kS);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(loadHydroData(GetParam(), data));
    EXPECT_EQ(kCannotOpen, testing::internal::GetCapturedStderr());
    EXPECT_EQ(kCannotOpen, loggedMessages());
    expectSameRecord(rec(kS), data);
}

// The length of 9 keeps the NUL and what follows it; without it the string would end at "data", a
// file that exists. No caseName here: GoogleTest numbers these, as the names hold characters a
// test name may not.
INSTANTIATE_TEST_SUITE_P(Names, UnopenableInput,
                         ::testing::Values("missing.txt", std::string("data\0.txt", 9), "folder",
                                           "no-such-folder/data"));

}  // namespace

namespace {

using FileNames = brelvan_test::ScratchDirectoryTest;

// Cyrillic and Chinese: outside any single ANSI code page, so on Windows
// only the UTF-16 name opens it.
TEST_F(FileNames, AUtf8NameOutsideTheCodePageOpens) {
    // The cast lets this compile whether u8 literals are of char, as in C++17, or of char8_t, as
    // in C++20.
    const std::string name =
        reinterpret_cast<const char*>(u8"\u0434\u0430\u043d\u043d\u044b\u0435-\u6570\u636e.txt");
    {
        // The inner scope closes the stream, so the record is in the file before it is opened for
        // reading.
        std::ofstream out(std::filesystem::u8path(name));
        out << "1 2 3 4 5 6 7 8 9\n";
    }
    brelvan::RecordFile file;
    // Returns 0 when the file is open and an errno value otherwise, such as the EISDIR expected
    // below.
    ASSERT_EQ(0, brelvan::openRecordFile(name, file, brelvan::NameEncoding::utf8));
    std::vector<HydroData> records;
    brelvan::readRecords(file.scanner, file.progress, SIZE_MAX,
                         [&records](const HydroData& data) { records.push_back(data); });
    ASSERT_EQ(1U, records.size());
    EXPECT_EQ(9, records[0].tag);
    // The line feed after the last tag is not taken for the start of another record.
    EXPECT_EQ(brelvan::RecordsEnd::endOfContent, file.progress.end);
    brelvan::RecordFile folder;
    // The folder's name has the same letters, so EISDIR also shows that the name was converted
    // properly; a garbled one would not be found.
    std::filesystem::create_directory(std::filesystem::u8path(name + "-folder"));
    EXPECT_EQ(EISDIR, brelvan::openRecordFile(name + "-folder", folder, brelvan::NameEncoding::utf8));
}

}  // namespace
