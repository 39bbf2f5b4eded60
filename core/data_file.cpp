#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "brelvan.hpp"
#include "file_names.hpp"
#include "record_reader.hpp"
#include "report.hpp"

namespace brelvan {

int openRecordFile(const std::string& filename, RecordFile& file, std::size_t blockSize) {
    if (!isUsableFileName(filename)) {
        return EINVAL;
    }
    std::error_code ignored;
    if (std::filesystem::is_directory(filename, ignored)) {
        return EISDIR;  // the streams would open a folder without complaint
    }
    errno = 0;
    file.stream.open(filename);
    if (!file.stream.is_open() || file.stream.fail()) {
        return errno != 0 ? errno : EIO;
    }
    file.scanner = makeScanner(file.stream, blockSize);
    return 0;
}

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
    brelvan::TextScanner& scanner = file.scanner;
    if (brelvan::atEndOfContent(scanner)) {
        file.progress.end = brelvan::RecordsEnd::endOfContent;
    } else if (!brelvan::readRecord(scanner, data)) {
        file.progress.end = brelvan::RecordsEnd::malformed;
    }
    if (scanner.readFailed) {
        file.progress.end = brelvan::RecordsEnd::readError;
    }
    file.stream.close();
    return brelvan::reportRecordsEnd(file.progress.end);
}

bool loadMultipleHydroData(const std::string& filename, std::vector<HydroData>& dataSets) {
    return brelvan::readEachRecord(filename,
                                   [&dataSets](const HydroData& data) { dataSets.push_back(data); });
}
