#include "file_names.hpp"

#include <filesystem>
#include <system_error>

namespace brelvan {

bool isUsableFileName(const std::string& filename) {
    return filename.find('\0') == std::string::npos;
}

bool isReadableFileName(const std::string& filename) {
    std::error_code error;
    return isUsableFileName(filename) && !std::filesystem::is_directory(filename, error);
}

}  // namespace brelvan
