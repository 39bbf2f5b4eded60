#include "platform/file_names.hpp"

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace brelvan {

bool isUsableFileName(const std::string& filename) {
    return filename.find('\0') == std::string::npos;
}

#ifdef _WIN32
// The one place that opens files by their UTF-16 names. u8path turns UTF-8
// into the path's wide form, which _wfopen takes; bytes that are not UTF-8
// name no file.
namespace {

bool widePath(const std::string& filename, std::filesystem::path& path) {
    try {
        path = std::filesystem::u8path(filename);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

std::FILE* openForReading(const std::string& filename, NameEncoding encoding, ReadMode mode) {
    const bool bytes = mode == ReadMode::bytes;
    if (encoding == NameEncoding::platform) {
        return std::fopen(filename.c_str(), bytes ? "rb" : "r");
    }
    std::filesystem::path path;
    if (!widePath(filename, path)) {
        errno = EINVAL;
        return nullptr;
    }
    return _wfopen(path.c_str(), bytes ? L"rb" : L"r");
}

bool isFolder(const std::string& filename, NameEncoding encoding) {
    std::filesystem::path path = filename;
    if (encoding == NameEncoding::utf8 && !widePath(filename, path)) {
        return false;
    }
    std::error_code ignored;
    return std::filesystem::is_directory(path, ignored);
}
#else
std::FILE* openForReading(const std::string& filename, NameEncoding, ReadMode mode) {
    return std::fopen(filename.c_str(), mode == ReadMode::bytes ? "rb" : "r");
}

bool isFolder(const std::string& filename, NameEncoding) {
    std::error_code ignored;
    return std::filesystem::is_directory(filename, ignored);
}
#endif

}  // namespace brelvan
