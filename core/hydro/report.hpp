// Reporting a problem to the user: a line on standard error, then the same
// text in the log.
#pragma once

#include <string>

namespace brelvan {

void reportProblem(const std::string& message);

}  // namespace brelvan
