#include <ios>
#include <locale>
#include <sstream>
#include <vector>

#include "brelvan.hpp"
#include "report.hpp"

namespace {

// The average as printf's "%f" writes it in the C locale: fixed notation
// with six decimals, "nan" and "inf" as they are.
std::string sixDecimals(double value) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << std::fixed << value;
    return text.str();
}

}  // namespace

int main_func() {
    std::vector<HydroData> dataSets;
    if (!loadMultipleHydroData("hydro_input.txt", dataSets)) {
        return 1;
    }
    // An average over nothing is NaN, not a result: fail instead.
    if (dataSets.empty()) {
        brelvan::reportProblem("Error: No complete data set in the input file.");
        return 1;
    }
    const double average = calculateAveragePowerOutput(dataSets);
    logMessage("Calculated average power output: " + sixDecimals(average) + " watts.");
    return savePowerOutput("hydro_output.txt", average) ? 0 : 1;
}
