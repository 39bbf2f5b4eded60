// Reads at offsets, as the worker threads make them: each gives the bytes
// at its own offset, whatever other threads read meanwhile, without moving
// the file's read position, which only seekFile moves.
#include "platform/file_offsets.hpp"

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace {

// Reads one file of 10,000 known bytes at chosen offsets and compares the result with text_, the
// same bytes in memory. SetUp writes and opens the file, or skips the test where reads at offsets
// are not to be had; readAt wraps a read and cuts its buffer to the count that came back. The
// threads share the one open file_, so they are joined before TearDown closes it.
class FileOffsets : public brelvan_test::ScratchDirectoryTest {
protected:
    void SetUp() override {
        ScratchDirectoryTest::SetUp();
        for (int i = 0; i < 2000; ++i) {
            text_ += std::to_string(i % 10) + "bcd\n";
        }
        brelvan_test::writeFile("data.txt", text_);
        file_ = std::fopen("data.txt", "rb");
        ASSERT_NE(nullptr, file_);
        if (!brelvan::canReadAt(file_)) {
            GTEST_SKIP() << "files are read in order on this platform";
        }
    }

    void TearDown() override {
        // TearDown runs even when SetUp stopped early, so file_ may still be null, which fclose
        // does not accept.
        if (file_ != nullptr) {
            std::fclose(file_);
        }
        ScratchDirectoryTest::TearDown();
    }

    std::string readAt(std::uint64_t offset, std::size_t size, bool& failed) {
        std::string bytes(size, '\0');
        bytes.resize(brelvan::readFileAt(file_, offset, bytes.data(), size, failed));
        return bytes;
    }

    std::string text_;
    std::FILE* file_ = nullptr;
};

TEST_F(FileOffsets, GiveTheBytesThereUpToTheEnd) {
    struct Case {
        std::uint64_t offset;
        std::size_t size;
    };
    for (const Case c : {Case{0, 100}, Case{5, 1}, Case{7950, 100}, Case{8000, 10}, Case{1u << 20, 10}}) {
        // Starts true, so the check below proves that a good read clears it.
        bool failed = true;
        // substr throws for a start past the end, as 1 << 20 is here, so the empty answer is
        // written out.
        const std::string expected = c.offset < text_.size() ? text_.substr(c.offset, c.size) : "";
        EXPECT_EQ(expected, readAt(c.offset, c.size, failed)) << c.offset << ", " << c.size;
        EXPECT_FALSE(failed) << "the end is no failure";
    }
}

TEST_F(FileOffsets, ThreadsReadAtOnceAndTheReadPositionStays) {
    char first[4] = {};
    ASSERT_EQ(4u, std::fread(first, 1, 4, file_));
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t, &wrong] {
            for (int round = 0; round < 200; ++round) {
                const std::uint64_t offset = static_cast<std::uint64_t>((t * 1013 + round * 37) % 7000);
                bool failed = false;
                // Each thread counts in an element of its own, so no lock is needed.
                wrong[static_cast<std::size_t>(t)] +=
                    readAt(offset, 500, failed) != text_.substr(offset, 500) || failed;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(std::vector<int>(4, 0), wrong);
    char next[4] = {};
    ASSERT_EQ(4u, std::fread(next, 1, 4, file_));
    EXPECT_EQ(text_.substr(4, 4), std::string(next, 4));  // where the file's own reading was
    ASSERT_TRUE(brelvan::seekFile(file_, 4001));
    ASSERT_EQ(4u, std::fread(next, 1, 4, file_));
    EXPECT_EQ(text_.substr(4001, 4), std::string(next, 4));
}

// A folder opens, but reading it fails (EISDIR): a failure, not an end.
TEST_F(FileOffsets, ReportAFailure) {
    std::filesystem::create_directory("folder");
    std::FILE* folder = std::fopen("folder", "rb");
    if (folder == nullptr) {
        GTEST_SKIP() << "a folder does not open here";
    }
    char byte = 0;
    // Starts false: the count of 0 alone would look like the end of the file, and only the flag
    // tells the two apart.
    bool failed = false;
    EXPECT_EQ(0u, brelvan::readFileAt(folder, 0, &byte, 1, failed));
    EXPECT_TRUE(failed);
    std::fclose(folder);
}

}  // namespace
