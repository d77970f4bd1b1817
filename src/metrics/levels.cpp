// The list of levels (metrics/kernel_table.h) and which of them this CPU
// runs. A level is one entry of LEVELS and one velkaron_level line in
// CMakeLists.txt, which defines VELKARON_HAS_<LEVEL> where it builds it.
#include "metrics/kernel_table.h"
#include "metrics/level_list.h"

#if defined(VELKARON_HAS_V3)
#include <cpuid.h>
#endif

#ifndef VELKARON_BUILD_LEVELS  // set by CMakeLists.txt for this file
#define VELKARON_BUILD_LEVELS "unknown"
#endif

namespace velkaron {

// Each level's table, defined by its own objects (levels/level_table.cpp).
namespace baseline {
extern const KernelTable KERNEL_TABLE;
}
#if defined(VELKARON_HAS_V3)
namespace v3 {
extern const KernelTable KERNEL_TABLE;
}
#endif

namespace {

bool runs_anywhere() { return true; }

#if defined(VELKARON_HAS_V3)

// Every feature that code compiled for x86-64-v3 may use, as CPUID reports
// it, and the operating system's support for the 256-bit registers. Asked of
// CPUID directly, so that every compiler's build checks the same list.
bool detect_x86_64_v3() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const unsigned leaf1 = (1u << 0) | (1u << 9) | (1u << 12) | (1u << 13) | (1u << 19) | (1u << 20) |
                           (1u << 22) | (1u << 23) | (1u << 27) | (1u << 28) | (1u << 29);
    // SSE3 SSSE3 FMA CX16 SSE4.1 SSE4.2 MOVBE POPCNT OSXSAVE AVX F16C
    if ((c & leaf1) != leaf1) return false;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    const unsigned leaf7 = (1u << 3) | (1u << 5) | (1u << 8);  // BMI1 AVX2 BMI2
    if ((b & leaf7) != leaf7) return false;
    if (!__get_cpuid(0x80000001u, &a, &b, &c, &d)) return false;
    const unsigned extended = (1u << 0) | (1u << 5);  // LAHF-SAHF LZCNT
    if ((c & extended) != extended) return false;
    unsigned lo, hi;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (lo & 0x6u) == 0x6u;  // the system saves XMM and YMM state
}

// Asked once, at the first call.
bool runs_x86_64_v3() {
    static const bool runs = detect_x86_64_v3();
    return runs;
}

#endif

#if !defined(VELKARON_HAS_V3)
// A level of the list that this build leaves out: its name is known (the
// message for VELKARON_LEVEL says it is not built), it never runs.
bool never() { return false; }
#endif

}  // namespace

const std::vector<Level>& levels() {
    static const std::vector<Level> list = {
        {"baseline", &baseline::KERNEL_TABLE, baseline::KERNEL_TABLE.lanes, baseline::KERNEL_TABLE.check_hypot,
         runs_anywhere},
#if defined(VELKARON_HAS_V3)
        {"x86-64-v3", &v3::KERNEL_TABLE, v3::KERNEL_TABLE.lanes, v3::KERNEL_TABLE.check_hypot, runs_x86_64_v3},
#else
        {"x86-64-v3", nullptr, 0, nullptr, never},
#endif
    };
    return list;
}

// What this build holds, readable in the shared object (`strings`), so that
// CI can check that the requested build is the one it tests: the text
// CMakeLists.txt makes from its list of levels. Nothing refers to it:
// `retain` keeps the linker from discarding it.
#if defined(__has_attribute)
#if __has_attribute(retain)
__attribute__((used, retain))
#endif
#endif
extern const char BUILD_LEVELS[] = "velkaron levels: " VELKARON_BUILD_LEVELS;

}  // namespace velkaron
