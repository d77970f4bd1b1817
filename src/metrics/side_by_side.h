// Series of different lengths side by side in the vector lanes.
//
// The lane kernels (metrics/row_blocks.h) take ROW_BLOCK rows of one length
// at a time; a length with one or two series runs them one row at a time, at
// a few times the cost of a row in a block. A block of series side by side
// is ROW_BLOCK series of any lengths (the engine gives neighbours in length):
// the lanes take the columns all of them have, each lane its own series in
// its own left-to-right order, and then each series goes on alone from the
// state of its lane to its own end. Every series thus runs exactly the
// operations of its row computed alone, in the same order: the same bits.
#pragma once

#include "metrics/kernel.h"
#include "metrics/pieces.h"

namespace velkaron {

struct VertexAngles;

// ROW_BLOCK series, series r the lengths[r] samples at data + r * stride
// (adjacent samples; stride at least the longest length).
// angles[r]: the vertex-angle table of series r's length, for the passes
// that read one (metrics/polar/vertex_angles.h).
struct SideBySide {
    const double* data;
    Eigen::Index stride;
    const Eigen::Index* lengths;
    const VertexAngles* const* angles;
};

// A family's pass over a block of series side by side, writing out[m][r]
// for member m and series r as its pass over each series alone does (null:
// no such pass; kernel.h: FamilyFn).
using SideBySideFn = void (*)(const SideBySide& x, double* const* out);
inline constexpr SideBySideFn no_side_by_side = nullptr;

// The series of a block side by side are at least this long (every pass has
// its first columns) and at most this long (a block of them is a few hundred
// KiB, in cache); the engine runs the others by length.
inline constexpr Eigen::Index SIDE_BY_SIDE_MIN_LENGTH = 8;
inline constexpr Eigen::Index SIDE_BY_SIDE_MAX_LENGTH = Eigen::Index(1) << 13;

}  // namespace velkaron
