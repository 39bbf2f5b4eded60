// brelvan_bench oracle|floor|scanner|session: runs one way of reading
// hydro_input.txt in the current folder and prints the seconds it took.
//   oracle   the whole job of main_func, reading by formatted stream
//            extraction (the reader the scanner replaced)
//   scanner  main_func itself, called from C++
//   session  the package's reading session on one thread, as a stream,
//            summing the powers in order
//   floor    a bare std::from_chars pass over every token, no job around it
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ios>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "brelvan.hpp"
#include "hydro/power_sum.hpp"
#include "records/reading_session.hpp"
#include "support/stream_oracle.hpp"

namespace {

int oracleJob() {
    std::ifstream in("hydro_input.txt");
    if (!in) {
        return 1;
    }
    brelvan::PowerSum total;
    brelvan_test::oracleVisitRecords(in, [&total](const HydroData& data) { brelvan::addPower(total, data); });
    if (total.count == 0) {
        return 1;
    }
    const double average = brelvan::averagePower(total);
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << std::fixed << average;
    logMessage("Calculated average power output: " + text.str() + " watts.");
    return savePowerOutput("hydro_output.txt", average) ? 0 : 1;
}

bool isSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Reads the file in 1 MiB blocks and converts every token with from_chars,
// carrying a token cut by a block's end over to the next block.
int floorPass() {
    std::ifstream in("hydro_input.txt", std::ios::binary);
    std::vector<char> buffer(std::size_t{1} << 20);
    std::size_t kept = 0;
    double sum = 0.0;
    long long tokens = 0;
    for (;;) {
        in.read(buffer.data() + kept, static_cast<std::streamsize>(buffer.size() - kept));
        const std::size_t size = kept + static_cast<std::size_t>(in.gcount());
        const bool last = size == kept;
        const char* p = buffer.data();
        const char* end = p + size;
        for (;;) {
            while (p < end && isSpace(*p)) {
                ++p;
            }
            const char* tokenEnd = p;
            while (tokenEnd < end && !isSpace(*tokenEnd)) {
                ++tokenEnd;
            }
            if (p == end || (tokenEnd == end && !last)) {
                break;
            }
            double value = 0.0;
            std::from_chars(p, tokenEnd, value);
            sum += value;
            ++tokens;
            p = tokenEnd;
        }
        kept = static_cast<std::size_t>(end - p);
        std::memmove(buffer.data(), p, kept);
        if (last) {
            break;
        }
    }
    std::fprintf(stderr, "floor: %lld tokens, sum %g\n", tokens, sum);
    return 0;
}

// The records summed as they stream by, as summarize does on one thread.
struct SummingSink {
    brelvan::PowerSum total;
    void record(const HydroData& data) {
        brelvan::addPower(total, data);
    }
    void recordOnLine(const HydroData& data, std::uint64_t) {
        brelvan::addPower(total, data);
    }
    void span(const brelvan::RecordChunk& chunk, std::size_t from, std::size_t to, std::uint64_t) {
        for (std::size_t i = from; i < to; ++i) {
            brelvan::addPower(total, chunk.records[i]);
        }
    }
};

int sessionPass() {
    brelvan::ReadingSession session;
    brelvan::ReadingOptions options;
    options.layout = brelvan::Layout::stream;
    if (brelvan::openSessionFile(session, "hydro_input.txt", options) != 0) {
        return 1;
    }
    SummingSink sink;
    while (session.end == brelvan::SessionEnd::reading) {
        brelvan::readSession(session, std::size_t{1} << 20, sink);
    }
    std::fprintf(stderr, "%.2f\n", brelvan::averagePower(sink.total));
    return session.end == brelvan::SessionEnd::endOfContent ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    if (mode == "oracle") {
        status = oracleJob();
    } else if (mode == "scanner") {
        status = main_func();
    } else if (mode == "floor") {
        status = floorPass();
    } else if (mode == "session") {
        status = sessionPass();
    } else {
        std::fprintf(stderr, "usage: brelvan_bench oracle|scanner|floor|session\n");
        return 2;
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    std::printf("%.6f\n", elapsed.count());
    return status;
}
