// The Brelvan extension module: its docstring and the registration table.
// Functions are registered in this order, positionally, with no argument
// names or defaults.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>  // sequence <-> std::vector conversion

#include "brelvan.hpp"

// Importing the extension runs this body once, which attaches the docstring and binds free
// functions of the core to Python names. A call from Python then goes through pybind11's argument
// conversion straight into the C++ function, with no wrapper code here. The name Brelvan has to
// match the built extension's file name, since Python's import looks for PyInit_Brelvan.
PYBIND11_MODULE(Brelvan, m) {
    m.doc() =
        "\n"
        "        A demonstration of using C++ code\n"
        "        in Python by packaging the former\n"
        "        in a Python package using pybind11.\n"
        "\n"
        "        ----------------------------------\n"
        "\n"
        "        For use of:\n"
        "        WDT4806 Programming Assignment\n"
        "    ";

    // The plain address compiles only while the function has a single overload; a second one would
    // need py::overload_cast or a cast here.
    m.def("calculatePowerOutput", &calculatePowerOutput,
          "Function to calculate the power output using the combined efficiencies of multiple "
          "components.");
    m.def("logMessage", &logMessage, "Function to log messages.");
    m.def("loadHydroData", &loadHydroData, "Function to load hydrodynamic data from a file.");
    m.def("savePowerOutput", &savePowerOutput, "Function to save power output to a file.");
    // With pybind11/stl.h, std::vector arguments are filled by copying the Python sequence, so
    // changes made to them in C++ don't reach the caller's list.
    m.def("calculateAveragePowerOutput", &calculateAveragePowerOutput,
          "Function to calculate average power output from multiple data sets.");
    m.def("loadMultipleHydroData", &loadMultipleHydroData,
          "Function to load multiple hydrodynamic data sets from a file.");
    // No call guard is given, so pybind11 enters the function holding the GIL.
    m.def("main_func", &main_func,
          "Main function that orchestrates the reading, calculating, and output writing.");
}
