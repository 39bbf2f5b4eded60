// The core's running summary of records (count, in-order sum, extremes,
// tags) as the package's native Summary: updated with records or with the
// tags and powers the reading threads work out, copied, and pickled to the
// bit.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstddef>

#include "hydro/record_summary.hpp"

namespace brelvan_native {

namespace py = pybind11;

using Tags = py::array_t<int, py::array::c_style>;
using Powers = py::array_t<double, py::array::c_style>;

brelvan::RecordSummary copySummary(const brelvan::RecordSummary& summary);
void updateSummary(brelvan::RecordSummary& into, const py::array& records);
void updateSummaryPowers(brelvan::RecordSummary& into, const Tags& tags, const Powers& powers);

std::size_t summaryCount(const brelvan::RecordSummary& summary);
double summarySum(const brelvan::RecordSummary& summary);
double summaryAverage(const brelvan::RecordSummary& summary);
// (power, index, tag) of the lowest or highest power, or None for none.
py::object summaryLowest(const brelvan::RecordSummary& summary);
py::object summaryHighest(const brelvan::RecordSummary& summary);

// Every field, its sum and extremes as the doubles they are, so that a
// summary sent to another process is the same to the bit.
py::tuple summaryState(const brelvan::RecordSummary& summary);
brelvan::RecordSummary summaryFromState(const py::tuple& state);

}  // namespace brelvan_native
