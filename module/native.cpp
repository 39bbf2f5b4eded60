// brelvan._native: what the brelvan package needs of the core. The records
// of a data file as numpy arrays, read by the core's reader, and the power
// of records given as columns, computed by the core's formula. The GIL is
// released while files are opened and read and while power is computed.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "brelvan.hpp"
#include "power_formula.hpp"
#include "power_sum.hpp"
#include "record_block.hpp"
#include "record_reader.hpp"

namespace py = pybind11;

namespace {

using namespace brelvan_native;

// The record as a numpy structured dtype: the core's field names, in file
// order, at the record's own offsets. Marked as an aligned struct, so that
// numpy keeps the layout (and the dtype) when it concatenates or promotes.
py::dtype recordDtype() {
    py::list names, formats, offsets;
    const auto field = [&](const char* name, const char* format, std::size_t offset) {
        names.append(name);
        formats.append(format);
        offsets.append(offset);
    };
    field("factor1", "f8", offsetof(HydroData, factor1));
    field("factor2", "f8", offsetof(HydroData, factor2));
    field("factor3", "f8", offsetof(HydroData, factor3));
    field("factor4", "f8", offsetof(HydroData, factor4));
    field("factor5", "f8", offsetof(HydroData, factor5));
    field("efficiencyPercent1", "f8", offsetof(HydroData, efficiencyPercent1));
    field("efficiencyPercent2", "f8", offsetof(HydroData, efficiencyPercent2));
    field("efficiencyPercent3", "f8", offsetof(HydroData, efficiencyPercent3));
    field("tag", "i4", offsetof(HydroData, tag));
    py::dict layout;
    layout["names"] = names;
    layout["formats"] = formats;
    layout["offsets"] = offsets;
    layout["itemsize"] = sizeof(HydroData);
    return py::module_::import("numpy").attr("dtype")(layout, py::arg("align") = true);
}

// RECORD_DTYPE as the module holds it, made once when it was loaded.
py::dtype moduleRecordDtype() {
    return py::module_::import("brelvan._native").attr("RECORD_DTYPE").cast<py::dtype>();
}

// The block's records as a numpy array that owns and frees the block.
py::array toArray(RecordBlock& block, const py::dtype& dtype) {
    if (block.size == 0) {
        return py::array(dtype, std::vector<py::ssize_t>{0});
    }
    resize(block, block.size);
    py::capsule owner(block.data, [](void* data) { std::free(data); });
    block.data = nullptr;
    return py::array(dtype, {static_cast<py::ssize_t>(block.size)},
                     {static_cast<py::ssize_t>(sizeof(HydroData))}, owner.get_pointer(), owner);
}

// An open data file read a chunk of records at a time.
struct RecordReader {
    py::dtype dtype = moduleRecordDtype();
    brelvan::RecordFile file;
    std::uint64_t recordsRead = 0;
    std::optional<std::uint64_t> fileSize;  // when the file has one (a pipe has not)
    std::mutex busy;                        // the GIL is not held while the file is used
};

int openReader(RecordReader& reader, const std::string& path) {
    py::gil_scoped_release released;
    const std::lock_guard<std::mutex> lock(reader.busy);
    const int error = brelvan::openRecordFile(path, reader.file);
    if (error != 0) {
        reader.file.progress.end = brelvan::RecordsEnd::readError;
        return error;
    }
    std::error_code unknown;
    const std::uintmax_t size = std::filesystem::file_size(path, unknown);
    if (!unknown) {
        reader.fileSize = size;
    }
    return 0;
}

py::array readChunk(RecordReader& reader, std::size_t maxRecords) {
    RecordBlock block;
    {
        py::gil_scoped_release released;
        const std::lock_guard<std::mutex> lock(reader.busy);
        brelvan::RecordFile& file = reader.file;
        const std::uint64_t position = brelvan::position(file.scanner);
        if (reader.fileSize && *reader.fileSize >= position) {
            reserve(block, std::min(maxRecords, recordsAtMost(*reader.fileSize - position)));
        }
        brelvan::readRecords(
            file.scanner, file.progress, maxRecords,
            [&block, maxRecords](const HydroData& record) { append(block, record, maxRecords); });
        finishWriting(block);
        reader.recordsRead += block.size;
        if (file.progress.end != brelvan::RecordsEnd::notYet) {
            brelvan::closeRecordFile(file);
        }
    }
    return toArray(block, reader.dtype);
}

// A value of the reader's state, taken under its lock with the GIL
// released, since a read may be under way in another thread.
template <typename Get>
auto snapshot(RecordReader& reader, Get get) {
    py::gil_scoped_release released;
    const std::lock_guard<std::mutex> lock(reader.busy);
    return get(reader);
}

const char* endName(brelvan::RecordsEnd end) {
    switch (end) {
        case brelvan::RecordsEnd::notYet:
            return "";
        case brelvan::RecordsEnd::endOfContent:
            return "end of content";
        case brelvan::RecordsEnd::malformed:
            return "malformed";
        case brelvan::RecordsEnd::readError:
            return "read error";
    }
    return "";
}

// The eight fields that power depends on, as float64 columns of one length.
using Column = py::array_t<double, py::array::forcecast>;
using Columns = std::array<Column, 8>;

struct ColumnView {
    std::array<const char*, 8> start;
    std::array<py::ssize_t, 8> stride;
    std::size_t length;
};

ColumnView viewOf(const Columns& columns) {
    ColumnView view{};
    view.length = static_cast<std::size_t>(columns[0].size());
    for (std::size_t k = 0; k < columns.size(); ++k) {
        if (columns[k].ndim() != 1 || static_cast<std::size_t>(columns[k].shape(0)) != view.length) {
            throw py::value_error("the columns must be one-dimensional and of one length");
        }
        view.start[k] = reinterpret_cast<const char*>(columns[k].data());
        view.stride[k] = columns[k].strides(0);
    }
    return view;
}

// Record i of the columns; its tag plays no part in power.
HydroData recordAt(const ColumnView& view, std::size_t i) {
    double field[8];
    for (std::size_t k = 0; k < 8; ++k) {
        // memcpy: a field of a packed structured array need not be aligned
        std::memcpy(&field[k], view.start[k] + static_cast<py::ssize_t>(i) * view.stride[k], sizeof(double));
    }
    return HydroData{field[0], field[1], field[2], field[3], field[4], field[5], field[6], field[7], 0};
}

// Records as the core lays them out: a one-dimensional C-contiguous array
// of RECORD_DTYPE, read in place.
struct RecordSpan {
    const HydroData* data;
    std::size_t length;
};

RecordSpan spanOf(const py::array& records) {
    if (!records.dtype().equal(moduleRecordDtype()) || records.ndim() != 1 ||
        !(records.flags() & py::array::c_style)) {
        throw py::value_error("records must be a one-dimensional C-contiguous array of RECORD_DTYPE");
    }
    return {static_cast<const HydroData*>(records.data()), static_cast<std::size_t>(records.size())};
}

HydroData recordAt(const RecordSpan& span, std::size_t i) {
    return span.data[i];
}

// Power and average over columns or over records in place; the same loop
// for both, and the core's formula and running sum.
template <typename Records>
py::array_t<double> powerOf(const Records& records) {
    py::array_t<double> result(static_cast<py::ssize_t>(records.length));
    double* out = result.mutable_data();
    py::gil_scoped_release released;
    for (std::size_t i = 0; i < records.length; ++i) {
        out[i] = brelvan::recordPower(recordAt(records, i));
    }
    return result;
}

template <typename Records>
double averageOf(const Records& records) {
    py::gil_scoped_release released;
    brelvan::PowerSum total;
    for (std::size_t i = 0; i < records.length; ++i) {
        brelvan::addPower(total, recordAt(records, i));
    }
    return brelvan::averagePower(total);
}

}  // namespace

PYBIND11_MODULE(_native, m) {
    m.doc() = "The brelvan package's access to Brelvan's C++ core.";
    m.attr("RECORD_DTYPE") = recordDtype();

    py::class_<RecordReader>(m, "RecordReader")
        .def(py::init<>())
        .def("open", &openReader, py::arg("path"),
             "Opens the data file at path (bytes); 0, or the errno value that tells why not.")
        .def("read", &readChunk, py::arg("max_records"), "Reads up to max_records further records.")
        .def_property_readonly(
            "end",
            [](RecordReader& reader) {
                return endName(snapshot(reader, [](RecordReader& r) { return r.file.progress.end; }));
            },
            "Why reading ended: '' while more may follow, 'end of content', 'malformed' or 'read error'.")
        .def_property_readonly(
            "records_read",
            [](RecordReader& reader) {
                return snapshot(reader, [](RecordReader& r) { return r.recordsRead; });
            },
            "How many records the reads so far returned.")
        .def_property_readonly(
            "stop_offset",
            [](RecordReader& reader) {
                return snapshot(reader, [](RecordReader& r) { return r.file.progress.stopOffset; });
            },
            "The byte offset of the record that ended reading.")
        .def_property_readonly(
            "position",
            [](RecordReader& reader) {
                return snapshot(reader, [](RecordReader& r) { return brelvan::position(r.file.scanner); });
            },
            "Bytes of the file consumed so far.");

    m.def(
        "power", [](const Columns& columns) { return powerOf(viewOf(columns)); }, py::arg("columns"),
        "The power of each record, from its eight float64 columns.");
    m.def(
        "average", [](const Columns& columns) { return averageOf(viewOf(columns)); }, py::arg("columns"),
        "The average power of the records, from their eight float64 columns.");
    m.def(
        "record_power", [](const py::array& records) { return powerOf(spanOf(records)); }, py::arg("records"),
        "The power of each record of a one-dimensional C-contiguous array of RECORD_DTYPE.");
    m.def(
        "record_average", [](const py::array& records) { return averageOf(spanOf(records)); },
        py::arg("records"), "The average power of a one-dimensional C-contiguous array of RECORD_DTYPE.");
}
