#include <fstream>
#include <istream>
#include <locale>

#include "brelvan.hpp"
#include "file_names.hpp"
#include "report.hpp"

namespace {

constexpr const char* kCannotOpenInput = "Error: Could not open the input file.";
constexpr const char* kIgnoredData = "Warning: Ignored incomplete or malformed data in the input file.";

// Opens filename for reading, or reports why not and returns false.
bool openInput(const std::string& filename, std::ifstream& in) {
    in.imbue(std::locale::classic());
    if (brelvan::isReadableFileName(filename)) {
        in.open(filename);
    }
    if (!in.is_open() || in.fail()) {
        brelvan::reportProblem(kCannotOpenInput);
        return false;
    }
    return true;
}

// Nine formatted extractions in field order. Once one fails the rest do
// nothing, so later fields keep what they held.
std::istream& readRecord(std::istream& in, HydroData& data) {
    return in >> data.factor1 >> data.factor2 >> data.factor3 >> data.factor4 >> data.factor5 >>
           data.efficiencyPercent1 >> data.efficiencyPercent2 >> data.efficiencyPercent3 >> data.tag;
}

// Skips whitespace; true when nothing else is left.
bool atEndOfContent(std::istream& in) {
    in >> std::ws;
    return in.eof();
}

}  // namespace

bool loadHydroData(const std::string& filename, HydroData& data) {
    std::ifstream in;
    if (!openInput(filename, in)) {
        return false;
    }
    const bool empty = atEndOfContent(in);
    const bool complete = static_cast<bool>(readRecord(in, data));
    in.close();
    if (!empty && !complete) {
        brelvan::reportProblem(kIgnoredData);
    }
    return true;
}

bool loadMultipleHydroData(const std::string& filename, std::vector<HydroData>& dataSets) {
    std::ifstream in;
    if (!openInput(filename, in)) {
        return false;
    }
    HydroData scratch;  // reused for every record, never reset
    bool stoppedAtEnd = false;
    while (!(stoppedAtEnd = atEndOfContent(in)) && readRecord(in, scratch)) {
        dataSets.push_back(scratch);
    }
    in.close();
    if (!stoppedAtEnd) {
        brelvan::reportProblem(kIgnoredData);
    }
    return true;
}
