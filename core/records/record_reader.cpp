#include "records/record_reader.hpp"

#include <cerrno>
#include <cstdio>

namespace brelvan {

int openDataFile(const std::string& filename, std::unique_ptr<std::FILE, CloseFile>& file,
                 NameEncoding encoding, ReadMode mode) {
    if (!isUsableFileName(filename)) {
        return EINVAL;
    }
    if (isFolder(filename, encoding)) {
        return EISDIR;  // fopen may open a folder, whose reading then fails
    }
    errno = 0;
    // Text mode unless asked otherwise: the data file is text.
    file.reset(openForReading(filename, encoding, mode));
    if (file == nullptr) {
        return errno != 0 ? errno : EIO;
    }
    // The scanner reads in large blocks of its own: a second buffer would
    // only copy every byte once more.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    return 0;
}

int openRecordFile(const std::string& filename, RecordFile& file, NameEncoding encoding, ReadMode mode) {
    const int error = openDataFile(filename, file.file, encoding, mode);
    if (error == 0) {
        file.scanner = makeScanner(sourceOf(file.file.get()));
    }
    return error;
}

}  // namespace brelvan
