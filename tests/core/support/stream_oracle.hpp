// The reference reader the scanner must match: formatted stream extraction
// in the classic locale, exactly as the loaders once read files. Both
// readers here run on the same in-memory text so the differential tests can
// compare them cheaply.
#pragma once

#include <cstddef>
#include <istream>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "brelvan.hpp"
#include "records/record_reader.hpp"
#include "scan/text_scanner.hpp"

namespace brelvan_test {

// What reading every record yields: the records, and whether reading
// stopped at the end of the content rather than at something it could not
// read.
struct AllRecords {
    std::vector<HydroData> records;
    bool readToEnd;
};

// What reading only the first record into a given record yields.
struct FirstRecord {
    HydroData data;
    bool empty;     // only whitespace in the text
    bool complete;  // all nine fields read
};

inline std::istream& extractRecord(std::istream& in, HydroData& data) {
    return in >> data.factor1 >> data.factor2 >> data.factor3 >> data.factor4 >> data.factor5 >>
           data.efficiencyPercent1 >> data.efficiencyPercent2 >> data.efficiencyPercent3 >> data.tag;
}

inline bool streamAtEnd(std::istream& in) {
    in >> std::ws;
    return in.eof();
}

// Calls visit with every complete record of in; true when reading stopped
// at the end of the content.
template <typename Visit>
bool oracleVisitRecords(std::istream& in, Visit&& visit) {
    in.imbue(std::locale::classic());
    HydroData scratch{};
    while (!streamAtEnd(in)) {
        if (!extractRecord(in, scratch)) {
            return false;
        }
        visit(static_cast<const HydroData&>(scratch));
    }
    return true;
}

inline AllRecords oracleReadAll(const std::string& text) {
    std::istringstream in(text);
    AllRecords result{{}, false};
    result.readToEnd =
        oracleVisitRecords(in, [&result](const HydroData& data) { result.records.push_back(data); });
    return result;
}

inline FirstRecord oracleReadFirst(const std::string& text, const HydroData& initial) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    FirstRecord result{initial, streamAtEnd(in), false};
    result.complete = static_cast<bool>(extractRecord(in, result.data));
    return result;
}

// How the scanner is set up: its block size and token limit.
struct ScannerSizes {
    std::size_t blockSize;
    std::size_t tokenLimit;
};

inline AllRecords scannerReadAll(const std::string& text, ScannerSizes sizes) {
    std::istringstream in(text);
    brelvan::TextScanner scanner = brelvan::makeScanner(in, sizes.blockSize, sizes.tokenLimit);
    AllRecords result{{}, false};
    brelvan::ReadProgress progress;
    brelvan::readRecords(scanner, progress, SIZE_MAX,
                         [&result](const HydroData& data) { result.records.push_back(data); });
    result.readToEnd = progress.end == brelvan::RecordsEnd::endOfContent;
    return result;
}

inline FirstRecord scannerReadFirst(const std::string& text, const HydroData& initial, ScannerSizes sizes) {
    std::istringstream in(text);
    brelvan::TextScanner scanner = brelvan::makeScanner(in, sizes.blockSize, sizes.tokenLimit);
    FirstRecord result{initial, brelvan::atEndOfContent(scanner), false};
    result.complete = brelvan::readRecord(scanner, result.data);
    return result;
}

}  // namespace brelvan_test
