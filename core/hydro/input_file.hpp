// The input file as the loaders and the workflow read it: a file that does
// not open, a read error and content that was ignored, each reported on
// standard error and then in the log.
#pragma once

#include <cstdint>
#include <string>

#include "records/record_reader.hpp"

namespace brelvan {

// The loaders' and the workflow's reports, each on standard error and then
// in the log.
bool openInputFile(const std::string& filename, RecordFile& file);  // reports a file that does not open
bool reportRecordsEnd(RecordsEnd end);  // reports an error or ignored content; false on an error

// Streams every record of a file through visit, reporting a file that does
// not open, a read error and content that was ignored. False when the file
// did not open or could not be read to its end; the records visited before
// a read error were all complete.
template <typename Visit>
bool readEachRecord(const std::string& filename, Visit&& visit) {
    RecordFile file;
    if (!openInputFile(filename, file)) {
        return false;
    }
    readRecords(file.scanner, file.progress, SIZE_MAX, visit);
    closeRecordFile(file);
    return reportRecordsEnd(file.progress.end);
}

}  // namespace brelvan
