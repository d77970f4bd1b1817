// Levels: how every kernel gets one version per set of CPU instructions.
//
// Each kernel source is compiled once per level, each time as its own object
// file: the baseline (every x86-64 or aarch64 CPU) and each level that
// CMakeLists.txt adds (x86-64-v3: AVX2, FMA), with VELKARON_LEVEL (its
// namespace), VELKARON_LEVEL_TARGET (the compiler's target) and
// VELKARON_LEVEL_LANES defined. A kernel file puts its code between
// VELKARON_LEVEL_BEGIN and VELKARON_LEVEL_END, which open the level's
// namespace (velkaron::baseline, velkaron::v3) and compile every function
// defined inside for the level's target. The standard library and Eigen are
// included before that region, so their inline functions are compiled for
// the baseline in every object and the linker may merge them. Each level's
// objects also hold that level's table of kernels (levels/level_table.cpp),
// through which the engine calls them; metrics/levels.cpp lists the levels.
//
// Every level gives the same bits: the lanes of a vector are rows, each with
// its own IEEE arithmetic in its own order; the code asks for every fused
// multiply-add it wants (std::fma is exact either way); contraction is off.
//
// The lane type of a level, Lanes, holds VELKARON_LEVEL_LANES doubles (4 at
// x86-64-v3, 2 at the baseline: SSE2 on x86-64, NEON on aarch64), or 1 (a
// plain double) where the compiler has no vector extensions (MSVC) or
// VELKARON_VECTOR_LANES is off. Lane types appear only inside the level
// region, compiled for their instruction set.
#pragma once

#include "metrics/kernel.h"

// Helpers of a kernel are inlined into it, so that they are compiled for the
// instruction set of each of its versions.
#if defined(__GNUC__)
#define VELKARON_INLINE __attribute__((always_inline)) inline
#define VELKARON_INLINE_LAMBDA __attribute__((always_inline))
#elif defined(_MSC_VER)
#define VELKARON_INLINE __forceinline
#define VELKARON_INLINE_LAMBDA
#else
#define VELKARON_INLINE inline
#define VELKARON_INLINE_LAMBDA
#endif

#if !defined(VELKARON_LEVEL)
#define VELKARON_LEVEL baseline
#define VELKARON_LEVEL_LANES 2
#endif

// _Pragma of a text with macros expanded first.
#define VELKARON_PRAGMA(text) VELKARON_PRAGMA_TEXT(text)
#define VELKARON_PRAGMA_TEXT(text) _Pragma(#text)

#if defined(VELKARON_LEVEL_TARGET) && defined(__clang__)
#define VELKARON_LEVEL_BEGIN                                                                            \
    VELKARON_PRAGMA(clang attribute push(__attribute__((target(VELKARON_LEVEL_TARGET))), apply_to = function)) \
    namespace velkaron { namespace VELKARON_LEVEL {
#define VELKARON_LEVEL_END }} _Pragma("clang attribute pop")
#elif defined(VELKARON_LEVEL_TARGET)
#define VELKARON_LEVEL_BEGIN                                                                 \
    _Pragma("GCC push_options") VELKARON_PRAGMA(GCC target(VELKARON_LEVEL_TARGET)) \
    namespace velkaron { namespace VELKARON_LEVEL {
#define VELKARON_LEVEL_END }} _Pragma("GCC pop_options")
#else
#define VELKARON_LEVEL_BEGIN namespace velkaron { namespace VELKARON_LEVEL {
#define VELKARON_LEVEL_END }}
#endif
