/*
 * Turns a Python dict of reading options into the core's ReadingOptions. optionsFrom starts from
 * the core's defaults, passes each entry to setOption, which picks the field by name and converts
 * the value, and fills in the thread count if none was given. Bounds are checked once at the end,
 * over the complete set, so the order of the dict's entries does not affect that check.
 */
#include "options_binding.hpp"

#include <climits>
#include <cstdint>
#include <string>

namespace brelvan_native {

namespace {

brelvan::Layout layoutNamed(const std::string& name) {
    if (name == "lines") {
        return brelvan::Layout::lines;
    }
    if (name == "stream") {
        return brelvan::Layout::stream;
    }
    throw py::value_error("layout must be 'lines' or 'stream', not '" + name + "'");
}

brelvan::BadLines badLinesNamed(const std::string& name) {
    if (name == "error") {
        return brelvan::BadLines::error;
    }
    if (name == "warn") {
        return brelvan::BadLines::warn;
    }
    if (name == "skip") {
        return brelvan::BadLines::skip;
    }
    throw py::value_error("on_bad_lines must be 'error', 'warn' or 'skip', not '" + name + "'");
}

// A count as the core holds it: one past what it holds, a count the check
// refuses, for a Python int too large or negative, so that the message
// names the bound rather than a failed conversion.
unsigned countOf(const py::handle& value) {
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    // -1 is also a legitimate result, so only a pending Python exception, as for a str, marks a
    // failed conversion.
    if (number == -1 && PyErr_Occurred() != nullptr) {
        throw py::error_already_set();
    }
    // Both -1 and 5000000000 end up as UINT_MAX here, where a plain cast would wrap 4294967298 to
    // an acceptable-looking 2.
    if (overflow != 0 || number < 0 || static_cast<unsigned long long>(number) > UINT_MAX) {
        return UINT_MAX;
    }
    return static_cast<unsigned>(number);
}

void setOption(brelvan::ReadingOptions& options, const std::string& name, const py::handle& value) {
    if (name == "layout") {
        options.layout = layoutNamed(py::str(value));
    } else if (name == "on_bad_lines") {
        options.badLines = badLinesNamed(py::str(value));
    } else if (name == "tags_as_reals") {
        options.tagsAsReals = value.cast<bool>();
    } else if (name == "skip_lines") {
        options.skipLines = value.cast<std::uint64_t>();
    } else if (name == "threads") {
        // None counts as not given; the check in optionsFrom sees the key and would not fill it
        // in.
        options.threads = value.is_none() ? brelvan::defaultThreads() : countOf(value);
    } else if (name == "chunk_bytes") {
        options.chunkBytes = value.cast<std::size_t>();
    } else if (name == "least_parallel_bytes") {
        options.leastParallelBytes = value.cast<std::uint64_t>();
    } else if (name == "long_line_bytes") {
        options.longLineBytes = value.cast<std::size_t>();
    } else if (name == "first_line") {
        options.firstLine = value.cast<std::uint64_t>();
    } else if (name == "first_offset") {
        options.firstOffset = value.cast<std::uint64_t>();
    } else if (name == "end_offset") {
        options.endOffset = value.cast<std::uint64_t>();
    } else {
        throw py::type_error("no reading option '" + name + "'");
    }
}

}  // namespace

brelvan::ReadingOptions optionsFrom(const py::dict& given) {
    brelvan::ReadingOptions options;
    for (const auto& [key, value] : given) {
        setOption(options, py::str(key), value);
    }
    if (!given.contains("threads")) {
        options.threads = brelvan::defaultThreads();  // asked of the system only when needed
    }
    const brelvan::OptionsProblem problem = brelvan::checkOptions(options);
    if (problem != brelvan::OptionsProblem::none) {
        const char* name = brelvan::optionName(problem);
        // Quotes the caller's own value: threads given as -1 is reported as -1, not as the
        // UINT_MAX that countOf stored. The lookup relies on optionName returning the dict's key;
        // for an option not in the dict the value part is left out.
        const std::string value = given.contains(name) ? std::string(py::repr(given[name])) : "";
        throw py::value_error(brelvan::describe(problem) + (value.empty() ? "" : ", not " + value));
    }
    return options;
}

}  // namespace brelvan_native
