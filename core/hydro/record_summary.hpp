// What a file of records comes to, gathered as the records stream by:
// their count, the average power exactly as the workflow computes it, the
// lowest and highest power and where they are, and the range and order of
// the tags. Memory stays the same however many records there are.
#pragma once

#include <cstddef>
#include <cstdint>

#include "brelvan.hpp"
#include "hydro/power_formula.hpp"
#include "hydro/power_sum.hpp"
#include "records/record_chunks.hpp"

namespace brelvan {

struct PowerExtreme {
    double power = 0.0;
    std::uint64_t index = 0;  // the record's place, from 0, among those summarised
    int tag = 0;
    bool found = false;
};

struct RecordSummary {
    PowerSum total;  // the in-order sum from +0.0, and the count
    PowerExtreme lowest;
    PowerExtreme highest;
    int tagMin = 0;
    int tagMax = 0;
    bool tagsIncrease = true;  // each tag greater than the one before
};

// Adds a record whose power, recordPower(data), is already known (worked
// out on another thread, say). The first of equal extremes is kept. A NaN
// power has no place in the order, so it is never an extreme (it still
// makes the sum NaN).
inline void addRecord(RecordSummary& summary, const HydroData& data, double power) {
    const std::uint64_t index = summary.total.count;
    if (index == 0) {
        summary.tagMin = summary.tagMax = data.tag;
    } else {
        summary.tagsIncrease = summary.tagsIncrease && data.tag > summary.tagMax;
        summary.tagMin = data.tag < summary.tagMin ? data.tag : summary.tagMin;
        summary.tagMax = data.tag > summary.tagMax ? data.tag : summary.tagMax;
    }
    if (power == power) {
        if (!summary.lowest.found || power < summary.lowest.power) {
            summary.lowest = {power, index, data.tag, true};
        }
        if (!summary.highest.found || power > summary.highest.power) {
            summary.highest = {power, index, data.tag, true};
        }
    }
    addPower(summary.total, power);
}

inline void addRecord(RecordSummary& summary, const HydroData& data) {
    addRecord(summary, data, recordPower(data));
}

// Each record's power, for a chunk's values: run by the worker thread that
// read the chunk, so that the thread that sums in file order has less to do.
inline void workOutPowers(RecordChunk& chunk) {
    chunk.values.resize(chunk.records.size());
    for (std::size_t i = 0; i < chunk.records.size(); ++i) {
        chunk.values[i] = recordPower(chunk.records[i]);
    }
}

}  // namespace brelvan
