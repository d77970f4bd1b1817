// What the kernels share: row interleaving and the instruction-set dispatch.
//
// A left-to-right reduction of one row is a chain of dependent operations,
// bound by their latency. The kernels instead walk ROW_BLOCK rows in
// lockstep: every row keeps its own accumulator and its own strict
// left-to-right order, so the bits are those of the row-by-row loop, while the
// independent chains keep the floating-point units busy.
#pragma once

#include "catalogue/catalogue.h"

#include <cstdint>

// On x86-64 each kernel is compiled twice, for the baseline instruction set
// and for x86-64-v3 (AVX2, FMA), and the loader picks the version the CPU
// runs. Both give the same bits: the code asks for every fused multiply-add
// it wants (std::fma is exact either way, a library call on the baseline and
// one instruction on v3), contraction is off, and vector lanes do IEEE
// arithmetic element by element. Building with VELKARON_DISPATCH off keeps
// only the baseline version, so that path can be tested on any machine.
#if defined(VELKARON_DISPATCH) && defined(__x86_64__) && defined(__has_attribute)
#if __has_attribute(target_clones)
#define VELKARON_KERNEL __attribute__((target_clones("arch=x86-64-v3", "default")))
#endif
#endif
#ifndef VELKARON_KERNEL
#define VELKARON_KERNEL
#endif

// Helpers of a kernel are inlined into it, so that they are compiled for the
// instruction set of each of its versions.
#if defined(__GNUC__)
#define VELKARON_INLINE __attribute__((always_inline)) inline
#else
#define VELKARON_INLINE inline
#endif

namespace velkaron {

inline constexpr Eigen::Index ROW_BLOCK = 8;

// Address of sample (i, j) of the view.
VELKARON_INLINE const double* sample(const SeriesMap& x, Eigen::Index i, Eigen::Index j) {
    return x.data() + i * x.outerStride() + j * x.innerStride();
}

// Lockstep reads of short contiguous rows jump between the rows' cache
// lines, a pattern the hardware prefetcher does not follow. Before a block of
// rows is reduced, the kernels therefore prefetch the block about 16 KiB
// further on, one request per cache line; long rows and other layouts are
// left to the hardware. A prefetch never faults, and the address is formed as
// an integer, so rows past the end of the array are harmless.
VELKARON_INLINE void prefetch_rows_ahead(const SeriesMap& x, Eigen::Index i0) {
    constexpr Eigen::Index line = 64, ahead_bytes = 16384;
    const Eigen::Index row_bytes = x.cols() * static_cast<Eigen::Index>(sizeof(double));
    if (x.innerStride() != 1 || row_bytes == 0 || row_bytes > 4096) return;
    const Eigen::Index rows_ahead = ROW_BLOCK * (ahead_bytes / (ROW_BLOCK * row_bytes) + 1);
    const auto base = reinterpret_cast<std::uintptr_t>(x.data());
    const auto row_step = static_cast<std::intptr_t>(x.outerStride()) * 8;
    for (Eigen::Index r = i0 + rows_ahead; r < i0 + rows_ahead + ROW_BLOCK; ++r) {
        const std::uintptr_t row = base + static_cast<std::uintptr_t>(r * row_step);
        for (Eigen::Index b = 0; b < row_bytes; b += line)
            __builtin_prefetch(reinterpret_cast<const void*>(row + static_cast<std::uintptr_t>(b)));
    }
}

// Runs a lockstep row function over all rows of x: Block on each full block
// of ROW_BLOCK rows (after prefetching further on), Single on each remaining
// row. Both are called as Fn(x, first_row, args..., out + first_row); being
// constants, the calls are direct and inlined into the calling kernel.
template <auto Block, auto Single, typename... Args>
VELKARON_INLINE void by_row_blocks(const SeriesMap& x, double* out, Args... args) {
    Eigen::Index i = 0;
    for (; i + ROW_BLOCK <= x.rows(); i += ROW_BLOCK) {
        prefetch_rows_ahead(x, i);
        Block(x, i, args..., out + i);
    }
    for (; i < x.rows(); ++i) Single(x, i, args..., out + i);
}

}  // namespace velkaron
