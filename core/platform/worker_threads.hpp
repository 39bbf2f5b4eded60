// Threads that read beside the calling one: started with a stack of a
// size of their own choosing, and only as many as the address space the
// system lets the process have (RLIMIT_AS) still holds. A C library that
// finds no room for a thread it has started may abort the process (glibc
// does, for a module's thread-local data); a thread not started only
// means fewer, and one pass reads on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace brelvan {

// The stack of a worker thread: its deepest calls are a chunk's scan and
// the conversion of a long real, far within it. (The default, the stack
// limit of the main thread, is 8 MiB on Linux.)
constexpr std::size_t kWorkerStackBytes = std::size_t{1} << 20;

// A started thread, joined by join(); movable, so that a vector holds them.
class WorkerThread {
public:
    // Starts run on a new thread with a stack of kWorkerStackBytes; throws
    // std::system_error when no thread can be started.
    explicit WorkerThread(std::function<void()> run);
    WorkerThread(WorkerThread&& other) noexcept;
    WorkerThread& operator=(WorkerThread&& other) noexcept;
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;
    ~WorkerThread();  // joins a thread not yet joined

    void join();

private:
    struct Handle;
    Handle* handle_ = nullptr;
};

// How many of wanted threads, each needing bytesEach of address space
// beside its stack, fit in what the process may still map: wanted where
// no limit is set or what is mapped cannot be told.
unsigned threadsThatFit(unsigned wanted, std::uint64_t bytesEach);

// The processors this process may run on (its affinity, where the system
// tells it, as taskset or a container's CPU set narrows it); at least 1.
unsigned usableProcessors();

}  // namespace brelvan
