// What the kernel files of the group "basic" (descriptive statistics of each
// row: reductions, moments, quantiles, first differences) share: every
// level's kernels and family passes (metrics/level_kernels.h, made from
// metrics/metrics.def) and the family enums.
#pragma once

#include "metrics/families.h"
#include "metrics/kernel.h"
#include "metrics/level_kernels.h"
#include "metrics/levels.h"
#include "metrics/pieces.h"
#include "metrics/side_by_side.h"

VELKARON_LEVEL_BEGIN

// The one-pass families over a few long rows read a piece at a time
// (metrics/pieces.h), with the same bits.
void basic_reduction_pieces(const RowPieces& x, double* const* out);
void basic_difference_pieces(const RowPieces& x, double* const* out);
void basic_moment_pieces(const RowPieces& x, double* const* out);

// The same families over series of different lengths side by side
// (metrics/side_by_side.h), with the bits of each series alone.
void basic_reduction_side_by_side(const SideBySide& x, double* const* out);
void basic_difference_side_by_side(const SideBySide& x, double* const* out);
void basic_moment_side_by_side(const SideBySide& x, double* const* out);

// Each family's pass over series side by side, by the type of its members
// (no_side_by_side: none).
template <typename Member>
constexpr SideBySideFn side_by_side_of(Member) { return no_side_by_side; }
constexpr SideBySideFn side_by_side_of(Reductions) { return basic_reduction_side_by_side; }
constexpr SideBySideFn side_by_side_of(Differences) { return basic_difference_side_by_side; }
constexpr SideBySideFn side_by_side_of(Moments) { return basic_moment_side_by_side; }

// The pass over series side by side of a metric of no family, by its member
// (no_side_by_side: none, or a family member, which its family's pass serves).
template <typename Member>
constexpr SideBySideFn side_by_side_of_metric(Member) { return no_side_by_side; }

VELKARON_LEVEL_END
