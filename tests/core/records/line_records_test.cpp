// Records one per line: the problems named with their line and column, and
// on random texts the same answer as a plain line-by-line reference (split
// into lines, then into tokens, each read whole by stream extraction).
#include <cstddef>
#include <cstdint>
#include <locale>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/line_records.hpp"
#include "support/reader_comparison.hpp"

namespace {

using brelvan::LineProblem;
using brelvan::RecordsEnd;

// What one reading left behind, copied out so that it outlives the scanner. records and lines grow
// together, so lines[i] is the line number of records[i]; problem is set when a line was refused.
struct LineRead {
    std::vector<HydroData> records;
    std::vector<std::uint64_t> lines;
    RecordsEnd end;
    std::optional<LineProblem> problem;
};

// Reads text through a fresh scanner until it ends or a line is refused. The first skip lines are
// passed over unread, but they still count in the line numbers.
LineRead readByLines(const std::string& text, std::size_t blockSize, std::uint64_t skip = 0,
                     bool tagsAsReals = false) {
    std::istringstream in(text);
    brelvan::TextScanner scanner = brelvan::makeScanner(in, blockSize);
    brelvan::LineState lines;
    lines.tagsAsReals = tagsAsReals;
    brelvan::skipLines(scanner, lines, skip);
    brelvan::ReadProgress progress;
    LineRead result;
    // SIZE_MAX sets no practical limit on the records, so the reading stops only at the end of the
    // text or at a problem.
    brelvan::readLineRecords(scanner, progress, lines, SIZE_MAX,
                             [&result](const HydroData& data, std::uint64_t line) {
                                 result.records.push_back(data);
                                 result.lines.push_back(line);
                             });
    result.end = progress.end;
    result.problem = lines.problem;
    return result;
}

// Blocks of 1, 3 and 16 bytes are shorter than kGood's 47, so each such record is cut across
// blocks; 100 and 129 hold two records and part of a third. The largest, 1 MiB, holds every text
// here whole except HugeToken's.
constexpr std::size_t kBlockSizes[] = {1, 3, 16, 100, 129, 4096, std::size_t{1} << 20};

// Ends in its own line feed, so copies can be joined into a text of one record per line.
const std::string kGood = "999.70 9.81 2.450 24.75 1.00 89.3 96.4 98.70 0\n";

struct ProblemCase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits and underscores, as GoogleTest requires.
    const char* name;
    std::string text;
    std::size_t recordsBefore;
    std::uint64_t line;
    // Counted in bytes from 1. It is 0 when the line as a whole is at fault, by having too many or
    // too few values, and no single token can be pointed at.
    std::uint64_t column;
    std::string message;
};

// The causes the messages name.
const std::string kFewer = " (a value is missing or empty, as pandas writes a missing value)";
const std::string kMore = " (more values than a record holds)";
// Expected only for a tag in the exact shape of %.18e, eighteen decimals and an exponent, with or
// without a sign. A tag with fewer decimals, or with none of the exponent, gets kRealTag's advice
// instead.
const std::string kSavetxtTag =
    " is a real, not an integer tag (numpy.savetxt's default format writes every column as %.18e: save with "
    "fmt=['%.18e'] * 8 + ['%d'], or read tags written as reals with tags_as_reals=True)";
const std::string kRealTag =
    " is a real, not an integer tag (read tags written as reals of whole value with tags_as_reals=True)";
const std::string kNotFinite = " is not a number: NaN and infinity are not allowed as values";

const ProblemCase kProblems[] = {
    {"MissingValue", kGood + kGood + "999.7 9.81 2.45 24.75 1 89.3 96.4 98.7\n" + kGood, 2, 3, 0,
     "8 values, expected 9" + kFewer},
    {"ExtraValue", kGood + "1 2 3 4 5 6 7 8 9 10\n", 1, 2, 0, "10 values, expected 9" + kMore},
    {"ExtraValuesAfterAPlainRun", kGood + kGood + kGood + kGood + "1 2 3 4 5 6 7 8 9 10 11\n" + kGood, 4, 5,
     0, "11 values, expected 9" + kMore},
    {"RealTag", kGood + "1 2 3 4 5 6 7 8 12.5\n", 1, 2, 17, "'12.5'" + kRealTag},
    {"ExponentTag", "1 2 3 4 5 6 7 8 1e3", 0, 1, 17, "'1e3'" + kRealTag},
    {"SavetxtTag", "1 2 3 4 5 6 7 8 1.100000000000000000e+01\n", 0, 1, 17,
     "'1.100000000000000000e+01'" + kSavetxtTag},
    {"SavetxtNegativeTag", "1 2 3 4 5 6 7 8 -1.100000000000000000e+101\n", 0, 1, 17,
     "'-1.100000000000000000e+101'" + kSavetxtTag},
    {"SixDecimalsTag", "1 2 3 4 5 6 7 8 11.000000\n", 0, 1, 17, "'11.000000'" + kRealTag},
    {"ShortSavetxtLikeTag", "1 2 3 4 5 6 7 8 1.1000000000000000e+01\n", 0, 1, 17,
     "'1.1000000000000000e+01'" + kRealTag},
    {"WordTag", "1 2 3 4 5 6 7 8 x1\n", 0, 1, 17, "'x1' is not an integer tag"},
    {"NaN", kGood + "1 2 nan 4 5 6 7 8 9\n", 1, 2, 5, "'nan'" + kNotFinite},
    {"Infinity", "1 2 3 4 -Infinity 6 7 8 9\n", 0, 1, 9, "'-Infinity'" + kNotFinite},
    {"TagOutOfRange", "1 2 3 4 5 6 7 8 2147483648\n", 0, 1, 17, "'2147483648' is out of range for a tag"},
    {"RealOutOfRange", "1 2 1e400 4 5 6 7 8 9\n", 0, 1, 5, "'1e400' is out of range for a double"},
    {"Word", "\n\n  1 2 abc 4 5 6 7 8 9\n", 0, 3, 7, "'abc' is not a number"},
    {"HalfReadToken", "1 2 3 1e5.5 5 6 7 8 9\n", 0, 1, 7, "'1e5.5' is not a number"},
    {"Commas", "1,2,3,4,5,6,7,8,9\n", 0, 1, 1, "'1,2,3,4,5,6,7,8,9' is not a number"},
    {"Header", "density gravity flow head availability e1 e2 e3 hour\n" + kGood, 0, 1, 1,
     "'density' is not a number"},
    {"ByteOrderMark", "\xEF\xBB\xBF" + kGood, 0, 1, 1, "'\\xef\\xbb\\xbf999.70' is not a number"},
    {"LongToken", "1 2 3 " + std::string(60, '7') + "x 5 6 7 8 9\n", 0, 1, 7,
     "'" + std::string(40, '7') + "...' (61 bytes) is not a number"},
    // Numbers too long to keep whole are still told by their shape, and
    // their length shown.
    {"LongIntegerReal", "1 2 3 " + std::string(5000, '9') + " 5 6 7 8 9\n", 0, 1, 7,
     "'" + std::string(40, '9') + "...' (5000 bytes) is out of range for a double"},
    {"LongIntegerTag", "1 2 3 4 5 6 7 8 -" + std::string(5000, '9') + "\n", 0, 1, 17,
     "'-" + std::string(39, '9') + "...' (5001 bytes) is out of range for a tag"},
    {"HugeToken", "1 2 3 4 5 6 7 8 " + std::string(5 << 20, 'x') + "\n", 0, 1, 17,
     "'" + std::string(40, 'x') + "...' (5242880 bytes) is not an integer tag"},
    {"RecordSpreadOverLines", "1 2 3 4 5\n6 7 8 9\n", 0, 1, 0, "5 values, expected 9" + kFewer},
    {"TwoRecordsOnALine", kGood.substr(0, kGood.size() - 1) + " " + kGood, 0, 1, 0,
     "18 values, expected 9" + kMore},
    {"CarriageReturnsAreSpaceNotLineBreaks", "1 2 3 4\r5 6 7 8 9\r\n1 2\r\n", 1, 2, 0,
     "2 values, expected 9" + kFewer},
    {"EndInsideARecord", kGood + "1 2 3", 1, 2, 0, "3 values, expected 9" + kFewer},
};

class LineProblems : public ::testing::TestWithParam<ProblemCase> {};

// The block size may change how the text is cut up but nothing in the answer, so every case must
// give the same records, place and message at each size.
TEST_P(LineProblems, AreNamedByLineAndColumnAtEveryBlockSize) {
    const ProblemCase& c = GetParam();
    for (const std::size_t blockSize : kBlockSizes) {
        const LineRead read = readByLines(c.text, blockSize);
        SCOPED_TRACE("block size " + std::to_string(blockSize));
        EXPECT_EQ(RecordsEnd::malformed, read.end);
        EXPECT_EQ(c.recordsBefore, read.records.size());
        // Asserted rather than expected, because the lines below dereference the problem.
        ASSERT_TRUE(read.problem.has_value());
        EXPECT_EQ(c.line, read.problem->line);
        EXPECT_EQ(c.column, read.problem->column);
        EXPECT_EQ(c.message, read.problem->message);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LineProblems, ::testing::ValuesIn(kProblems),
                         [](const ::testing::TestParamInfo<ProblemCase>& param) { return param.param.name; });

// The two header lines are 1 and 2, the first record is 3, the empty line and the one of mere
// whitespace are 4 and 5, and the last records are 6 and 7.
TEST(LineReading, SkipsBlankLinesAndHeaderLinesAndCountsLinesOfBoth) {
    const std::string text =
        "plant A, hourly\ncolumns: f1 f2 f3 f4 f5 e1 e2 e3 tag\n" + kGood + "\n \t\r\n" + kGood + kGood;
    for (const std::size_t blockSize : kBlockSizes) {
        const LineRead read = readByLines(text, blockSize, 2);
        EXPECT_EQ(RecordsEnd::endOfContent, read.end);
        EXPECT_EQ((std::vector<std::uint64_t>{3, 6, 7}), read.lines);
    }
}

// Whole values are taken in exponent or decimal form, and plain integer tags still work beside
// them. 2.147483647e9 is the largest 32-bit signed integer, so it is the last value accepted on
// that side.
TEST(LineReading, TakesTagsWrittenAsRealsOfWholeValueWhenAsked) {
    const std::string text =
        "1 2 3 4 5 6 7 8 1.100000000000000000e+01\n1 2 3 4 5 6 7 8 -3.0\n"
        "1 2 3 4 5 6 7 8 12\n1 2 3 4 5 6 7 8 2.147483647e9\n";
    for (const std::size_t blockSize : kBlockSizes) {
        SCOPED_TRACE("block size " + std::to_string(blockSize));
        const LineRead read = readByLines(text, blockSize, 0, true);
        EXPECT_EQ(RecordsEnd::endOfContent, read.end);
        ASSERT_EQ(4U, read.records.size());
        EXPECT_EQ(11, read.records[0].tag);
        EXPECT_EQ(-3, read.records[1].tag);
        EXPECT_EQ(12, read.records[2].tag);
        EXPECT_EQ(2147483647, read.records[3].tag);
        // The value before the tag must keep its place when the tag too is read as a real.
        EXPECT_EQ(8.0, read.records[0].efficiencyPercent3);
    }
    // One tag for each way to fail: a fraction, one more than the largest tag, a number with a
    // letter after it, and NaN. All are blamed on the tag's own column.
    for (const std::string tag : {"12.5", "2.147483648e9", "1e3x", "nan"}) {
        const LineRead read = readByLines("1 2 3 4 5 6 7 8 " + tag + "\n", 4096, 0, true);
        ASSERT_TRUE(read.problem.has_value()) << tag;
        EXPECT_EQ(17U, read.problem->column) << tag;
        EXPECT_EQ(0U, read.records.size()) << tag;
    }
    EXPECT_EQ("'12.5' is not a whole number in the range of a tag",
              readByLines("1 2 3 4 5 6 7 8 12.5\n", 4096, 0, true).problem->message);
}

TEST(LineReading, GoesOnAtTheNextLineAfterAProblem) {
    const std::string text = kGood + "1 2\n" + kGood + "x\n" + kGood;
    std::istringstream in(text);
    brelvan::TextScanner scanner = brelvan::makeScanner(in, 7);
    // Lives outside the loop, as the scanner does, so that the line count carries on from one call
    // to the next. Only the progress is new in each round.
    brelvan::LineState lines;
    std::vector<std::uint64_t> recordLines, problemLines;
    for (;;) {
        brelvan::ReadProgress progress;
        brelvan::readLineRecords(scanner, progress, lines, SIZE_MAX,
                                 [&](const HydroData&, std::uint64_t line) { recordLines.push_back(line); });
        if (progress.end != RecordsEnd::malformed) {
            break;
        }
        problemLines.push_back(lines.problem->line);
        // Leaves the refused line behind before the next call, which must begin at the start of a
        // line.
        brelvan::skipRestOfLine(scanner, lines);
    }
    EXPECT_EQ((std::vector<std::uint64_t>{1, 3, 5}), recordLines);
    EXPECT_EQ((std::vector<std::uint64_t>{2, 4}), problemLines);
}

// The reference: lines split at '\n', tokens at whitespace, each token
// read whole by stream extraction in the classic locale.
template <typename T>
bool readsWhole(const std::string& token, T& value) {
    std::istringstream in(token);
    // The classic locale fixes the point as the decimal mark and allows no grouping, whatever the
    // global locale is, so "1,5" stops at the comma.
    in.imbue(std::locale::classic());
    in >> value;
    // Extraction may succeed on only the front of a token: "12.5" read as an integer gives 12 and
    // leaves ".5", which peek then finds. fail() has to be asked first, since peek on a stream
    // already at its end sets the fail bit itself.
    return !in.fail() && in.peek() == std::char_traits<char>::eof();
}

struct ReferenceRead {
    std::vector<HydroData> records;
    // Only the line is kept: the reference does not work out a column or a message.
    std::optional<std::uint64_t> problemLine;
};

// Stops at the first bad line, as readByLines does, so that the records before it can be compared
// as well.
ReferenceRead referenceRead(const std::string& text) {
    ReferenceRead result;
    std::uint64_t lineNumber = 0;
    std::size_t lineStart = 0;
    // With <=, a text ending in '\n' gives one last empty line, which has no tokens and so adds
    // neither a record nor a problem.
    while (lineStart <= text.size() && !result.problemLine) {
        const std::size_t newline = text.find('\n', lineStart);
        const std::string line =
            text.substr(lineStart, newline == std::string::npos ? std::string::npos : newline - lineStart);
        ++lineNumber;
        std::vector<std::string> tokens;
        std::size_t i = 0;
        while (i < line.size()) {
            // The scanner's own test for whitespace is used, so both sides agree on where tokens
            // end. A '\r' is whitespace here, not a line break.
            while (i < line.size() && brelvan::scanner_detail::isSpace(line[i])) {
                ++i;
            }
            const std::size_t start = i;
            while (i < line.size() && !brelvan::scanner_detail::isSpace(line[i])) {
                ++i;
            }
            // False when the line ends in whitespace, where the loop would otherwise add an empty
            // token.
            if (i > start) {
                tokens.push_back(line.substr(start, i - start));
            }
        }
        if (!tokens.empty()) {
            HydroData d{};
            // The order here is the order of the values on a line; the tag comes ninth and is read
            // apart, as an integer.
            double* reals[8] = {&d.factor1,
                                &d.factor2,
                                &d.factor3,
                                &d.factor4,
                                &d.factor5,
                                &d.efficiencyPercent1,
                                &d.efficiencyPercent2,
                                &d.efficiencyPercent3};
            // The count is checked first, and ok guards each later step, so tokens is never
            // indexed past its end.
            bool ok = tokens.size() == 9;
            for (std::size_t k = 0; ok && k < 8; ++k) {
                ok = readsWhole(tokens[k], *reals[k]);
            }
            ok = ok && readsWhole(tokens[8], d.tag);
            if (ok) {
                result.records.push_back(d);
            } else {
                result.problemLine = lineNumber;
            }
        }
        if (newline == std::string::npos) {
            break;
        }
        lineStart = newline + 1;
    }
    return result;
}

// Lines of nine tokens, mostly short plain numbers (the fast path's), with
// now and then a blank line, a token too many or too few, a token the
// grammar reads only in part, a word, an exponent or a sign, or a line
// break inside a record, which the fast path must not read across.
std::string randomLines(std::mt19937_64& random) {
    // Both bounds are included, so pick(0, 40) is zero once in 41 draws on average.
    const auto pick = [&random](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    // Not every entry spoils a line: "1e5" is a good real but a bad tag, and "007" is good as
    // either. The draw below uses the indexes 0 to 13, so its bound must change with this list.
    static const char* const kOdd[] = {"1e5", "-2.5", "+.5", "1.", "12.5",  "1e5.5", "abc",
                                       "1,5", "0x1A", "1e",  "-",  "1e400", "007",   "2147483648"};
    // The line feed has to stay last, at index 8: ordinary separators are drawn from 0 to 7, where
    // the repeated single space makes it the likeliest.
    static const char* const kSpaces[] = {" ", " ", " ", "  ", "\t", "\r", "\v", "\f", "\n"};
    // Half of the texts get no odd tokens, wrong counts or inner line breaks. Without them few
    // long texts would be valid from start to end.
    const bool clean = pick(0, 1) == 0;
    std::string text;
    for (int line = pick(0, 40); line > 0; --line) {
        const int blank = pick(0, 30);
        if (blank == 0) {
            text += pick(0, 1) ? "\n" : " \t\r\n";
            continue;
        }
        int tokens = 9;
        if (!clean && pick(0, 40) == 0) {
            // Gives either ten tokens or one to eight, so the count is wrong but the line is never
            // empty.
            tokens += pick(0, 1) ? 1 : -pick(1, 8);
        }
        for (int t = 0; t < tokens; ++t) {
            if (!clean && pick(0, 60) == 0) {
                text += kOdd[pick(0, 13)];
            } else if (t == 8) {
                // The ninth token is drawn without a point, because a real there would make the
                // line a problem.
                text += std::to_string(pick(0, 100000));
            } else {
                text += std::to_string(pick(0, 9999)) + (pick(0, 3) ? "." + std::to_string(pick(0, 99)) : "");
            }
            const bool lineBreak = !clean && pick(0, 200) == 0;
            // The last token gets no separator, as the line ending is added after the loop. A
            // break drawn elsewhere cuts the record into two lines that are each too short.
            text += t + 1 < tokens ? kSpaces[lineBreak ? 8 : pick(0, 7)] : "";
        }
        text += pick(0, 10) ? "\n" : " \r\n";
    }
    if (pick(0, 3) == 0 && !text.empty()) {
        text.pop_back();  // no line feed after the last line
    }
    return text;
}

TEST(LineReading, AgreesWithALineByLineReferenceOnRandomTexts) {
#if !(defined(__GLIBCXX__) && defined(__GLIBC__))
    GTEST_SKIP() << "the reference reads tokens by stream extraction, libstdc++'s on glibc, as the "
                    "differential test's judge does";
#endif
    // The fixed seed repeats the same draws in each run, so a failing text comes up again.
    std::mt19937_64 random(19);
    int problems = 0;
    for (int i = 0; i < 3000; ++i) {
        const std::string text = randomLines(random);
        const std::size_t blockSize = kBlockSizes[random() % std::size(kBlockSizes)];
        const ReferenceRead expected = referenceRead(text);
        const LineRead actual = readByLines(text, blockSize);
        ASSERT_EQ(expected.problemLine.has_value(), actual.problem.has_value()) << text;
        if (expected.problemLine) {
            ++problems;
            // On a malformed text the line must agree too, not only that there is a problem.
            ASSERT_EQ(*expected.problemLine, actual.problem->line) << text;
        } else {
            // A valid file: the default reader gives the same records to its end.
            const brelvan_test::AllRecords loose = brelvan_test::scannerReadAll(text, {blockSize, blockSize});
            ASSERT_TRUE(loose.readToEnd) << text;
            ASSERT_EQ(loose.records.size(), actual.records.size()) << text;
        }
        // Stands outside the branches, so the records read before a problem are compared too.
        // Equal sizes are asserted first to keep the indexes below in range.
        ASSERT_EQ(expected.records.size(), actual.records.size()) << text;
        for (std::size_t k = 0; k < expected.records.size(); ++k) {
            ASSERT_TRUE(brelvan_test::sameRecord(expected.records[k], actual.records[k])) << text;
        }
    }
    EXPECT_GT(problems, 300);  // both kinds of text were drawn
}

}  // namespace
