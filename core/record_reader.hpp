// Reading HydroData records from a data file, shared by the loaders and the
// workflow.
#pragma once

#include <fstream>
#include <string>

#include "brelvan.hpp"
#include "text_scanner.hpp"

namespace brelvan {

// Opens filename for reading, or reports "Error: Could not open the input
// file." and returns false.
bool openInputFile(const std::string& filename, std::ifstream& in);

// Reports that reading stopped before the end of the file's content.
void reportIgnoredContent();

// Reads the nine fields in order. At the first field that fails it stops:
// that field is left as the reader leaves it, later fields are untouched.
inline bool readRecord(TextScanner& scanner, HydroData& data) {
    return readReal(scanner, data.factor1) && readReal(scanner, data.factor2) &&
           readReal(scanner, data.factor3) && readReal(scanner, data.factor4) &&
           readReal(scanner, data.factor5) && readReal(scanner, data.efficiencyPercent1) &&
           readReal(scanner, data.efficiencyPercent2) && readReal(scanner, data.efficiencyPercent3) &&
           readInt(scanner, data.tag);
}

// Calls visit with every complete record of the scanner's source, in order,
// until the first record that is not complete. True when it stopped at the
// end of the content, false when something was left unread.
template <typename Visit>
bool visitRecords(TextScanner& scanner, Visit&& visit) {
    HydroData scratch{};  // reused for every record
    while (!atEndOfContent(scanner)) {
        if (!readRecord(scanner, scratch)) {
            return false;
        }
        visit(static_cast<const HydroData&>(scratch));
    }
    return true;
}

// Streams the records of a file through visit, reporting a file that does
// not open and content that was ignored. False when the file did not open.
template <typename Visit>
bool readEachRecord(const std::string& filename, Visit&& visit) {
    std::ifstream in;
    if (!openInputFile(filename, in)) {
        return false;
    }
    TextScanner scanner = makeScanner(in);
    const bool readToEnd = visitRecords(scanner, visit);
    in.close();
    if (!readToEnd) {
        reportIgnoredContent();
    }
    return true;
}

}  // namespace brelvan
