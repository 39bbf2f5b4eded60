// A fault-injection shim, preloaded (LD_PRELOAD) into a process under test
// on Linux. It makes the C library's file calls fail on chosen files, so
// that tests run the real file code of the program against real I/O
// errors. Files are chosen by the last part of their name:
//
//   BRELVAN_FAIL_READ=NAME:N     fread(), read() and pread() of NAME fail with EIO
//                                after N successful reads; a failed fread
//                                sets the file's error flag, as the C
//                                library does, so ferror() reports it
//   BRELVAN_FAIL_READ_AT=NAME:B  reads of NAME (fread() of single bytes,
//                                read(), pread()) give its bytes before
//                                offset B and fail with EIO at it, as a bad
//                                spot on a disk does, however the reads are
//                                sized and whichever thread makes them
//   BRELVAN_FAIL_WRITE=NAME:ERR  write() and writev() of NAME fail with ERR
//                                (ENOSPC or EIO), writing nothing; *END
//                                for every file whose name ends in END
//   BRELVAN_FAIL_CLOSE=NAME:ERR  fclose() and close() of NAME close it but
//                                report ERR
//   BRELVAN_FAIL_THREADS_AFTER=N pthread_create() fails with EAGAIN after N
//                                threads were started, as under a process
//                                thread limit
//
// Calls on other files, and every call when the variables are unset, go
// straight to the C library.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <pthread.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Fault {
    bool active = false;
    std::string name;
    long number = 0;  // reads allowed, or the errno to report
};

int errnoNamed(const std::string& text) {
    if (text == "ENOSPC") {
        return ENOSPC;
    }
    if (text == "EIO") {
        return EIO;
    }
    return std::atoi(text.c_str());
}

Fault faultFrom(const char* variable, bool numberIsErrno) {
    Fault fault;
    const char* value = std::getenv(variable);
    const char* colon = value != nullptr ? std::strrchr(value, ':') : nullptr;
    if (colon != nullptr) {
        fault.active = true;
        fault.name.assign(value, colon);
        fault.number = numberIsErrno ? errnoNamed(colon + 1) : std::atol(colon + 1);
    }
    return fault;
}

// Whether fd is open on a file whose name ends in /NAME; a NAME of *END
// chooses every file whose name ends in END (a temporary file's random
// name before its suffix, say).
bool isFile(int fd, const std::string& name) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    char target[4096];
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    if (length <= 0) {
        return false;
    }
    const std::string path(target, static_cast<std::size_t>(length));
    if (!name.empty() && name[0] == '*') {
        const std::size_t end = name.size() - 1;
        return path.size() > end && path.compare(path.size() - end, end, name, 1, end) == 0;
    }
    return path.size() > name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0 &&
           path[path.size() - name.size() - 1] == '/';
}

template <typename Function>
Function next(const char* symbol) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, symbol));
}

std::atomic<long> successfulReads{0};

// Whether this read of fd is to fail: counts the reads of the chosen file.
bool readFails(int fd) {
    const Fault fault = faultFrom("BRELVAN_FAIL_READ", false);
    return fault.active && isFile(fd, fault.name) && successfulReads++ >= fault.number;
}

// Where reads of fd fail, or -1.
long long badSpot(int fd) {
    const Fault fault = faultFrom("BRELVAN_FAIL_READ_AT", false);
    return fault.active && isFile(fd, fault.name) ? fault.number : -1;
}

// A read of count bytes at offset `at` of fd, made by read(size): none
// once the reads allowed are used up, or at or past the bad spot; only
// those before it when it runs into it.
template <typename Read>
ssize_t faultedRead(int fd, off_t at, size_t count, Read read) {
    if (readFails(fd)) {
        errno = EIO;
        return -1;
    }
    const long long spot = badSpot(fd);
    if (spot >= 0 && at >= spot) {
        errno = EIO;
        return -1;
    }
    return read(spot >= 0 ? std::min<size_t>(count, static_cast<size_t>(spot - at)) : count);
}

// The errno to fail a write or close of fd with, or 0.
int injectedError(const char* variable, int fd) {
    const Fault fault = faultFrom(variable, true);
    return fault.active && isFile(fd, fault.name) ? static_cast<int>(fault.number) : 0;
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* buffer, size_t count) {
    static const auto realRead = next<ssize_t (*)(int, void*, size_t)>("read");
    return faultedRead(fd, ::lseek(fd, 0, SEEK_CUR), count,
                       [&](size_t size) { return realRead(fd, buffer, size); });
}

// Reads at an offset, as worker threads make them: the same faults.
ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    static const auto realPread = next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    return faultedRead(fd, offset, count, [&](size_t size) { return realPread(fd, buffer, size, offset); });
}

ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset) {
    static const auto realPread = next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
    return faultedRead(fd, offset, count, [&](size_t size) { return realPread(fd, buffer, size, offset); });
}

// The C library's own fread calls its internal read, which no preloaded
// library can replace: so fread itself fails here.
size_t fread(void* buffer, size_t size, size_t count, FILE* file) {
    static const auto realFread = next<size_t (*)(void*, size_t, size_t, FILE*)>("fread");
    if (readFails(::fileno(file))) {
        file->_flags |= _IO_ERR_SEEN;  // glibc's error flag, which ferror() reads
        errno = EIO;
        return 0;
    }
    const long long spot = badSpot(::fileno(file));
    const off_t at = ::ftello(file);
    if (spot < 0 || size != 1 || at + static_cast<off_t>(count) <= spot) {
        return realFread(buffer, size, count, file);
    }
    // The bytes before the bad spot, then the error a read at it gives.
    const size_t got = at < spot ? realFread(buffer, 1, static_cast<size_t>(spot - at), file) : 0;
    file->_flags |= _IO_ERR_SEEN;
    errno = EIO;
    return got;
}

ssize_t write(int fd, const void* buffer, size_t count) {
    static const auto realWrite = next<ssize_t (*)(int, const void*, size_t)>("write");
    if (const int error = injectedError("BRELVAN_FAIL_WRITE", fd)) {
        errno = error;
        return -1;
    }
    return realWrite(fd, buffer, count);
}

ssize_t writev(int fd, const struct iovec* parts, int count) {
    static const auto realWritev = next<ssize_t (*)(int, const struct iovec*, int)>("writev");
    if (const int error = injectedError("BRELVAN_FAIL_WRITE", fd)) {
        errno = error;
        return -1;
    }
    return realWritev(fd, parts, count);
}

int close(int fd) {
    static const auto realClose = next<int (*)(int)>("close");
    const int error = injectedError("BRELVAN_FAIL_CLOSE", fd);
    const int result = realClose(fd);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return result;
}

int fclose(FILE* file) {
    static const auto realFclose = next<int (*)(FILE*)>("fclose");
    const int error = injectedError("BRELVAN_FAIL_CLOSE", ::fileno(file));
    const int result = realFclose(file);
    if (error != 0) {
        errno = error;
        return EOF;
    }
    return result;
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                   void* argument) {
    static const auto realCreate =
        next<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>("pthread_create");
    static std::atomic<long> started{0};
    const char* limit = std::getenv("BRELVAN_FAIL_THREADS_AFTER");
    if (limit != nullptr && started.fetch_add(1) >= std::atol(limit)) {
        return EAGAIN;
    }
    return realCreate(thread, attributes, start, argument);
}

}  // extern "C"
