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

VELKARON_LEVEL_BEGIN

// The one-pass families over a few long rows read a piece at a time
// (metrics/pieces.h), with the same bits.
void basic_reduction_pieces(const RowPieces& x, double* const* out);
void basic_difference_pieces(const RowPieces& x, double* const* out);
void basic_moment_pieces(const RowPieces& x, double* const* out);

VELKARON_LEVEL_END
