// Instruction-set levels: how every kernel gets one version per level.
//
// Each kernel source is compiled once per level, each time as its own object
// file: the baseline (every x86-64 or aarch64 CPU) and, on x86-64, x86-64-v3
// (AVX2, FMA), with VELKARON_LEVEL_V3 defined. A kernel file puts its code
// between VELKARON_LEVEL_BEGIN and VELKARON_LEVEL_END, which open the level's
// namespace (velkaron::baseline or velkaron::v3) and, at v3, compile every
// function defined inside for that instruction set. The standard library and
// Eigen are included before that region, so their inline functions are
// compiled for the baseline in every object and the linker may merge them.
// Each level's object files also hold that level's table of kernels
// (metrics/kernel_table.h), through which the engine calls them.
//
// Both versions give the same bits: the lanes of a vector are rows, each with
// its own IEEE arithmetic in its own order; the code asks for every fused
// multiply-add it wants (std::fma is exact either way); contraction is off.
//
// The lane type of a level, Lanes, holds W doubles: 4 at v3, 2 at the
// baseline (SSE2 on x86-64, NEON on aarch64), 1 (a plain double) where the
// compiler has no vector extensions (MSVC) or VELKARON_VECTOR_LANES is off.
// Lane types appear only inside the level region, compiled for their
// instruction set.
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

#if defined(VELKARON_LEVEL_V3)
#if defined(__clang__)
#define VELKARON_LEVEL_BEGIN                                                                       \
    _Pragma("clang attribute push(__attribute__((target(\"arch=x86-64-v3\"))), apply_to = function)") \
    namespace velkaron { namespace v3 {
#define VELKARON_LEVEL_END }} _Pragma("clang attribute pop")
#else
#define VELKARON_LEVEL_BEGIN                                                     \
    _Pragma("GCC push_options") _Pragma("GCC target(\"arch=x86-64-v3\")") \
    namespace velkaron { namespace v3 {
#define VELKARON_LEVEL_END }} _Pragma("GCC pop_options")
#endif
#else
#define VELKARON_LEVEL_BEGIN namespace velkaron { namespace baseline {
#define VELKARON_LEVEL_END }}
#endif

#if defined(VELKARON_LEVEL_V3)
#define VELKARON_LEVEL_NAME "x86-64-v3"
#else
#define VELKARON_LEVEL_NAME "baseline"
#endif
