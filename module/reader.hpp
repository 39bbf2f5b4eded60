// The package's native reader: one reading of a source by the core's
// reading session (records/reading_session.hpp), a data file by name or a
// Python binary file object, with the GIL released while it reads. The
// package's Reading wraps one; the session is the core's. Every call that
// reads takes the reader's lock, so that a read in one thread and a look
// at where reading stopped in another do not meet.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "hydro/record_summary.hpp"
#include "record_arrays.hpp"
#include "records/reading_session.hpp"

namespace brelvan_native {

namespace py = pybind11;

// Between blocks and chunks, every 20 ms at most, the session asks the
// interrupt callback (python_stream.hpp), which lets Python handle
// signals, so that Ctrl-C stops a long read within moments.
struct Reader {
    py::dtype dtype = moduleRecordDtype();
    brelvan::ReadingSession session;
    py::object stream;                                 // the file object, when reading from one
    std::optional<py::error_already_set> pythonError;  // raised by the stream or a signal handler
    bool signalled = false;                            // pythonError is what a signal handler raised
    std::mutex busy;                                   // the GIL is not held while the session reads
    bool forked = false;  // in a child made by fork(), where busy may be held for ever
};

// Opens the data file at path: UTF-8, as Python's file system encoding is
// on Windows; bytes as they are elsewhere. 0, or the errno value.
int openPath(Reader& reader, const std::string& path, const brelvan::ReadingOptions& options);

// Reads from a binary file object; sizeHint, when not 0, is how many bytes
// it is expected to give; wholeFile, that the package opened it whole.
void openStream(Reader& reader, py::object stream, const brelvan::ReadingOptions& options,
                std::uint64_t sizeHint, bool wholeFile);

void requestClose(Reader& reader);
void closeReader(Reader& reader);
void forgetThreads(Reader& reader);

// Raises what the file object raised, when reading stopped before it came
// to it.
void raiseSourceError(Reader& reader);

// Up to maxRecords further records; with their lines (by lines; none as a
// stream); added to a summary, kept nowhere; as their tags and powers.
py::array readRecords(Reader& reader, std::size_t maxRecords);
std::pair<py::array, py::array_t<std::uint64_t>> readRecordsWithLines(Reader& reader, std::size_t maxRecords);
void summarizeRecords(Reader& reader, brelvan::RecordSummary& into, std::size_t maxRecords);
std::pair<py::array_t<int>, py::array_t<double>> readPowers(Reader& reader, std::size_t maxRecords);
// The tags, powers and lines (by lines; none as a stream) of up to
// maxRecords further records.
using PowersRead = std::tuple<py::array_t<int>, py::array_t<double>, py::array_t<std::uint64_t>>;
PowersRead readPowersWithLines(Reader& reader, std::size_t maxRecords);

void skipRestOfLine(Reader& reader);

// Where and why reading stopped, and what it did, for the package's
// messages and checks.
brelvan::SessionEnd readerEnd(Reader& reader);
// Whether a reading ended at all: false while more may follow, so that
// `while not reader.end` reads on.
bool ended(brelvan::SessionEnd end);
py::object problem(Reader& reader);
py::tuple skippedLines(Reader& reader);
std::pair<std::uint64_t, std::uint64_t> stopPlace(Reader& reader);
std::uint64_t recordsRead(Reader& reader);
std::uint64_t workerRecords(Reader& reader);
std::uint64_t bufferPeak(Reader& reader);
std::uint64_t stopOffset(Reader& reader);
// The line the reading stands at: past its end, one more than the lines of
// the source (counted from the first line the options name).
std::uint64_t nextLine(Reader& reader);
// Where the reading began: for a part, the first line start the core found.
std::uint64_t firstOffset(Reader& reader);
py::bytes stopText(Reader& reader);
std::uint64_t position(Reader& reader);

}  // namespace brelvan_native
