// Rows that are read a piece of samples at a time: a few long rows whose
// samples must be converted first (another dtype, a broadcast view) are
// never held whole. A family pass over such rows (metrics/row_blocks.h:
// by_row_blocks) takes each row's samples in order across the pieces, so
// its bits are those of the pass over the whole rows.
#pragma once

#include "metrics/kernel.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace velkaron {

// Columns after the first of every piece: a multiple of 4, so the blocked
// power sums (groups of four after the first term) and the lanes of every
// level see whole groups in every piece but the last.
inline constexpr Eigen::Index ROW_PIECE_COLUMNS = Eigen::Index(1) << 18;

// Rows that the lane kernels take together, in the vector lanes of every
// level (metrics/row_blocks.h); the engine fills a short block up to it.
inline constexpr Eigen::Index ROW_BLOCK = 8;

// Rows read together: at most one block of rows in vector lanes, which keeps
// their accumulators.
inline constexpr Eigen::Index ROW_PIECE_ROWS = ROW_BLOCK;

class RowPieces {
public:
    // Writes columns begin .. end - 1 of the rows into `out` (rows() x
    // (end - begin), already sized) and returns a view of it.
    using Reader = std::function<SeriesMap(Eigen::Index begin, Eigen::Index end, RowMatrix& out)>;

    RowPieces(Eigen::Index rows, Eigen::Index cols, Reader read)
        : rows_(rows), cols_(cols), read_(std::move(read)) {
        if (rows > ROW_PIECE_ROWS) throw std::length_error("rows in pieces: at most ROW_PIECE_ROWS at a time");
    }

    Eigen::Index rows() const { return rows_; }
    Eigen::Index cols() const { return cols_; }

    // The piece that starts at column `begin`: columns 0 .. ROW_PIECE_COLUMNS
    // first, then ROW_PIECE_COLUMNS at a time.
    Eigen::Index piece_end(Eigen::Index begin) const {
        return std::min(cols_, begin + (begin == 0 ? 1 : 0) + ROW_PIECE_COLUMNS);
    }
    SeriesMap piece(Eigen::Index begin, RowMatrix& buffer) const {
        const Eigen::Index end = piece_end(begin);
        buffer.resize(rows_, end - begin);  // std::bad_alloc -> MemoryError
        return read_(begin, end, buffer);
    }

private:
    Eigen::Index rows_, cols_;
    Reader read_;
};

// A family's pass over such rows, writing out[m] for member m as its pass
// over whole rows does (kernel.h: FamilyFn); no_pieces: a family without one.
using PiecesFn = void (*)(const RowPieces& x, double* const* out);
inline constexpr PiecesFn no_pieces = nullptr;

}  // namespace velkaron
