// The lanes over series side by side (metrics/side_by_side.h): a row
// reduction of metrics/row_blocks.h over the columns a block's series all
// have, then each series alone to its own end. Everything here belongs to the
// level of the object that includes it (metrics/levels.h).
#pragma once

#include "metrics/kernel.h"
#include "metrics/levels.h"
#include "metrics/pieces.h"
#include "metrics/row_blocks.h"
#include "metrics/side_by_side.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

VELKARON_LEVEL_BEGIN

// The columns every series of the block has.
VELKARON_INLINE Eigen::Index common_length(const SideBySide& x) {
    return *std::min_element(x.lengths, x.lengths + ROW_BLOCK);
}

// Columns begin .. end - 1 of series r (or of the whole block: rows = ROW_BLOCK)
// as a view the lane kernels read.
VELKARON_INLINE SeriesMap side_by_side_view(const SideBySide& x, Eigen::Index r, Eigen::Index rows,
                                            Eigen::Index begin, Eigen::Index end) {
    using Strides = Eigen::Stride<Eigen::Dynamic, Eigen::Dynamic>;
    return SeriesMap(Eigen::Map<const RowMatrix, 0, Strides>(x.data + r * x.stride + begin, rows, end - begin,
                                                             Strides(x.stride, 1)));
}

// The accumulators of lane r of a block (Block: members of Column<Lanes,
// GROUPS> only) as those of one row (Single: the same members of
// Column<double, 1>): member m of lane r is double m * ROW_BLOCK + r of the
// block, as lane k of vector g is row g * LANES + k.
template <typename Single, typename Block>
VELKARON_INLINE Single lane_of(const Block& block, Eigen::Index r) {
    static_assert(std::is_trivially_copyable_v<Block> && std::is_trivially_copyable_v<Single>);
    static_assert(sizeof(Block) == ROW_BLOCK * sizeof(Single), "a block holds ROW_BLOCK rows' accumulators");
    constexpr std::size_t members = sizeof(Single) / sizeof(double);
    double from[members * ROW_BLOCK], to[members];
    std::memcpy(from, &block, sizeof block);
    for (std::size_t m = 0; m < members; ++m) to[m] = from[m * ROW_BLOCK + static_cast<std::size_t>(r)];
    Single single;
    std::memcpy(&single, to, sizeof single);
    return single;
}

// Lane r of G vectors of lanes (row r of the group), and G vectors from
// one value per row.
template <typename L, Eigen::Index G>
VELKARON_INLINE double lane_at(const L (&v)[G], Eigen::Index r) {
    double rows[G * LANES<L>];
    std::memcpy(rows, v, sizeof v);
    return rows[r];
}
template <typename L, Eigen::Index G>
VELKARON_INLINE void lanes_of_rows(const double* rows, L (&v)[G]) {
    std::memcpy(v, rows, sizeof v);
}

// A row reduction (metrics/row_blocks.h) over a block side by side: Block
// over the common columns, then each series alone (Single) from its lane's
// state to its own end, finished with arg(its length) as by_row_blocks
// finishes a row of that length.
template <typename Block, typename Single, typename Out, typename Arg>
VELKARON_INLINE void reduce_side_by_side(const SideBySide& x, Out out, Arg arg) {
    const Eigen::Index common = common_length(x);
    Block acc{};  // the members a pass leaves unused copied as zeros
    reduce_group(side_by_side_view(x, 0, ROW_BLOCK, 0, common), 0, acc);
    for (Eigen::Index r = 0; r < ROW_BLOCK; ++r) {
        Single single = lane_of<Single>(acc, r);
        const Eigen::Index t = x.lengths[r];
        if (t > common)
            for_each_column<double, 1>(side_by_side_view(x, r, 1, common, t), 0, 0,
                                       [&single](const Column<double, 1>& c)
                                           VELKARON_INLINE_LAMBDA { single.step(c); });
        single.finish(out + r, arg(t));
    }
}

VELKARON_LEVEL_END
