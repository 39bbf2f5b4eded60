#include <ios>
#include <locale>
#include <sstream>

#include "brelvan.hpp"
#include "hydro/input_file.hpp"
#include "hydro/power_sum.hpp"
#include "hydro/report.hpp"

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
    // Records are averaged as they are read and never kept, so memory does
    // not grow with the input.
    brelvan::PowerSum total;
    if (!brelvan::readEachRecord("hydro_input.txt",
                                 [&total](const HydroData& data) { brelvan::addPower(total, data); })) {
        return 1;
    }
    // An average over nothing is NaN, not a result: fail instead.
    if (total.count == 0) {
        brelvan::reportProblem("Error: No complete data set in the input file.");
        return 1;
    }
    const double average = brelvan::averagePower(total);
    logMessage("Calculated average power output: " + sixDecimals(average) + " watts.");
    return savePowerOutput("hydro_output.txt", average) ? 0 : 1;
}
