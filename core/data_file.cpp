/*
 * Opens a record file for scanning and turns the way its reading ended into a report and a bool.
 * Both loaders go through openInputFile, so a failed open is reported before any record is
 * touched. They then read through the scanner, close the file and pass the end state to
 * reportRecordsEnd, whose result they return.
 */
#include <cerrno>
#include <cstdio>

#include "brelvan.hpp"
#include "file_names.hpp"
#include "record_reader.hpp"
#include "report.hpp"

namespace brelvan {

int openRecordFile(const std::string& filename, RecordFile& file, NameEncoding encoding) {
    if (!isUsableFileName(filename)) {
        return EINVAL;
    }
    if (isFolder(filename, encoding)) {
        return EISDIR;  // fopen may open a folder, whose reading then fails
    }
    // Cleared first so that a stale value cannot be returned as the cause; if the failed open sets
    // none, EIO keeps the result nonzero, since 0 means success.
    errno = 0;
    file.file.reset(openForReading(filename, encoding));  // text mode, as the data file is text
    if (file.file == nullptr) {
        return errno != 0 ? errno : EIO;
    }
    // The scanner reads in large blocks of its own: a second buffer would
    // only copy every byte once more.
    std::setvbuf(file.file.get(), nullptr, _IONBF, 0);
    file.scanner = makeScanner(sourceOf(file.file.get()));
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
    // Malformed content only warns: the result is still true.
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
    // Tested last so that a read error overrides an end of content or malformed record that it may
    // have caused.
    if (scanner.readFailed) {
        file.progress.end = brelvan::RecordsEnd::readError;
    }
    closeRecordFile(file);
    return brelvan::reportRecordsEnd(file.progress.end);
}

bool loadMultipleHydroData(const std::string& filename, std::vector<HydroData>& dataSets) {
    return brelvan::readEachRecord(filename,
                                   [&dataSets](const HydroData& data) { dataSets.push_back(data); });
}
