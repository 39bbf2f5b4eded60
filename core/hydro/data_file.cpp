/*
 * Loads one record or all of them, reporting problems along the way. A loader returns false only
 * when the open or a read fails; empty or malformed content still returns true.
 */
#include "brelvan.hpp"
#include "hydro/input_file.hpp"
#include "hydro/report.hpp"

namespace brelvan {

bool openInputFile(const std::string& filename, RecordFile& file) {
    if (openRecordFile(filename, file) != 0) {
        reportProblem("Error: Could not open the input file.");
        return false;
    }
    return true;
}

bool reportRecordsEnd(RecordsEnd end) {
    if (end == RecordsEnd::readError) {
        reportProblem("Error: Could not read the input file.");
        return false;
    }
    if (end == RecordsEnd::malformed) {
        reportProblem("Warning: Ignored incomplete or malformed data in the input file.");
    }
    return true;
}

}  // namespace brelvan

bool loadHydroData(const std::string& filename, HydroData& data) {
    brelvan::RecordFile file;
    if (!brelvan::openInputFile(filename, file)) {
        return false;
    }
    // With no content, data is left as the caller passed it, and the result is still true with
    // nothing reported.
    brelvan::TextScanner& scanner = file.scanner;
    if (brelvan::atEndOfContent(scanner)) {
        file.progress.end = brelvan::RecordsEnd::endOfContent;
    } else if (!brelvan::readRecord(scanner, data)) {
        file.progress.end = brelvan::RecordsEnd::malformed;
    }
    // This check comes after the parse so that a failed read is not mistaken for a short or empty
    // file.
    if (scanner.readFailed) {
        file.progress.end = brelvan::RecordsEnd::readError;
    }
    closeRecordFile(file);
    return brelvan::reportRecordsEnd(file.progress.end);
}

// Records append to what dataSets already holds, and those read before an error stay there despite
// the false result.
bool loadMultipleHydroData(const std::string& filename, std::vector<HydroData>& dataSets) {
    return brelvan::readEachRecord(filename,
                                   [&dataSets](const HydroData& data) { dataSets.push_back(data); });
}
