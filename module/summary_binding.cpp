/*
 * Carries a running summary of records between Python and the core. Both update functions pass
 * their input in array order to brelvan::addRecord, adding to what the summary already holds. They
 * take pointers and lengths from the arrays while holding the GIL, then loop without it. The state
 * functions mirror each other position by position, so a field added to one must be added to the
 * other.
 */
#include "summary_binding.hpp"

#include "hydro/power_sum.hpp"
#include "record_arrays.hpp"

namespace brelvan_native {

namespace {

// (power, index, tag) of an extreme, or None when there is none.
py::object extreme(const brelvan::PowerExtreme& e) {
    if (!e.found) {
        return py::none();
    }
    return py::make_tuple(e.power, e.index, e.tag);
}

// Unlike extreme, this keeps found as a fourth entry, so an extreme not yet found also makes the
// round trip.
py::tuple extremeState(const brelvan::PowerExtreme& e) {
    return py::make_tuple(e.power, e.index, e.tag, e.found);
}

brelvan::PowerExtreme extremeFromState(const py::handle& state) {
    const auto fields = py::reinterpret_borrow<py::tuple>(state);
    if (fields.size() != 4) {
        throw py::value_error("not the state of a summary");
    }
    return {fields[0].cast<double>(), fields[1].cast<std::uint64_t>(), fields[2].cast<int>(),
            fields[3].cast<bool>()};
}

}  // namespace

brelvan::RecordSummary copySummary(const brelvan::RecordSummary& summary) {
    return summary;
}

void updateSummary(brelvan::RecordSummary& into, const py::array& records) {
    const RecordSpan span = spanOf(records);
    // Comes after spanOf, which handles a Python object; the destructor takes the GIL back, even
    // on an exception.
    py::gil_scoped_release released;
    for (std::size_t i = 0; i < span.length; ++i) {
        brelvan::addRecord(into, span.data[i]);
    }
}

void updateSummaryPowers(brelvan::RecordSummary& into, const Tags& tags, const Powers& powers) {
    // One count bounds the reads of both arrays, so 3 tags with 2 powers throw before power[2] is
    // read. Two empty arrays pass and add nothing.
    if (tags.ndim() != 1 || powers.ndim() != 1 || tags.size() != powers.size()) {
        throw py::value_error("tags and powers must be one-dimensional and of one length");
    }
    const int* tag = tags.data();
    const double* power = powers.data();
    const auto count = static_cast<std::size_t>(tags.size());
    py::gil_scoped_release released;
    // The factors stay zero: each power comes from the caller's array, and only the tag changes
    // per pass.
    HydroData data{};
    for (std::size_t i = 0; i < count; ++i) {
        data.tag = tag[i];
        brelvan::addRecord(into, data, power[i]);
    }
}

std::size_t summaryCount(const brelvan::RecordSummary& summary) {
    return summary.total.count;
}

double summarySum(const brelvan::RecordSummary& summary) {
    return summary.total.sum;
}

double summaryAverage(const brelvan::RecordSummary& summary) {
    return brelvan::averagePower(summary.total);
}

py::object summaryLowest(const brelvan::RecordSummary& summary) {
    return extreme(summary.lowest);
}

py::object summaryHighest(const brelvan::RecordSummary& summary) {
    return extreme(summary.highest);
}

py::tuple summaryState(const brelvan::RecordSummary& s) {
    return py::make_tuple(s.total.sum, s.total.count, extremeState(s.lowest), extremeState(s.highest),
                          s.tagMin, s.tagMax, s.tagsIncrease);
}

brelvan::RecordSummary summaryFromState(const py::tuple& state) {
    // Seven entries as summaryState writes them: two for the total, two nested extremes, three for
    // the tags.
    if (state.size() != 7) {
        throw py::value_error("not the state of a summary");
    }
    brelvan::RecordSummary s;
    s.total.sum = state[0].cast<double>();
    s.total.count = state[1].cast<std::size_t>();
    s.lowest = extremeFromState(state[2]);
    s.highest = extremeFromState(state[3]);
    s.tagMin = state[4].cast<int>();
    s.tagMax = state[5].cast<int>();
    s.tagsIncrease = state[6].cast<bool>();
    return s;
}

}  // namespace brelvan_native
