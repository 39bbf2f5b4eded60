// Records between the core and numpy: the record as a structured dtype,
// blocks and vectors handed to numpy without a copy, records read in place
// or from columns, and what the package computes over them with the
// core's formula (power, average, CSV rows, implausible values).
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "brelvan.hpp"
#include "record_block.hpp"

namespace brelvan_native {

namespace py = pybind11;

// The record as a numpy structured dtype: the core's field names, in file
// order, at the record's own offsets.
py::dtype recordDtype();

// RECORD_DTYPE as the module holds it, made once when it was loaded.
py::dtype moduleRecordDtype();

// The block's records as a numpy array that owns and frees the block.
py::array toArray(RecordBlock& block, const py::dtype& dtype);

// Gives back the room reserved for values beyond twice what was read: an
// array that takes the values over (ownedArray) keeps that room while it
// lives. Called without the GIL, since it may copy them.
template <typename T>
void giveBackRoom(std::vector<T>& values) {
    if (values.capacity() / 2 > values.size()) {
        values.shrink_to_fit();
    }
}

// The values as a numpy array that owns them, moved, not copied: a copy
// of a large read would be made with the GIL held.
template <typename T>
py::array_t<T> ownedArray(std::vector<T>&& values) {
    auto owned = std::make_unique<std::vector<T>>(std::move(values));
    py::capsule owner(owned.get(), [](void* data) { delete static_cast<std::vector<T>*>(data); });
    const std::vector<T>& held = *owned.release();  // the capsule's now
    return py::array_t<T>({static_cast<py::ssize_t>(held.size())}, held.data(), owner);
}

// Records as the core lays them out: a one-dimensional C-contiguous array
// of RECORD_DTYPE, read in place (ValueError for any other array).
struct RecordSpan {
    const HydroData* data;
    std::size_t length;
};

RecordSpan spanOf(const py::array& records);

// The eight fields that power depends on, as float64 columns of one length.
using Column = py::array_t<double, py::array::forcecast>;
using Columns = std::array<Column, 8>;

// Power and average over columns or over records in place, by the core's
// formula and running sum.
py::array_t<double> powerOfColumns(const Columns& columns);
double averageOfColumns(const Columns& columns);
py::array_t<double> powerOfRecords(const py::array& records);
double averageOfRecords(const py::array& records);

using Times = std::optional<py::array_t<std::int64_t, py::array::c_style>>;

// CSV rows of records ([time,]tag, the eight fields, power), a time for
// each record when seconds are given.
py::bytes csvRowsOf(const py::array& records, const Times& seconds, const std::string& zone);

// For each kind of implausible value: (count, the first kept records' places).
py::list flagImplausible(const py::array& records, std::optional<std::int64_t> previousTag, std::size_t kept);

}  // namespace brelvan_native
