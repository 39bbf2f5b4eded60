// Instructions beyond those the core is compiled for, used where the
// processor has them. Wheels are built for the baseline of their platform,
// and the baseline of x86-64 is SSE2; yet SSSE3, whose byte shuffle puts
// the digits of a short number in place in one instruction, is on every
// x86 processor of the last fifteen years. Code that uses it is compiled
// for it on its own (BRELVAN_TARGET_SSSE3) and runs only when
// processorHasSsse3() says so. This is the one place that asks the
// processor, or lets the environment turn SSSE3 off.
#pragma once

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#define BRELVAN_SSSE3_AT_RUN_TIME 1
#else
#define BRELVAN_SSSE3_AT_RUN_TIME 0
#endif

// For the functions between an SSSE3 entry point and the SSSE3 code it
// reaches: put inline into the entry point, they are compiled for SSSE3
// there. Forcing it costs the baseline code that shares them a little
// (GCC then keeps fewer values in registers), so it is done only where
// there is SSSE3 code to reach.
#if BRELVAN_SSSE3_AT_RUN_TIME && (defined(__GNUC__) || defined(__clang__))
#define BRELVAN_INLINE_FOR_SSSE3 __attribute__((always_inline)) inline
#elif BRELVAN_SSSE3_AT_RUN_TIME && defined(_MSC_VER)
#define BRELVAN_INLINE_FOR_SSSE3 __forceinline
#else
#define BRELVAN_INLINE_FOR_SSSE3 inline
#endif

// For a function that must stay a call of its own; for one (or a lambda)
// that must be put inline whatever the compiler's budget says.
#if defined(__GNUC__) || defined(__clang__)
#define BRELVAN_NOINLINE __attribute__((noinline))
#define BRELVAN_ALWAYS_INLINE __attribute__((always_inline)) inline
#define BRELVAN_LAMBDA_INLINE __attribute__((always_inline))
#elif defined(_MSC_VER)
#define BRELVAN_NOINLINE __declspec(noinline)
#define BRELVAN_ALWAYS_INLINE __forceinline
#define BRELVAN_LAMBDA_INLINE
#else
#define BRELVAN_NOINLINE
#define BRELVAN_ALWAYS_INLINE inline
#define BRELVAN_LAMBDA_INLINE
#endif

#if BRELVAN_SSSE3_AT_RUN_TIME

#include <cstddef>
#include <cstdlib>

#if defined(_MSC_VER)
#include <intrin.h>
#endif

// GCC and Clang compile a function for SSSE3 only when told, and put a
// function inline only into one compiled for as much. MSVC compiles the
// intrinsics anywhere.
#if defined(__GNUC__) || defined(__clang__)
#define BRELVAN_TARGET_SSSE3 __attribute__((target("ssse3")))
#else
#define BRELVAN_TARGET_SSSE3
#endif

// For an SSSE3 entry point: everything it calls put inline, save what is
// marked BRELVAN_NOINLINE (the rare paths). The SSSE3 token readers cannot
// be forced inline themselves, as the shared functions between the entry
// point and them are not compiled for SSSE3; left to its own weighing, GCC
// put them inline in one module and called them once a token in another.
#if defined(__GNUC__) || defined(__clang__)
#define BRELVAN_FLATTEN __attribute__((flatten))
#else
#define BRELVAN_FLATTEN
#endif

namespace brelvan::processor {

inline bool askProcessorForSsse3() {
#if defined(_MSC_VER)
    int registers[4] = {};
    __cpuid(registers, 1);
    return (registers[2] & (1 << 9)) != 0;  // ECX bit 9 of leaf 1
#else
    __builtin_cpu_init();  // in case this runs before the C library's constructors
    return __builtin_cpu_supports("ssse3");
#endif
}

// Whether BRELVAN_DISABLE_SSSE3 is set (to anything but nothing): then
// the baseline code runs on any processor, to compare or to test it.
inline bool ssse3DisabledByEnvironment() {
    const char* const name = "BRELVAN_DISABLE_SSSE3";
#if defined(_MSC_VER)
    char* value = nullptr;
    std::size_t size = 0;
    const bool set = _dupenv_s(&value, &size, name) == 0 && value != nullptr && *value != '\0';
    std::free(value);
    return set;
#else
    const char* const value = std::getenv(name);
    return value != nullptr && *value != '\0';
#endif
}

// Asked once: in a virtual machine, CPUID may be a trip to the hypervisor.
inline bool processorHasSsse3() {
    static const bool has = askProcessorForSsse3() && !ssse3DisabledByEnvironment();
    return has;
}

}  // namespace brelvan::processor

#endif
