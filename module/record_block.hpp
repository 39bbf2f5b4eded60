// The block of memory that brelvan.read gathers records in, and that numpy
// owns once the read is done. A read writes more bytes of records than it
// reads of text, into memory new to the process: getting and writing that
// memory took a quarter of a large read's time. The platform-specific ways
// to make it cheaper are here, each with a portable fallback.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#include <sys/mman.h>
// The value of Linux 5.14 and later on x86-64 and arm64, for C libraries
// older than that (the manylinux wheels are built with one); an older
// kernel refuses it, and nothing is mapped ahead.
#if !defined(MADV_POPULATE_WRITE) && (defined(__x86_64__) || defined(__aarch64__))
#define MADV_POPULATE_WRITE 23
#endif
#endif

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#define BRELVAN_STREAMING_STORES 1
#else
#define BRELVAN_STREAMING_STORES 0
#endif

// The writer's steps are forced inline (BRELVAN_ALWAYS_INLINE): in a
// module that reads records in several ways, the compiler's own budget
// stopped inlining them into the fast path's loop, which then cost a large
// read a tenth more.
#include "brelvan.hpp"
#include "platform/processor_features.hpp"

namespace brelvan_native {

constexpr std::uintptr_t kPageSize = 4096;

// The first whole page at or after data.
inline std::uintptr_t firstPageOf(const void* data) {
    return (reinterpret_cast<std::uintptr_t>(data) + kPageSize - 1) & ~(kPageSize - 1);
}

// Maps the pages of bytes at data for writing, as a first write would,
// without touching what they hold (Linux 5.14 and later); false where that
// cannot be done.
// canMapAhead: whether that is worth a helper thread, which it is when
// the system has the call and this thread may run on more than one
// processor. On one, the helper would only take turns with the writer.
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
inline bool mapForWriting(void* data, std::size_t bytes) {
    return madvise(data, bytes, MADV_POPULATE_WRITE) == 0;
}
inline bool canMapAhead() {
    cpu_set_t processors;
    return sched_getaffinity(0, sizeof(processors), &processors) == 0 && CPU_COUNT(&processors) > 1;
}
#else
inline bool mapForWriting(void*, std::size_t) {
    return false;
}
inline bool canMapAhead() {
    return false;
}
#endif

// While records are written into a large block, a helper thread asks Linux
// for the block's pages a few MiB ahead of them. The first touch of a page
// costs a fault and the kernel's zeroing of the page, about a fifth of a
// large read; on another core that overlaps with the reading.
// MADV_POPULATE_WRITE maps pages without touching what they hold, so the
// helper never races the writer, and a page that is already mapped is
// left as it is. Where there is no such call (other systems, kernels
// before 5.14), or no thread to be had, the writer's own first touches map
// the pages, as they would without it.
class PagesAhead {
public:
    PagesAhead() = default;
    PagesAhead(const PagesAhead&) = delete;
    PagesAhead& operator=(const PagesAhead&) = delete;
    ~PagesAhead() {
        stop();
    }

    // Starts mapping the bytes at data, if there are enough of them to be
    // worth a thread.
    void start(void* data, std::size_t bytes) {
        constexpr std::size_t kWorthIt = std::size_t{8} << 20;
        if (bytes < kWorthIt || helper_.joinable() || !canMapAhead()) {
            return;
        }
        data_ = static_cast<char*>(data);
        bytes_ = bytes;
        try {
            helper_ = std::thread([this] { mapAhead(); });
        } catch (const std::system_error&) {
            // no thread: the writer maps its pages itself
        }
    }

    // How far from the block's start the writer has come.
    void written(std::size_t bytes) {
        written_.store(bytes, std::memory_order_relaxed);
    }

    // Ends the helper and waits for it; to be done before the block moves
    // or is freed.
    void stop() {
        if (helper_.joinable()) {
            stopping_.store(true, std::memory_order_relaxed);
            helper_.join();
        }
    }

private:
    void mapAhead() {
        // 2 MiB at a time (a huge page), at most 4 MiB ahead of the writer:
        // far enough to keep ahead of it, near enough that a read which
        // stops early leaves little mapped for nothing.
        constexpr std::size_t kStep = std::size_t{2} << 20;
        constexpr std::size_t kLead = std::size_t{4} << 20;
        std::size_t mapped = firstPageOf(data_) - reinterpret_cast<std::uintptr_t>(data_);
        while (mapped < bytes_ && !stopping_.load(std::memory_order_relaxed)) {
            if (mapped >= written_.load(std::memory_order_relaxed) + kLead) {
                std::this_thread::sleep_for(std::chrono::microseconds(500));
                continue;
            }
            const std::size_t step = std::min(kStep, bytes_ - mapped);
            if (!mapForWriting(data_ + mapped, step)) {
                return;  // not known to this kernel, or the memory is short
            }
            mapped += step;
        }
    }

    char* data_ = nullptr;
    std::size_t bytes_ = 0;
    std::atomic<std::size_t> written_{0};
    std::atomic<bool> stopping_{false};
    std::thread helper_;
};

// Records gathered in one block from malloc. When the file's size is
// known, the block is reserved once for as many records as the rest of the
// file can hold; otherwise (or when the file grows) it grows with realloc,
// which for large blocks moves pages instead of copying them, by steps of
// a sixteenth (at least 8 MiB). Either way the records never exist twice,
// and the block is cut to what it holds before Python sees it: pages never
// written cost nothing.
struct RecordBlock {
    HydroData* data = nullptr;
    std::size_t size = 0;
    std::size_t capacity = 0;
    PagesAhead pagesAhead;  // while the block stays where it was reserved

    RecordBlock() = default;
    RecordBlock(const RecordBlock&) = delete;
    RecordBlock& operator=(const RecordBlock&) = delete;
    ~RecordBlock() {
        pagesAhead.stop();
        std::free(data);
    }
};

inline void resize(RecordBlock& block, std::size_t capacity) {
    block.pagesAhead.stop();
    void* moved = std::realloc(block.data, std::max<std::size_t>(capacity, 1) * sizeof(HydroData));
    if (moved == nullptr) {
        throw std::bad_alloc();
    }
    block.data = static_cast<HydroData*>(moved);
    block.capacity = capacity;
}

// Asks Linux to back a large block with huge pages, as numpy does for its
// own large arrays: filling it then takes one page fault per 2 MiB rather
// than one per 4 KiB, which on a large file costs more than reading it.
// Elsewhere, and for small blocks, it does nothing.
inline void adviseHugePages(void* data, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t kWorthIt = std::size_t{4} << 20;
    const std::uintptr_t firstPage = firstPageOf(data);
    if (bytes >= kWorthIt) {
        madvise(reinterpret_cast<void*>(firstPage),
                bytes - (firstPage - reinterpret_cast<std::uintptr_t>(data)), MADV_HUGEPAGE);
    }
#else
    (void)data;
    (void)bytes;
#endif
}

// The most records that bytes of a file can hold: each takes at least 18
// (a one-byte token and a separator for each of the nine fields), the
// last one 17.
inline std::size_t recordsAtMost(std::uint64_t bytes) {
    return static_cast<std::size_t>(std::min<std::uint64_t>(bytes / 18 + 1, SIZE_MAX / sizeof(HydroData)));
}

// Reserves room for capacity records in one allocation. When that much
// cannot be had, the block is left to grow as it fills.
inline void reserve(RecordBlock& block, std::size_t capacity) {
    void* data = std::malloc(std::max<std::size_t>(capacity, 1) * sizeof(HydroData));
    if (data != nullptr) {
        adviseHugePages(data, capacity * sizeof(HydroData));
        block.data = static_cast<HydroData*>(data);
        block.capacity = capacity;
        block.pagesAhead.start(data, capacity * sizeof(HydroData));
    }
}

// The bytes of a record up to the end of its tag; the rest is padding.
constexpr std::size_t kRecordContent = offsetof(HydroData, tag) + sizeof(HydroData::tag);

// Writes record to slot, its padding zeroed: otherwise Python would see
// whatever the heap held there (in tobytes(), for one). On x86-64 the
// stores are non-temporal. A large block is written once and read only
// after the whole read; ordinary stores would first bring each of its
// lines into the cache, costing as much memory traffic again and pushing
// the text being scanned out of the cache. finishStores() must follow the
// last of them before the block is handed on.
BRELVAN_ALWAYS_INLINE void storeRecord(HydroData& slot, const HydroData& record) {
#if BRELVAN_STREAMING_STORES
    // (x86-64 is little-endian: the tag's bytes come first in its word.)
    static_assert(sizeof(HydroData::tag) == 4 && offsetof(HydroData, tag) % 8 == 0 &&
                  sizeof(HydroData) == offsetof(HydroData, tag) + 8 && alignof(HydroData) == 8);
    // The eight reals as they are; the tag widened to the last word, which
    // zeroes the padding. (Zeroing the words first and copying the record
    // over them costs a large read 5%.)
    long long words[sizeof(HydroData) / sizeof(long long)];
    std::memcpy(words, &record, offsetof(HydroData, tag));
    std::uint32_t tag;
    std::memcpy(&tag, &record.tag, sizeof(tag));
    words[offsetof(HydroData, tag) / sizeof(long long)] = tag;
    long long* out = reinterpret_cast<long long*>(&slot);
    for (std::size_t k = 0; k < std::size(words); ++k) {
        _mm_stream_si64(out + k, words[k]);
    }
#else
    slot = record;
    std::memset(reinterpret_cast<char*>(&slot) + kRecordContent, 0, sizeof(HydroData) - kRecordContent);
#endif
}

// Orders the non-temporal stores before whatever follows, in this thread
// and as other threads see it.
inline void finishStores() {
#if BRELVAN_STREAMING_STORES
    _mm_sfence();
#endif
}

// Growing is rare, and kept out of the writer's loop: put inline, the
// thread it may stop costs that loop registers, and a large read 5%.
BRELVAN_NOINLINE inline void grow(RecordBlock& block, std::size_t maxRecords) {
    constexpr std::size_t kMinStep = (std::size_t{8} << 20) / sizeof(HydroData);
    const std::size_t step = block.capacity == 0 ? 4096 : std::max(kMinStep, block.capacity / 16);
    finishStores();  // realloc may copy the records written so far
    resize(block, std::min(block.capacity + step, maxRecords));
}

BRELVAN_ALWAYS_INLINE void append(RecordBlock& block, const HydroData& record, std::size_t maxRecords) {
    if (block.size == block.capacity) {
        grow(block, maxRecords);
    }
    storeRecord(block.data[block.size++], record);
    block.pagesAhead.written(block.size * sizeof(HydroData));
}

// Ends the writing of records into the block, before it is handed on.
inline void finishWriting(RecordBlock& block) {
    block.pagesAhead.stop();
    finishStores();
}

}  // namespace brelvan_native
