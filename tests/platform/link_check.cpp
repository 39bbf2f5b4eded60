// A program that uses the whole core, so that linking it shows that every
// function the Brelvan module needs resolves on a platform where the tests
// themselves cannot run.
#include <vector>

#include "brelvan.hpp"

int main(int argc, char**) {
    if (argc > 1) {  // never run: only linked
        HydroData data{};
        std::vector<HydroData> records;
        logMessage("link check");
        loadHydroData("hydro_input.txt", data);
        loadMultipleHydroData("hydro_input.txt", records);
        savePowerOutput("hydro_output.txt",
                        calculatePowerOutput(data) + calculateAveragePowerOutput(records));
        return main_func();
    }
    return 0;
}
