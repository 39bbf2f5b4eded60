#include "platform/worker_threads.hpp"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#if defined(__linux__)
#include <sched.h>
#endif
#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#define BRELVAN_POSIX_THREADS 1
#else
#define BRELVAN_POSIX_THREADS 0
#endif

namespace brelvan {

#if BRELVAN_POSIX_THREADS

struct WorkerThread::Handle {
    pthread_t thread{};
    bool joined = false;
};

namespace {

void* runThread(void* given) {
    const std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(given));
    (*run)();
    return nullptr;
}

}  // namespace

WorkerThread::WorkerThread(std::function<void()> run) {
    auto handle = std::make_unique<Handle>();
    auto work = std::make_unique<std::function<void()>>(std::move(run));
    pthread_attr_t attributes;
    int error = pthread_attr_init(&attributes);
    if (error == 0) {
        error = pthread_attr_setstacksize(&attributes, kWorkerStackBytes);
        if (error == 0) {
            error = pthread_create(&handle->thread, &attributes, runThread, work.get());
        }
        pthread_attr_destroy(&attributes);
    }
    if (error != 0) {
        throw std::system_error(error, std::generic_category(), "cannot start a thread");
    }
    (void)work.release();  // the thread's own now
    handle_ = handle.release();
}

void WorkerThread::join() {
    if (handle_ != nullptr && !handle_->joined) {
        pthread_join(handle_->thread, nullptr);
        handle_->joined = true;
    }
}

#else

struct WorkerThread::Handle {
    std::thread thread;
};

// Where threads are not the system's POSIX threads, the standard library's
// default stack is taken.
WorkerThread::WorkerThread(std::function<void()> run) : handle_(new Handle{std::thread(std::move(run))}) {}

void WorkerThread::join() {
    if (handle_ != nullptr && handle_->thread.joinable()) {
        handle_->thread.join();
    }
}

#endif

WorkerThread::WorkerThread(WorkerThread&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

WorkerThread& WorkerThread::operator=(WorkerThread&& other) noexcept {
    if (this != &other) {
        join();
        delete handle_;
        handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
}

WorkerThread::~WorkerThread() {
    join();
    delete handle_;
}

#if BRELVAN_POSIX_THREADS

namespace {

// What the C library maps for a thread of its own: glibc's malloc gives a
// thread that allocates an arena, a reserve of 64 MiB of address space on
// 64-bit systems (at most eight a processor).
constexpr std::uint64_t kLibraryBytesPerThread =
#if defined(__GLIBC__) && UINTPTR_MAX > 0xffffffffu
    std::uint64_t{64} << 20;
#else
    0;
#endif

// The bytes of address space the process has mapped, 0 when that cannot
// be told (Linux says it in /proc).
std::uint64_t mappedBytes() {
#if defined(__linux__)
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    if (statm >> pages) {
        return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    }
#endif
    return 0;
}

}  // namespace

unsigned threadsThatFit(unsigned wanted, std::uint64_t bytesEach) {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return wanted;
    }
    const std::uint64_t mapped = mappedBytes();
    if (mapped == 0) {
        return wanted;
    }
    const std::uint64_t room = limit.rlim_cur > mapped ? limit.rlim_cur - mapped : 0;
    const std::uint64_t each = bytesEach + kWorkerStackBytes + kLibraryBytesPerThread;
    return static_cast<unsigned>(std::min<std::uint64_t>(wanted, room / each));
}

#else

unsigned threadsThatFit(unsigned wanted, std::uint64_t) {
    return wanted;
}

#endif

unsigned usableProcessors() {
#if defined(__linux__)
    // A set sized for the processors the system has, so that a machine of
    // more than CPU_SETSIZE (1,024) is counted too.
    const long configured = sysconf(_SC_NPROCESSORS_CONF);
    const int count = configured > 0 ? static_cast<int>(configured) : CPU_SETSIZE;
    cpu_set_t* set = CPU_ALLOC(count);
    if (set != nullptr) {
        const std::size_t bytes = CPU_ALLOC_SIZE(count);
        CPU_ZERO_S(bytes, set);
        const int usable = sched_getaffinity(0, bytes, set) == 0 ? CPU_COUNT_S(bytes, set) : 0;
        CPU_FREE(set);
        if (usable > 0) {
            return static_cast<unsigned>(usable);
        }
    }
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace brelvan
