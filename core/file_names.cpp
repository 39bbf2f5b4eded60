/*
 * Searches the string's full length, so an empty name passes.
 */
#include "file_names.hpp"

namespace brelvan {

bool isUsableFileName(const std::string& filename) {
    return filename.find('\0') == std::string::npos;
}

}  // namespace brelvan
