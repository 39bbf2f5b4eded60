// The reading options as the package gives them, a dict of its names
// ("layout": "lines", "threads": 4, ...), converted to the core's once and
// checked by the core's one check: the package's ReadOptions and every
// reading it opens go through here.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "records/reading_options.hpp"

namespace brelvan_native {

namespace py = pybind11;

// The core's options for the package's: ValueError naming the option and
// its bounds when one is out of them, TypeError for a name no option has;
// with no threads given (or None), the core's default count.
brelvan::ReadingOptions optionsFrom(const py::dict& given);

}  // namespace brelvan_native
