// brelvan._native: what the brelvan package needs of the core, registered
// here and written in the files beside: the reading options
// (options_binding), the reader over a source (reader, python_stream), the
// running summary (summary_binding), and the records as numpy arrays with
// what is computed over them by the core's formula (record_arrays).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "options_binding.hpp"
#include "reader.hpp"
#include "record_arrays.hpp"
#include "summary_binding.hpp"

namespace py = pybind11;

namespace {

using namespace brelvan_native;

// Options are built from a dict through optionsFrom, which converts and checks them in one go, and
// Python gets no setter afterwards. So an Options object has passed checkOptions, and nothing
// bound here can move it out of bounds later. A field made writable would need that check run
// again.
void registerOptions(py::module_& m) {
    using brelvan::ReadingOptions;
    // threads reads back with the default filled in: for a dict without it, or with None, it shows
    // the count defaultThreads gave.
    py::class_<ReadingOptions>(m, "Options")
        .def(py::init(&optionsFrom), py::arg("options"),
             "The core's reading options for a dict of the package's (layout, on_bad_lines, "
             "tags_as_reals, skip_lines, threads, chunk_bytes, least_parallel_bytes, long_line_bytes, "
             "first_line, first_offset, end_offset); ValueError for one out of its bounds.")
        .def_readonly("threads", &ReadingOptions::threads, "The threads a reading with these options uses.");
    // Lets a bound function that takes ReadingOptions accept a plain dict, by calling Options on
    // it. This must follow the class registration, since pybind11 looks the target type up here
    // and fails the import when it is unknown. An exception raised in such a conversion is dropped
    // by pybind11 and becomes its TypeError about incompatible arguments; calling Options directly
    // keeps the message that names the option.
    py::implicitly_convertible<py::dict, ReadingOptions>();
    m.def("buffer_bound", &brelvan::bufferBound, py::arg("options"),
          "The most bytes a reading session's buffers hold at once with these reading options.");
    // The same function optionsFrom falls back on when threads is missing or None.
    m.def("default_threads", &brelvan::defaultThreads,
          "The threads a reading uses when none are named: the CPUs this process may run on.");
    // Copied into the module at import: rebinding the attribute in Python does not move the core's
    // own limit.
    m.attr("MOST_THREADS") = brelvan::kMostThreads;
}

// export_values is not called, so the members stay inside the enum: Python writes End.bad_line,
// and the module gains no bare name such as closed.
void registerEnd(py::module_& m) {
    using brelvan::SessionEnd;
    // Without the __bool__ that ends this chain, End.reading would be true as well, since a Python
    // object is true unless its type says otherwise. With it, a caller can loop while not
    // reader.end.
    py::enum_<SessionEnd>(m, "End", "Why a reading ended; false while more may follow.")
        .value("reading", SessionEnd::reading, "More records may follow.")
        .value("end_of_content", SessionEnd::endOfContent, "Only whitespace was left.")
        .value("malformed_record", SessionEnd::malformedRecord,
               "As a stream: a record incomplete or holding a token that is not a number.")
        .value("bad_line", SessionEnd::badLine,
               "By lines: a line that is not one record (problem says what).")
        .value("read_error", SessionEnd::readError, "The source could not be read to its end.")
        .value("interrupted", SessionEnd::interrupted, "The interrupt (Ctrl-C) stopped it.")
        .value("closed", SessionEnd::closed, "The reader was closed.")
        .def("__bool__", &ended);
}

// A Reader is created without a source; open or open_stream gives it one, and the read methods
// then take blocks of records until end turns true. After End.bad_line, problem tells what was
// wrong, and skip_rest_of_line comes before the next read to go on at the following line.
void registerReader(py::module_& m) {
    // open reports failure through its return value, so the caller has to test it for nonzero. A
    // stream's exception takes another way: readPythonStream stores it in the Reader and gives no
    // bytes on later calls. Bytes that came before an ordinary exception in the same call are
    // still delivered, so records can precede the error that raise_source_error then raises; a
    // KeyboardInterrupt discards that call's bytes.
    py::class_<Reader>(m, "Reader")
        .def(py::init<>())
        .def("open", &openPath, py::arg("path"), py::arg("options"),
             "Opens the data file at path (bytes) for reading with options; 0, or the errno value that "
             "tells why not.")
        .def("open_stream", &openStream, py::arg("stream"), py::arg("options"), py::arg("size_hint") = 0,
             py::arg("whole_file") = false,
             "Reads from a binary file object (its readinto, or read) with options; size_hint, when not 0, "
             "is how many bytes it is expected to give; whole_file, that it is a file the package opened "
             "(a compressed one), which worker threads may then read ahead of.")
        .def("request_close", &requestClose,
             "Makes a read under way in another thread end, as closed, within a block.")
        .def("close", &closeReader,
             "Stops reading: a read under way ends, the worker threads end and the file is closed.")
        .def("forget_threads", &forgetThreads,
             "After fork(), in the child: lets go of the worker threads, which exist in the parent alone.")
        .def("raise_source_error", &raiseSourceError,
             "Raises what the file object raised, when reading stopped before it came to it.")
        .def("read", &readRecords, py::arg("max_records"), "Reads up to max_records further records.")
        .def("read_with_lines", &readRecordsWithLines, py::arg("max_records"),
             "Reads up to max_records further records, and the line of each (by lines; none as a stream).")
        .def("summarize", &summarizeRecords, py::arg("summary"), py::arg("max_records"),
             "Adds up to max_records further records to summary, keeping none.")
        .def("read_powers", &readPowers, py::arg("max_records"),
             "Reads up to max_records further records as two arrays: the tag (int32) and the power "
             "(float64) of each.")
        .def("read_powers_with_lines", &readPowersWithLines, py::arg("max_records"),
             "Reads up to max_records further records as their tags and powers, and the line of each "
             "(uint64; by lines, none as a stream).")
        .def("skip_rest_of_line", &skipRestOfLine, "After a bad line, goes on at the next line.")
        .def_property_readonly("end", &readerEnd, "Why reading ended (End.reading while more may follow).")
        .def_property_readonly("problem", &problem,
                               "The (line, column, message) of the bad line that ended reading, or None.")
        .def_property_readonly("skipped_lines", &skippedLines,
                               "(count, [(line, column, message), ...]): the lines skipped so far and the "
                               "first few.")
        .def_property_readonly("stop_place", &stopPlace,
                               "(line, column) of where reading stopped; 0 for what cannot be told.")
        .def_property_readonly("records_read", &recordsRead, "How many records the reads so far returned.")
        .def_property_readonly("worker_records", &workerRecords,
                               "Of the records returned, how many the worker threads read.")
        .def_property_readonly("buffer_peak", &bufferPeak,
                               "The most bytes the session's reading buffers held at once.")
        .def_property_readonly("stop_offset", &stopOffset,
                               "The byte offset of the record that ended reading.")
        .def_property_readonly("first_offset", &firstOffset,
                               "Where reading began: for a part, the first line start at or after its start.")
        .def_property_readonly("next_line", &nextLine,
                               "The line reading stands at: at the end, one past the source's last line.")
        .def_property_readonly("stop_text", &stopText,
                               "Up to 256 bytes from where reading stopped, as far as they are still held.")
        .def_property_readonly("position", &position, "Bytes of the source consumed so far.");
}

// Assignment in Python only shares a summary, so copy is what keeps one state while the original
// goes on adding records.
void registerSummary(py::module_& m) {
    using brelvan::RecordSummary;
    // The two functions given to py::pickle belong together: summaryFromState has to accept
    // exactly what summaryState returns, so a change to the state must be made in both.
    py::class_<RecordSummary>(m, "Summary")
        .def(py::init<>())
        .def("copy", &copySummary, "A summary of the same records, apart from this one.")
        .def("update", &updateSummary, py::arg("records"),
             "Adds records (a one-dimensional C-contiguous array of RECORD_DTYPE).")
        .def("update_powers", &updateSummaryPowers, py::arg("tags"), py::arg("powers"),
             "Adds records given the tag and the power of each (as read_powers gives them), in order.")
        .def_property_readonly("count", &summaryCount)
        .def_property_readonly("sum", &summarySum)
        .def_property_readonly("average", &summaryAverage)
        .def_readonly("tag_min", &RecordSummary::tagMin)
        .def_readonly("tag_max", &RecordSummary::tagMax)
        .def_readonly("tags_increase", &RecordSummary::tagsIncrease)
        .def_property_readonly("lowest", &summaryLowest)
        .def_property_readonly("highest", &summaryHighest)
        .def(py::pickle(&summaryState, &summaryFromState));
}

// Records come in two forms here: one array of RECORD_DTYPE, or eight separate float64 columns.
// The columns leave out the tag, which the power does not depend on.
void registerRecords(py::module_& m) {
    m.attr("RECORD_DTYPE") = recordDtype();
    // A row has ten values, the tag, eight fields and the power, or eleven when seconds is given
    // and the time leads.
    m.def("csv_rows", &csvRowsOf, py::arg("records"), py::arg("seconds") = py::none(), py::arg("zone") = "",
          "CSV rows of records ([time,]tag, the eight fields, power), every real in its shortest exact "
          "form; seconds (since 1970, on the clock zone names) gives each record's time, zone (an offset "
          "from UTC such as +01:00, or nothing) follows it.");
    // The result covers ten kinds: five factors, three percentages, a repeated tag and a backward
    // one. previous_tag links one block to the next: if the last block ended with tag 7 and this
    // one starts with 7, the repeat is still seen. kept limits the places listed, not the count.
    m.def("flag_implausible", &flagImplausible, py::arg("records"), py::arg("previous_tag"), py::arg("kept"),
          "For each kind of implausible value (factor1-5 not above zero, efficiencyPercent1-3 outside "
          "(0, 100], a tag that repeats, one that goes backwards): (count, the first kept records' "
          "places).");
    m.def("power", &powerOfColumns, py::arg("columns"),
          "The power of each record, from its eight float64 columns.");
    m.def("average", &averageOfColumns, py::arg("columns"),
          "The average power of the records, from their eight float64 columns.");
    // A slice with a step, such as records[::2], is not contiguous and has to be copied into a
    // contiguous array first.
    m.def("record_power", &powerOfRecords, py::arg("records"),
          "The power of each record of a one-dimensional C-contiguous array of RECORD_DTYPE.");
    m.def("record_average", &averageOfRecords, py::arg("records"),
          "The average power of a one-dimensional C-contiguous array of RECORD_DTYPE.");
    // Adds a reference that nothing gives back, so the count cannot fall to zero and the
    // destructor does not run. Once per object is enough.
    m.def(
        "keep_for_good", [](const py::object& object) { object.inc_ref(); }, py::arg("object"),
        "Keeps object alive until the process ends, never freed: for what another thread, gone after a "
        "fork(), may have left locked.");
}

}  // namespace

// The name _native has to match the extension module's own name, because Python looks for the init
// function PyInit__native. The body runs at import, and an exception from any registration makes
// the import fail.
PYBIND11_MODULE(_native, m) {
    m.doc() = "The brelvan package's access to Brelvan's C++ core.";
    registerRecords(m);
    // With Options and End registered before Reader, the signatures pybind11 writes into Reader's
    // docstrings can show their Python names.
    registerOptions(m);
    registerEnd(m);
    // Argument types are looked up when a method is called, so summarize can take a Summary
    // although that class is registered after this.
    registerReader(m);
    registerSummary(m);
}
