/*
 * Turns filled record blocks into numpy arrays and computes powers, averages, CSV rows and
 * implausible-value flags over arrays that Python passes in. Input is checked first and reduced to
 * raw pointers, by spanOf for record arrays and by viewOf for separate columns; the loops then run
 * on those pointers with the GIL released, and Python objects are built once it is held again. The
 * pointers own nothing, so the caller's arrays must outlive each call.
 */
#include "record_arrays.hpp"

#include <cstring>

#include "hydro/csv_rows.hpp"
#include "hydro/plausibility.hpp"
#include "hydro/power_formula.hpp"
#include "hydro/power_sum.hpp"

namespace brelvan_native {

// Marked as an aligned struct, so that numpy keeps the layout (and the
// dtype) when it concatenates or promotes.
py::dtype recordDtype() {
    // The format strings are not derived from HydroData: a member whose type changes needs its
    // format changed here too.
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
    // The size includes the padding after the tag: eight f8 and an i4 fill 68 bytes, but with
    // 8-byte alignment the record takes 72, and numpy must step by that.
    layout["itemsize"] = sizeof(HydroData);
    return py::module_::import("numpy").attr("dtype")(layout, py::arg("align") = true);
}

py::dtype moduleRecordDtype() {
    // Looked up through Python on each call, so the GIL must be held.
    return py::module_::import("brelvan._native").attr("RECORD_DTYPE").cast<py::dtype>();
}

py::array toArray(RecordBlock& block, const py::dtype& dtype) {
    // An empty block keeps whatever it reserved, and its own destructor frees that.
    if (block.size == 0) {
        return py::array(dtype, std::vector<py::ssize_t>{0});
    }
    // Cuts the reserved room to the records held, and may move the block, so the pointer is taken
    // only afterwards.
    resize(block, block.size);
    py::capsule owner(block.data, [](void* data) { std::free(data); });
    // From here the capsule alone frees the memory; left set, the pointer would be freed a second
    // time by the block's destructor.
    block.data = nullptr;
    return py::array(dtype, {static_cast<py::ssize_t>(block.size)},
                     {static_cast<py::ssize_t>(sizeof(HydroData))}, owner.get_pointer(), owner);
}

RecordSpan spanOf(const py::array& records) {
    // A slice such as records[::2] is refused, since its records do not lie side by side as
    // indexing a HydroData pointer requires.
    if (!records.dtype().equal(moduleRecordDtype()) || records.ndim() != 1 ||
        !(records.flags() & py::array::c_style)) {
        throw py::value_error("records must be a one-dimensional C-contiguous array of RECORD_DTYPE");
    }
    return {static_cast<const HydroData*>(records.data()), static_cast<std::size_t>(records.size())};
}

namespace {

struct ColumnView {
    std::array<const char*, 8> start;
    std::array<py::ssize_t, 8> stride;
    std::size_t length;
};

ColumnView viewOf(const Columns& columns) {
    ColumnView view{};
    view.length = static_cast<std::size_t>(columns[0].size());
    for (std::size_t k = 0; k < columns.size(); ++k) {
        // The number of dimensions is tested first, because a zero-dimensional array has no
        // shape(0) to ask for.
        if (columns[k].ndim() != 1 || static_cast<std::size_t>(columns[k].shape(0)) != view.length) {
            throw py::value_error("the columns must be one-dimensional and of one length");
        }
        view.start[k] = reinterpret_cast<const char*>(columns[k].data());
        // Strides are in bytes and may be negative, as for a reversed column, which is why
        // recordAt multiplies with a signed index.
        view.stride[k] = columns[k].strides(0);
    }
    return view;
}

// Record i of the columns; its tag plays no part in power.
HydroData recordAt(const ColumnView& view, std::size_t i) {
    // With packed rows of 68 bytes, record 3 of a column starts 204 bytes in, which is no multiple
    // of 8.
    double field[8];
    for (std::size_t k = 0; k < 8; ++k) {
        // memcpy: a field of a packed structured array need not be aligned
        std::memcpy(&field[k], view.start[k] + static_cast<py::ssize_t>(i) * view.stride[k], sizeof(double));
    }
    return HydroData{field[0], field[1], field[2], field[3], field[4], field[5], field[6], field[7], 0};
}

HydroData recordAt(const RecordSpan& span, std::size_t i) {
    return span.data[i];
}

// Power and average over columns or over records in place; the same loop
// for both, and the core's formula and running sum.
template <typename Records>
py::array_t<double> powerOf(const Records& records) {
    // Allocated while the GIL is held and declared before the release, so that if the loop throws,
    // the GIL is back before the array is let go.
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

py::array_t<double> powerOfColumns(const Columns& columns) {
    return powerOf(viewOf(columns));
}

double averageOfColumns(const Columns& columns) {
    return averageOf(viewOf(columns));
}

py::array_t<double> powerOfRecords(const py::array& records) {
    return powerOf(spanOf(records));
}

double averageOfRecords(const py::array& records) {
    return averageOf(spanOf(records));
}

py::bytes csvRowsOf(const py::array& records, const Times& seconds, const std::string& zone) {
    const RecordSpan span = spanOf(records);
    // Checked before the GIL is released, since csvRows gets one length for both the records and
    // the times.
    if (seconds && static_cast<std::size_t>(seconds->size()) != span.length) {
        throw py::value_error("seconds must hold one time per record");
    }
    const std::int64_t* times = seconds ? seconds->data() : nullptr;
    std::string rows;
    {
        py::gil_scoped_release released;
        rows = brelvan::csvRows(span.data, span.length, times, zone);
    }
    // Copies the finished text into a Python object, which needs the GIL again.
    return py::bytes(rows);
}

py::list flagImplausible(const py::array& records, std::optional<std::int64_t> previousTag,
                         std::size_t kept) {
    const RecordSpan span = spanOf(records);
    brelvan::Flagged flagged;
    {
        py::gil_scoped_release released;
        flagged = brelvan::flagRecords(span.data, span.length, previousTag, kept);
    }
    py::list result;
    // The place in the list is the kind's index, so kinds with a count of zero keep their entry.
    for (std::size_t kind = 0; kind < brelvan::kFlagKinds; ++kind) {
        result.append(py::make_tuple(flagged.count[kind], flagged.first[kind]));
    }
    return result;
}

}  // namespace brelvan_native
