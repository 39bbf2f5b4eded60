#include <fstream>

#include "brelvan.hpp"
#include "file_names.hpp"
#include "record_reader.hpp"
#include "report.hpp"

namespace brelvan {

bool openInputFile(const std::string& filename, std::ifstream& in) {
    if (isReadableFileName(filename)) {
        in.open(filename);
    }
    if (!in.is_open() || in.fail()) {
        reportProblem("Error: Could not open the input file.");
        return false;
    }
    return true;
}

void reportIgnoredContent() {
    reportProblem("Warning: Ignored incomplete or malformed data in the input file.");
}

}  // namespace brelvan

bool loadHydroData(const std::string& filename, HydroData& data) {
    std::ifstream in;
    if (!brelvan::openInputFile(filename, in)) {
        return false;
    }
    brelvan::TextScanner scanner = brelvan::makeScanner(in);
    const bool empty = brelvan::atEndOfContent(scanner);
    const bool complete = brelvan::readRecord(scanner, data);
    in.close();
    if (!empty && !complete) {
        brelvan::reportIgnoredContent();
    }
    return true;
}

bool loadMultipleHydroData(const std::string& filename, std::vector<HydroData>& dataSets) {
    return brelvan::readEachRecord(filename,
                                   [&dataSets](const HydroData& data) { dataSets.push_back(data); });
}
