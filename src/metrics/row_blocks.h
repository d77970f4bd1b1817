// What the kernels share: row interleaving and rows as vector lanes.
//
// A left-to-right reduction of one row is a chain of dependent operations,
// bound by their latency. The kernels instead walk ROW_BLOCK rows in
// lockstep, as the lanes of a few vectors: every row keeps its own
// accumulator and its own strict left-to-right order, so the bits are those of
// the row-by-row loop, while the independent chains keep the floating-point
// units busy. Everything here belongs to the level of the object that
// includes it (metrics/levels.h).
//
// A row reduction is a small struct over a group of G vectors of lanes
// (G * LANES<L> rows), with `using Lanes = L` and `groups = G`:
//   start(x, i0)   reads columns 0 .. FIRST - 1 of the group starting at row i0;
//   step(column)   takes the columns FIRST .. T - 1, in order;
//   finish(out, args...) writes the group's results (store_groups).
// reduce_rows runs it over every block of ROW_BLOCK rows (L = Lanes) and over
// every row left over (L = double, G = 1): one formula for both.
#pragma once

#include "metrics/interrupt.h"
#include "metrics/kernel.h"
#include "metrics/levels.h"
#include "metrics/pieces.h"

#include <cmath>
#include <cstring>
#include <type_traits>

VELKARON_LEVEL_BEGIN

// Doubles operated on element by element (GCC and Clang vector extensions):
// each lane does its own IEEE arithmetic, whatever registers the compiler
// maps it to.
#if defined(VELKARON_VECTOR_LANES)
typedef double Lanes __attribute__((vector_size(VELKARON_LEVEL_LANES * sizeof(double))));
#else
using Lanes = double;
#endif

// Lanes of a lane type; a plain double is one lane (one row).
template <typename L>
inline constexpr Eigen::Index LANES = static_cast<Eigen::Index>(sizeof(L) / sizeof(double));

// A block of ROW_BLOCK rows (metrics/pieces.h: the same at every level) is
// whole vectors of lanes.
static_assert(ROW_BLOCK % LANES<Lanes> == 0, "a block of rows is whole vectors of lanes");
// The loads, stores and transposes of lanes are written for these widths
// only: a level of another width must not build vectors wrong.
static_assert(LANES<Lanes> == 1 || LANES<Lanes> == 2 || LANES<Lanes> == 4,
              "a level's lanes are 1, 2 or 4 doubles (CMakeLists.txt: velkaron_level)");

template <typename L>
VELKARON_INLINE L load_lanes(const double* p) {
    L v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename L>
VELKARON_INLINE void store_lanes(double* p, L v) {
    std::memcpy(p, &v, sizeof v);
}

// |v| of every lane: the sign bit cleared, as std::fabs does.
template <typename L>
VELKARON_INLINE L lanes_abs(L v) {
    if constexpr (std::is_same_v<L, double>) {
        return std::fabs(v);
    } else {
#if defined(VELKARON_VECTOR_LANES)
        typedef long long Bits __attribute__((vector_size(sizeof(L))));
        Bits b;
        std::memcpy(&b, &v, sizeof b);
        b &= 0x7fffffffffffffffLL;
        std::memcpy(&v, &b, sizeof v);
        return v;
#endif
    }
}

// a * b + c of every lane with one rounding (std::fma per lane; one vector
// instruction where the compiler has one).
template <typename L>
VELKARON_INLINE L lanes_fma(L a, L b, L c) {
    if constexpr (std::is_same_v<L, double>) {
        return std::fma(a, b, c);
    } else {
        L r;
        for (Eigen::Index k = 0; k < LANES<L>; ++k) r[k] = std::fma(a[k], b[k], c[k]);
        return r;
    }
}

// Running extremes: sample 0 starts, a later sample replaces it only when it
// compares strictly better. So a NaN first value stays, later NaNs are
// skipped, and among equal values (+0/-0) the earliest wins.
template <typename L>
VELKARON_INLINE L keep_max(L c, L v) {
    return c < v ? v : c;
}
template <typename L>
VELKARON_INLINE L keep_min(L c, L v) {
    return v < c ? v : c;
}

// Address of sample (i, j) of the view.
VELKARON_INLINE const double* sample(const SeriesMap& x, Eigen::Index i, Eigen::Index j) {
    return x.data() + i * x.outerStride() + j * x.innerStride();
}

// The samples of G * LANES<L> consecutive rows at one time step: lane k of
// v[g] is row g * LANES<L> + k of the group. L = double, G = 1 is one row.
template <typename L, Eigen::Index G>
struct Column {
    L v[G];
};

// Column j of the group of rows starting at row i0, one sample at a time.
template <typename L, Eigen::Index G>
VELKARON_INLINE Column<L, G> column_at(const SeriesMap& x, Eigen::Index i0, Eigen::Index j) {
    const Eigen::Index os = x.outerStride();
    const double* q = sample(x, i0, j);
    Column<L, G> c;
    for (Eigen::Index g = 0; g < G; ++g) {
        const double* r = q + g * LANES<L> * os;
        if constexpr (LANES<L> == 1)
            c.v[g] = r[0];
        else if constexpr (LANES<L> == 2)
            c.v[g] = L{r[0], r[os]};
        else
            c.v[g] = L{r[0], r[os], r[2 * os], r[3 * os]};
    }
    return c;
}

// W x W transpose of W rows of W samples each into W columns.
template <typename L>
VELKARON_INLINE void transpose_lanes(L* m) {
#if defined(VELKARON_VECTOR_LANES)
    if constexpr (LANES<L> == 2) {
        const L a = m[0], b = m[1];
        m[0] = __builtin_shufflevector(a, b, 0, 2);
        m[1] = __builtin_shufflevector(a, b, 1, 3);
    } else if constexpr (LANES<L> == 4) {
        const L u0 = __builtin_shufflevector(m[0], m[1], 0, 4, 2, 6);
        const L u1 = __builtin_shufflevector(m[0], m[1], 1, 5, 3, 7);
        const L u2 = __builtin_shufflevector(m[2], m[3], 0, 4, 2, 6);
        const L u3 = __builtin_shufflevector(m[2], m[3], 1, 5, 3, 7);
        m[0] = __builtin_shufflevector(u0, u2, 0, 1, 4, 5);
        m[1] = __builtin_shufflevector(u1, u3, 0, 1, 4, 5);
        m[2] = __builtin_shufflevector(u0, u2, 2, 3, 6, 7);
        m[3] = __builtin_shufflevector(u1, u3, 2, 3, 6, 7);
    }
#else
    (void) m;  // one lane: nothing to transpose
#endif
}

// Columns j .. j + W - 1 of G * W rows of adjacent samples (os apart), read
// as W samples of each row and transposed.
template <typename L, Eigen::Index G>
VELKARON_INLINE void transposed_columns(const double* p, Eigen::Index os, Eigen::Index j, Column<L, G>* c) {
    constexpr Eigen::Index W = LANES<L>;
    for (Eigen::Index g = 0; g < G; ++g) {
        L m[W];
        for (Eigen::Index k = 0; k < W; ++k) m[k] = load_lanes<L>(p + (g * W + k) * os + j);
        transpose_lanes(m);
        for (Eigen::Index k = 0; k < W; ++k) c[k].v[g] = m[k];
    }
}

// One column of G * LANES<L> adjacent rows (Fortran order), whose first
// sample is at p: G vector loads.
template <typename L, Eigen::Index G>
VELKARON_INLINE Column<L, G> adjacent_column(const double* p) {
    Column<L, G> c;
    for (Eigen::Index g = 0; g < G; ++g) c.v[g] = load_lanes<L>(p + g * LANES<L>);
    return c;
}

// Writes value(g), the lanes of group g, for the groups 0 .. G - 1: the
// results of the G * LANES<L> rows starting at out.
template <typename L, Eigen::Index G, typename Value>
VELKARON_INLINE void store_groups(double* out, Value value) {
    for (Eigen::Index g = 0; g < G; ++g) store_lanes(out + g * LANES<L>, value(g));
}

// Calls body(begin, end) for consecutive pieces [begin, end) of [j0, t), each
// of at most `piece` columns, with an interrupt check between two pieces: a
// long row is heard within a piece (metrics/interrupt.h).
template <typename Body>
VELKARON_INLINE void in_pieces(Eigen::Index j0, Eigen::Index t, Eigen::Index piece, Body&& body) {
    for (Eigen::Index j = j0; j < t;) {
        const Eigen::Index end = t - j > piece ? j + piece : t;
        body(j, end);
        j = end;
        if (j < t) check_interrupt();
    }
}

// Columns of a block of ROW_BLOCK rows between two interrupt checks.
inline constexpr Eigen::Index PIECE_COLUMNS = INTERRUPT_PIECE_SAMPLES / ROW_BLOCK;

// Calls step(column) for the columns j0, j0 + 1, ..., T - 1 of the group of
// rows starting at i0, in that order, so each lane sees its row left to
// right. How the columns are read depends only on the layout: rows of
// adjacent samples W samples of a row at a time, transposed (the last W
// columns of the row serve the tail), adjacent rows (Fortran order) a column
// at a time, anything else one sample at a time.
template <typename L, Eigen::Index G, typename Step>
VELKARON_INLINE void for_each_column(const SeriesMap& x, Eigen::Index i0, Eigen::Index j0, Step&& step) {
    constexpr Eigen::Index W = LANES<L>;
    const Eigen::Index t = x.cols(), os = x.outerStride(), is = x.innerStride();
    const double* p = sample(x, i0, 0);
    Eigen::Index j = j0;
    if constexpr (W > 1) {
        if (is == 1 && t >= W) {
            const Eigen::Index whole = j0 + (t - j0) / W * W;  // PIECE_COLUMNS is a multiple of W
            in_pieces(j0, whole, PIECE_COLUMNS, [&](Eigen::Index begin, Eigen::Index end) VELKARON_INLINE_LAMBDA {
                for (Eigen::Index jj = begin; jj < end; jj += W) {
                    Column<L, G> c[W];
                    transposed_columns<L, G>(p, os, jj, c);
                    for (Eigen::Index k = 0; k < W; ++k) step(c[k]);
                }
            });
            j = whole;
            if (j < t) {
                Column<L, G> c[W];
                transposed_columns<L, G>(p, os, t - W, c);
                for (Eigen::Index k = j - (t - W); k < W; ++k) step(c[k]);
            }
            return;
        }
        if (os == 1) {
            in_pieces(j0, t, PIECE_COLUMNS, [&](Eigen::Index begin, Eigen::Index end) VELKARON_INLINE_LAMBDA {
                for (Eigen::Index jj = begin; jj < end; ++jj) step(adjacent_column<L, G>(p + jj * is));
            });
            return;
        }
    }
    in_pieces(j0, t, PIECE_COLUMNS, [&](Eigen::Index begin, Eigen::Index end) VELKARON_INLINE_LAMBDA {
        for (Eigen::Index jj = begin; jj < end; ++jj) step(column_at<L, G>(x, i0, jj));
    });
}

// Vectors of L per block of ROW_BLOCK rows.
template <typename L>
inline constexpr Eigen::Index GROUPS = ROW_BLOCK / LANES<L>;

template <typename Acc>
VELKARON_INLINE void reduce_group(const SeriesMap& x, Eigen::Index i0, Acc& acc) {
    acc.start(x, i0);
    for_each_column<typename Acc::Lanes, Acc::groups>(
        x, i0, Acc::FIRST,
        [&acc](const Column<typename Acc::Lanes, Acc::groups>& c) VELKARON_INLINE_LAMBDA { acc.step(c); });
}

// Blocks of adjacent rows (Fortran order) advance together: `blocks` blocks
// (at most ADJACENT_BLOCKS) starting at row i, a column at a time.
inline constexpr Eigen::Index ADJACENT_BLOCKS = 64;

template <typename Block, typename Out, typename... Args>
VELKARON_INLINE void reduce_adjacent_blocks(const SeriesMap& x, Eigen::Index i, Eigen::Index blocks, Out out,
                                            Args... args) {
    const Eigen::Index t = x.cols(), is = x.innerStride();
    Block acc[ADJACENT_BLOCKS];
    for (Eigen::Index b = 0; b < blocks; ++b) acc[b].start(x, i + b * ROW_BLOCK);
    const double* p = sample(x, i, 0);
    in_pieces(Block::FIRST, t, PIECE_COLUMNS / blocks, [&](Eigen::Index begin, Eigen::Index end) VELKARON_INLINE_LAMBDA {
        for (Eigen::Index j = begin; j < end; ++j)
            for (Eigen::Index b = 0; b < blocks; ++b)
                acc[b].step(adjacent_column<typename Block::Lanes, Block::groups>(p + j * is + b * ROW_BLOCK));
    });
    for (Eigen::Index b = 0; b < blocks; ++b) acc[b].finish(out + (i + b * ROW_BLOCK), args...);
}

// Runs a row reduction over all rows of x: Block (ROW_BLOCK rows) on each
// full block, Single (one row, L = double) on each row left over. Out is
// where the results of row i go, out + i: a double* or a family's
// MemberOutputs (kernel.h).
//
// In Fortran order a block reads a short run of every column, one stream of
// memory per column, which the hardware prefetcher follows for a couple of
// dozen columns but not for more. The blocks of longer rows therefore
// advance many at a time (reduce_adjacent_blocks), so that each column is
// read as one longer run.
template <typename Block, typename Single, typename Out, typename... Args>
VELKARON_INLINE void by_row_blocks(const SeriesMap& x, Out out, Args... args) {
    constexpr Eigen::Index FEW_COLUMNS = 24, CHUNK_ROWS = ADJACENT_BLOCKS * ROW_BLOCK;
    const Eigen::Index n = x.rows();
    Eigen::Index i = 0;
    if (x.outerStride() == 1 && x.innerStride() != 1 && x.cols() > FEW_COLUMNS) {
        for (; i + CHUNK_ROWS <= n; i += CHUNK_ROWS) reduce_adjacent_blocks<Block>(x, i, ADJACENT_BLOCKS, out, args...);
        const Eigen::Index rest = (n - i) / ROW_BLOCK;
        if (rest > 0) reduce_adjacent_blocks<Block>(x, i, rest, out, args...);
        i += rest * ROW_BLOCK;
    }
    for (; i + ROW_BLOCK <= n; i += ROW_BLOCK) {
        Block acc;
        reduce_group(x, i, acc);
        acc.finish(out + i, args...);
    }
    for (; i < n; ++i) {
        Single acc;
        reduce_group(x, i, acc);
        acc.finish(out + i, args...);
    }
}

// by_row_blocks over at most ROW_BLOCK rows read a piece at a time
// (metrics/pieces.h; T at least Block::FIRST): every accumulator takes the
// columns of its rows in order, piece after piece, so the bits are those of
// the pass over the whole rows (each lane is its own row, whichever group
// holds it).
template <typename Block, typename Single, typename Out, typename... Args>
VELKARON_INLINE void by_row_blocks(const RowPieces& x, Out out, Args... args) {
    const Eigen::Index n = x.rows();
    const bool block = n == ROW_BLOCK;
    Block acc{};  // every accumulator is set by start, from the first piece
    Single single[ROW_BLOCK]{};
    RowMatrix buffer;
    for (Eigen::Index begin = 0; begin < x.cols();) {
        const SeriesMap p = x.piece(begin, buffer);
        if (block) {
            if (begin == 0) acc.start(p, 0);
            for_each_column<typename Block::Lanes, Block::groups>(
                p, 0, begin == 0 ? Block::FIRST : 0,
                [&acc](const Column<typename Block::Lanes, Block::groups>& c) VELKARON_INLINE_LAMBDA { acc.step(c); });
        } else {
            for (Eigen::Index i = 0; i < n; ++i) {
                Single& s = single[i];
                if (begin == 0) s.start(p, i);
                for_each_column<double, 1>(p, i, begin == 0 ? Single::FIRST : 0,
                                           [&s](const Column<double, 1>& c) VELKARON_INLINE_LAMBDA { s.step(c); });
            }
        }
        begin = x.piece_end(begin);
        if (begin < x.cols()) check_interrupt();
    }
    if (block) {
        acc.finish(out + 0, args...);
    } else {
        for (Eigen::Index i = 0; i < n; ++i) single[i].finish(out + i, args...);
    }
}

// The kernel of row reduction Rows: `empty` for every row when T is below
// min_columns (nothing to start from), else Rows over all rows.
template <template <typename, Eigen::Index> class Rows, typename... Args>
VELKARON_INLINE Eigen::VectorXd reduce_rows(const SeriesMap& x, Eigen::Index min_columns, double empty,
                                            Args... args) {
    Eigen::VectorXd r(x.rows());
    if (x.cols() < min_columns) {
        r.setConstant(empty);
        return r;
    }
    by_row_blocks<Rows<Lanes, GROUPS<Lanes>>, Rows<double, 1>>(x, r.data(), args...);
    return r;
}

VELKARON_LEVEL_END
