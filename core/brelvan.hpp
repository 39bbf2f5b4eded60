// The hydro power core: one plain record and the seven functions that the
// Brelvan module exposes to Python.
#pragma once

#include <string>
#include <vector>

// One set of hydrodynamic data. The field order is also the order of the
// values in an input file.
struct HydroData {
    double factor1;
    double factor2;
    double factor3;
    double factor4;
    double factor5;
    double efficiencyPercent1;
    double efficiencyPercent2;
    double efficiencyPercent3;
    int tag;  // kept with the record; no calculation reads it
};

// Power of one record in watts: the five factors times the three
// efficiencies, the latter given in percent.
double calculatePowerOutput(const HydroData& data);

// Appends a timestamped two-line entry to "hydro_calculator.log".
void logMessage(const std::string& message);

// Reads the first record of a file into data; false when the file cannot be
// opened or reading it fails (an I/O error). A file without a complete first
// record leaves data as it was and gives true.
bool loadHydroData(const std::string& filename, HydroData& data);

// Writes powerOutput with two decimals to filename, replacing its content;
// false when the file cannot be opened or written.
bool savePowerOutput(const std::string& filename, double powerOutput);

// Mean power of the records in watts; NaN for an empty vector.
double calculateAveragePowerOutput(const std::vector<HydroData>& dataSets);

// Appends every complete record of a file to dataSets, in file order; false
// when the file cannot be opened or cannot be read to its end (an I/O
// error), the records read before the error kept.
bool loadMultipleHydroData(const std::string& filename, std::vector<HydroData>& dataSets);

// The whole job: "hydro_input.txt" to the log and "hydro_output.txt".
// Returns 0 on success, 1 on failure.
int main_func();
