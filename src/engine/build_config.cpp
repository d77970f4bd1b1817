// The build facts that show_config() prints and bug reports carry. An entry
// is one line of build_config().
#include "engine/engine.h"
#include "metrics/polar/hypot.h"

#if defined(__GLIBC__)
#include <gnu/libc-version.h>
#endif

#include <string>

// Set by CMakeLists.txt for this file alone.
#ifndef VELKARON_VERSION
#define VELKARON_VERSION "unknown"
#endif
#ifndef VELKARON_BUILD_OPTIONS
#define VELKARON_BUILD_OPTIONS "unknown"
#endif

namespace velkaron {

namespace {

std::string compiler() {
#if defined(__clang__)
    return "Clang " __clang_version__;
#elif defined(__GNUC__)
    return "GCC " __VERSION__;
#elif defined(_MSC_VER)
    return "MSVC " + std::to_string(_MSC_FULL_VER);
#else
    return "unknown";
#endif
}

// sin, cos, pow and hypot are the platform's: their bits follow it.
std::string math_library() {
#if defined(__GLIBC__)
    return std::string("glibc ") + gnu_get_libc_version();
#elif defined(__APPLE__)
    return "Apple libm (libSystem)";
#elif defined(_WIN32)
    return "the Windows C runtime";
#else
    return "the platform's libm";
#endif
}

std::string level_list(const std::vector<const Level*>& list) {
    std::string s;
    for (const Level* level : list) {
        const int lanes = level->lanes;
        s += (s.empty() ? "" : ", ") + std::string(level->name) + " (" + std::to_string(lanes) +
             (lanes == 1 ? " lane)" : " lanes)");
    }
    return s;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> build_config() {
    return {
        {"version", VELKARON_VERSION},
        {"compiler", compiler()},
        {"build options", VELKARON_BUILD_OPTIONS},
        {"levels built", level_list(built_levels())},
        {"levels runnable", level_list(runnable_levels())},
        {"kernel level", level_in_use().name},
        {"math library", math_library()},
        {"hypot", hypot_choice_name()},
        {"hypot arithmetic", hypot_form_name()},
    };
}

}  // namespace velkaron
