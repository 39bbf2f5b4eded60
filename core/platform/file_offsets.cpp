/*
 * Reads at an offset go through pread on the stream's descriptor, bypassing its buffer and
 * position, while seekFile moves the stream itself; the Windows branch offers only the seek.
 */
#include "platform/file_offsets.hpp"

#ifndef _WIN32
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#endif

namespace brelvan {

#ifdef _WIN32

bool canReadAt(std::FILE*) {
    return false;
}

std::size_t readFileAt(std::FILE*, std::uint64_t, char*, std::size_t, bool& failed) {
    // Set so that the 0 returned is not taken for the end of the file.
    failed = true;
    return 0;
}

bool seekFile(std::FILE* file, std::uint64_t offset) {
    return _fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0;
}

#else

bool canReadAt(std::FILE* file) {
    return file != nullptr && fileno(file) >= 0;
}

std::size_t readFileAt(std::FILE* file, std::uint64_t offset, char* buffer, std::size_t size, bool& failed) {
    failed = false;
    const int descriptor = fileno(file);
    std::size_t got = 0;
    // pread may give less than asked: if 60 of 100 bytes come, the next turn asks for 40 at offset
    // + 60.
    while (got < size) {
        const std::uint64_t at = offset + got;
        if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
            break;  // past any offset the system takes: the end
        }
        const ssize_t read = pread(descriptor, buffer + got, size - got, static_cast<off_t>(at));
        if (read < 0 && errno == EINTR) {
            continue;
        }
        if (read < 0) {
            // Bytes read before the error still count in the result, so a short count alone does
            // not tell failure from the end.
            failed = true;
            break;
        }
        if (read == 0) {
            break;
        }
        got += static_cast<std::size_t>(read);
    }
    return got;
}

bool seekFile(std::FILE* file, std::uint64_t offset) {
    // Checked before the cast, which could turn a larger offset negative.
    return offset <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) &&
           fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

#endif

}  // namespace brelvan
