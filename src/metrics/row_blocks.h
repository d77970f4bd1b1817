// Row interleaving for the one-pass kernels.
//
// A left-to-right reduction of one row is a chain of dependent operations,
// bound by their latency. The kernels instead walk ROW_BLOCK rows in
// lockstep: every row keeps its own accumulator and its own strict
// left-to-right order, so the bits are those of the row-by-row loop, while the
// independent chains keep the floating-point units busy.
#pragma once

#include "catalogue/catalogue.h"

namespace velkaron {

inline constexpr Eigen::Index ROW_BLOCK = 8;

// Address of sample (i, j) of the view.
inline const double* sample(const SeriesMap& x, Eigen::Index i, Eigen::Index j) {
    return x.data() + i * x.outerStride() + j * x.innerStride();
}

// Calls block(i0, count) for consecutive runs of rows: full runs of
// ROW_BLOCK rows, then the remaining rows one at a time (count = 1).
template <typename Block>
void for_row_blocks(Eigen::Index rows, Block block) {
    Eigen::Index i = 0;
    for (; i + ROW_BLOCK <= rows; i += ROW_BLOCK) block(i, ROW_BLOCK);
    for (; i < rows; ++i) block(i, 1);
}

}  // namespace velkaron
