// Checks on file names made before a file is opened.
#pragma once

#include <string>

namespace brelvan {

// The file streams take a C string, so a name holding a NUL byte would be
// cut short there and name a different file. Such a name opens nothing.
bool isUsableFileName(const std::string& filename);

}  // namespace brelvan
