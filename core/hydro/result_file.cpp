#include <fstream>
#include <iomanip>
#include <locale>

#include "brelvan.hpp"
#include "hydro/report.hpp"
#include "platform/file_names.hpp"

bool savePowerOutput(const std::string& filename, double powerOutput) {
    std::ofstream out;
    out.imbue(std::locale::classic());  // "1234.50", whatever the global locale
    if (brelvan::isUsableFileName(filename)) {
        out.open(filename);
    }
    if (!out.is_open()) {
        brelvan::reportProblem("Error: Could not open the output file.");
        return false;
    }
    out << std::fixed << std::setprecision(2) << powerOutput;
    out.close();  // the bytes reach the file here: a full disk shows now
    if (out.fail()) {
        brelvan::reportProblem("Error: Could not write the output file.");
        return false;
    }
    return true;
}
