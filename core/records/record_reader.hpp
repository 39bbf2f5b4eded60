// Reading HydroData records from a data file, shared by the loaders, the
// workflow and the Python package. What is said about a file that cannot be
// read is the domain's (hydro/input_file.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "brelvan.hpp"
#include "platform/file_names.hpp"
#include "records/plain_records.hpp"
#include "scan/text_scanner.hpp"

namespace brelvan {

// Why a pass over a file's records ended.
enum class RecordsEnd {
    notYet,        // more records may follow
    endOfContent,  // only whitespace was left
    malformed,     // a record was incomplete or held a token that is not a number
    readError,     // the file could not be read to its end
};

struct ReadProgress {
    RecordsEnd end = RecordsEnd::notYet;
    std::uint64_t stopOffset = 0;  // where the record that ended reading begins
};

struct CloseFile {
    void operator()(std::FILE* file) const {
        std::fclose(file);
    }
};

// An open data file and the scanner over it. Read through the C library,
// which reports a read error (ferror) on every platform, where some
// standard libraries' file streams take one for the end of the file.
struct RecordFile {
    std::unique_ptr<std::FILE, CloseFile> file;
    TextScanner scanner{};
    ReadProgress progress;
};

inline void closeRecordFile(RecordFile& file) {
    file.file.reset();
}

// Opens filename for reading: 0, or the errno value that tells why not
// (EINVAL for a name holding a NUL byte, EISDIR for a folder).
int openDataFile(const std::string& filename, std::unique_ptr<std::FILE, CloseFile>& file,
                 NameEncoding encoding = NameEncoding::platform, ReadMode mode = ReadMode::text);

// openDataFile, and a scanner over the file.
int openRecordFile(const std::string& filename, RecordFile& file,
                   NameEncoding encoding = NameEncoding::platform, ReadMode mode = ReadMode::text);

// Reads the nine fields in order. At the first field that fails it stops:
// that field is left as the reader leaves it, later fields are untouched.
inline bool readRecord(TextScanner& scanner, HydroData& data) {
    return readReal(scanner, data.factor1) && readReal(scanner, data.factor2) &&
           readReal(scanner, data.factor3) && readReal(scanner, data.factor4) &&
           readReal(scanner, data.factor5) && readReal(scanner, data.efficiencyPercent1) &&
           readReal(scanner, data.efficiencyPercent2) && readReal(scanner, data.efficiencyPercent3) &&
           readInt(scanner, data.tag);
}

// After the fast path stops short, how many records are read one token at
// a time before it is tried again. A file it cannot read (exponents, say)
// then pays for the attempt on one record in this many.
inline constexpr std::size_t kRecordsBeforePlainRetry = 8;

// Calls visit with up to maxRecords further complete records of the
// scanner's source, in order, and returns how many. When it stops short,
// progress.end says why.
template <typename Visit>
std::size_t readRecords(TextScanner& scanner, ReadProgress& progress, std::size_t maxRecords, Visit&& visit) {
    HydroData scratch{};  // reused for every record
    std::size_t count = 0;
    std::size_t recordsBeforePlainTry = 0;
    while (count < maxRecords && progress.end == RecordsEnd::notYet) {
        if (atEndOfContent(scanner)) {
            progress.end = scanner.readFailed ? RecordsEnd::readError : RecordsEnd::endOfContent;
            continue;
        }
        if (recordsBeforePlainTry == 0) {
            const std::size_t plain = plain_records::readPlainRecords(scanner, maxRecords - count, visit);
            count += plain;
            if (plain > 0) {
                continue;
            }
            recordsBeforePlainTry = kRecordsBeforePlainRetry;
        }
        --recordsBeforePlainTry;
        const std::uint64_t start = position(scanner);
        if (readRecord(scanner, scratch) && !scanner.readFailed) {
            visit(static_cast<const HydroData&>(scratch));
            ++count;
        } else {
            progress.end = scanner.readFailed ? RecordsEnd::readError : RecordsEnd::malformed;
            progress.stopOffset = start;
        }
    }
    return count;
}

}  // namespace brelvan
