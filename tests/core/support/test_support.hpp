// Shared helpers for the core tests: a scratch working directory per test,
// file helpers, and bit-exact comparison of doubles.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/bits.hpp"

#if defined(__linux__)
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

namespace brelvan_test {

// A character device like the system's full device (every write fails with
// ENOSPC) made at name, so that no test writes to a system device. False
// where it cannot be made (not Linux, not root).
inline bool makeFullDevice(const std::string& name) {
#if defined(__linux__)
    return ::mknod(name.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
#else
    (void)name;
    return false;
#endif
}

// Bit-for-bit equality: tells -0.0 from +0.0, and compares NaNs.
inline void expectSameBits(double expected, double actual) {
    EXPECT_EQ(bitsOf(expected), bitsOf(actual)) << "expected " << expected << ", got " << actual;
}

inline void writeFile(const std::string& name, const std::string& content) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

inline std::string readFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs each test in a fresh empty working directory, since the log and the
// workflow's files live in the current directory.
class ScratchDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        directory_ = freshDirectory();
        std::filesystem::current_path(directory_);
    }

    void TearDown() override {
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(directory_);
    }

    // The log's second lines (": " and the message), one per entry. The
    // log is a text file: on Windows its lines end in CR LF.
    static std::string loggedMessages() {
        std::istringstream log(readFile("hydro_calculator.log"));
        std::string messages;
        std::string line;
        while (std::getline(log, line)) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (line.rfind(": ", 0) == 0) {
                messages += line.substr(2) + "\n";
            }
        }
        return messages;
    }

private:
    // A new empty folder under the system's temporary folder.
    static std::filesystem::path freshDirectory() {
        std::random_device seed;
        std::mt19937_64 generator(seed());
        for (;;) {
            const auto candidate =
                std::filesystem::temp_directory_path() / ("brelvan-test-" + std::to_string(generator()));
            if (std::filesystem::create_directory(candidate)) {
                return candidate;
            }
        }
    }

    std::filesystem::path previous_;
    std::filesystem::path directory_;
};

}  // namespace brelvan_test
