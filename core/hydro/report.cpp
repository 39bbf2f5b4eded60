#include "hydro/report.hpp"

#include <iostream>

#include "brelvan.hpp"

namespace brelvan {

void reportProblem(const std::string& message) {
    std::cerr << message << std::endl;  // flushed before the log is touched
    logMessage(message);
}

}  // namespace brelvan
