// The one check of the reading options: each bound refused on both sides,
// the defaults sound, and the problem named by the option it is about.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "records/reading_options.hpp"

namespace {

using brelvan::OptionsProblem;
using brelvan::ReadingOptions;

struct Case {
    const char* what;
    void (*change)(ReadingOptions&);
    OptionsProblem expected;
};

const Case kCases[] = {
    {"defaults", [](ReadingOptions&) {}, OptionsProblem::none},
    {"one thread", [](ReadingOptions& o) { o.threads = 1; }, OptionsProblem::none},
    {"the most threads", [](ReadingOptions& o) { o.threads = brelvan::kMostThreads; }, OptionsProblem::none},
    {"no thread", [](ReadingOptions& o) { o.threads = 0; }, OptionsProblem::threads},
    {"one thread too many", [](ReadingOptions& o) { o.threads = brelvan::kMostThreads + 1; },
     OptionsProblem::threads},
    {"chunks of a byte", [](ReadingOptions& o) { o.chunkBytes = 1; }, OptionsProblem::none},
    {"chunks of no byte", [](ReadingOptions& o) { o.chunkBytes = 0; }, OptionsProblem::chunkBytes},
    {"no first line", [](ReadingOptions& o) { o.firstLine = 0; }, OptionsProblem::firstLine},
    {"a part of a file", [](ReadingOptions& o) { o.firstOffset = 10, o.endOffset = 20, o.firstLine = 3; },
     OptionsProblem::none},
};

TEST(ReadingOptions, EachBoundIsCheckedOnBothSides) {
    for (const Case& c : kCases) {
        ReadingOptions options;
        c.change(options);
        EXPECT_EQ(brelvan::checkOptions(options), c.expected) << c.what;
    }
}

TEST(ReadingOptions, AProblemIsNamedByItsOptionAndBounds) {
    EXPECT_STREQ(brelvan::optionName(OptionsProblem::threads), "threads");
    EXPECT_EQ(brelvan::describe(OptionsProblem::threads), "threads must be from 1 to 256");
    EXPECT_STREQ(brelvan::optionName(OptionsProblem::chunkBytes), "chunk_bytes");
    EXPECT_STREQ(brelvan::optionName(OptionsProblem::none), "");
    EXPECT_EQ(brelvan::describe(OptionsProblem::none), "");
}

TEST(ReadingOptions, TheDefaultThreadsArePassedByTheCheck) {
    ReadingOptions options;
    options.threads = brelvan::defaultThreads();
    EXPECT_EQ(brelvan::checkOptions(options), OptionsProblem::none);
}

}  // namespace
