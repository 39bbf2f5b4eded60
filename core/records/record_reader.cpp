#include "records/record_reader.hpp"

#include <cerrno>
#include <cstdio>

namespace brelvan {

int openRecordFile(const std::string& filename, RecordFile& file, NameEncoding encoding, ReadMode mode) {
    if (!isUsableFileName(filename)) {
        return EINVAL;
    }
    if (isFolder(filename, encoding)) {
        return EISDIR;  // fopen may open a folder, whose reading then fails
    }
    errno = 0;
    file.file.reset(
        openForReading(filename, encoding, mode));  // text mode, unless asked: the data file is text
    if (file.file == nullptr) {
        return errno != 0 ? errno : EIO;
    }
    // The scanner reads in large blocks of its own: a second buffer would
    // only copy every byte once more.
    std::setvbuf(file.file.get(), nullptr, _IONBF, 0);
    file.scanner = makeScanner(sourceOf(file.file.get()));
    return 0;
}

}  // namespace brelvan
