// Moment statistics: standard deviation, skewness and kurtosis of each row,
// from power sums of the row centred on its mean.
#include "metrics/basic/basic.h"
#include "metrics/row_blocks.h"
#include "metrics/side_by_side_blocks.h"

#include <algorithm>
#include <cmath>

VELKARON_LEVEL_BEGIN

namespace {

using Eigen::Index;

// Power terms, each product rounded: d * d; d * (d * d); (d * d) * (d * d).
template <int P, typename V>
VELKARON_INLINE V power(V d) {
    if constexpr (P == 2) {
        return d * d;
    } else if constexpr (P == 3) {
        return d * (d * d);
    } else {
        const V q = d * d;
        return q * q;
    }
}

// The power sums of a row: of squares always, of cubes (Cube) and fourth
// powers (Fourth) when a metric reads them.
template <typename V>
struct PowerSums {
    V s2, s3, s4;
};

template <bool Cube, bool Fourth, typename V>
VELKARON_INLINE void add_powers(PowerSums<V>& s, V a, V b, V c, V e) {
    s.s2 += (power<2>(a) + power<2>(b)) + (power<2>(c) + power<2>(e));
    if constexpr (Cube) s.s3 += (power<3>(a) + power<3>(b)) + (power<3>(c) + power<3>(e));
    if constexpr (Fourth) s.s4 += (power<4>(a) + power<4>(b)) + (power<4>(c) + power<4>(e));
}

template <bool Cube, bool Fourth, typename V>
VELKARON_INLINE void add_power(PowerSums<V>& s, V a) {
    s.s2 += power<2>(a);
    if constexpr (Cube) s.s3 += power<3>(a);
    if constexpr (Fourth) s.s4 += power<4>(a);
}

template <bool Cube, bool Fourth, typename V>
VELKARON_INLINE PowerSums<V> first_powers(V a) {
    PowerSums<V> s{power<2>(a), V{}, V{}};
    if constexpr (Cube) s.s3 = power<3>(a);
    if constexpr (Fourth) s.s4 = power<4>(a);
    return s;
}

// Adds the power terms of d[0], d[ld], ..., d[(len-1) ld] (consecutive
// rows, whose values at one time step are adjacent in memory) to s: a row's
// terms arrive a piece of columns at a time, `first` with its first piece.
//
// Blocked order (rows of a pair): the first term, then groups of four added as
// ((t1 + t2) + (t3 + t4)), then the tail one by one. A piece other than the
// last holds whole groups (its length after the first term is a multiple of
// 4), so the order is that of the whole row. Sequential order (the unpaired
// last row): one term at a time. The two agree for t <= 4.
template <bool Cube, bool Fourth, typename V>
VELKARON_INLINE void add_blocked(PowerSums<V>& s, const double* d, Index ld, Index len, bool first,
                                 V (*load)(const double*)) {
    Index j = 0;
    if (first) {
        s = first_powers<Cube, Fourth>(load(d));
        j = 1;
    }
    for (; j + 4 <= len; j += 4)
        add_powers<Cube, Fourth>(s, load(d + j * ld), load(d + (j + 1) * ld), load(d + (j + 2) * ld),
                                 load(d + (j + 3) * ld));
    for (; j < len; ++j) add_power<Cube, Fourth>(s, load(d + j * ld));
}

template <bool Cube, bool Fourth>
VELKARON_INLINE void add_sequential(PowerSums<double>& s, const double* d, Index ld, Index len, bool first) {
    Index j = 0;
    if (first) {
        s = first_powers<Cube, Fourth>(d[0]);
        j = 1;
    }
    for (; j < len; ++j) add_power<Cube, Fourth>(s, d[j * ld]);
}

// D(i, j) = x(i, j) - mu[i], column-major, resized to the shape of x.
VELKARON_INLINE void centered_rows(const SeriesMap& x, const double* mu, Eigen::MatrixXd& d) {
    const Index n = x.rows(), t = x.cols();
    d.resize(n, t);
    // ROW_BLOCK rows at a time, read as columns and stored as columns of d.
    constexpr Index W = LANES<Lanes>, G = GROUPS<Lanes>;
    Index i = 0;
    for (; i + ROW_BLOCK <= n; i += ROW_BLOCK) {
        Column<Lanes, G> m;
        for (Index g = 0; g < G; ++g) m.v[g] = load_lanes<Lanes>(mu + i + g * W);
        double* dst = d.data() + i;
        for_each_column<Lanes, G>(x, i, 0, [&](const Column<Lanes, G>& c) VELKARON_INLINE_LAMBDA {
            for (Index g = 0; g < G; ++g) store_lanes(dst + g * W, c.v[g] - m.v[g]);
            dst += n;
        });
    }
    for (; i < n; ++i)
        for (Index j = 0; j < t; ++j) d(i, j) = *sample(x, i, j) - mu[i];
}

// Sizes of the walk over a band of rows: about 32 KiB of centred values per
// band, so that the sums read them from the first-level cache; at least 8
// rows (the mean of a band interleaves a block of 8 rows), always a multiple
// of 4 (even). The sums read the band a column at a time; a column stride
// that is a multiple of 512 bytes would map every column to the same few
// cache sets, so such a band is 4 rows shorter. Rows longer than a band's
// share are centred in pieces of `piece` columns (a multiple of 4) after the
// first.
struct BandSizes {
    Index rows, piece;
};

VELKARON_INLINE BandSizes band_sizes(Index t) {
    constexpr Index band_values = 4096;
    Index band_rows = std::max<Index>(8, (band_values / t) & ~Index(3));
    if (band_rows % 64 == 0) band_rows -= 4;
    return {band_rows, std::max<Index>(4, (band_values / band_rows) & ~Index(3))};
}

// Adds columns j0 .. j0 + cols - 1 of the rows of a band (`band`: those
// columns) to their power sums, s2[r], s3[r] and s4[r] for row r of the
// band, kept there between two calls; mu[r] is the row's mean. Rows in pairs
// in blocked order; the last row alone in sequential order when `unpaired`.
// j0 is 0 or 1 plus a multiple of 4 (metrics/pieces.h), so every call but the
// last of a row holds whole groups of four. An interrupt is heard between
// pieces.
template <bool Cube, bool Fourth>
VELKARON_INLINE void add_band(const SeriesMap& band, Index j0, Index piece, bool unpaired, const double* mu,
                              double* s2, double* s3, double* s4, Eigen::MatrixXd& d) {
    const Index rows = band.rows(), t = band.cols();
    const Index blocked = unpaired ? rows - 1 : rows;
    const auto store = [&](Index i, const auto& s) VELKARON_INLINE_LAMBDA {
        store_lanes(s2 + i, s.s2);
        if constexpr (Cube) store_lanes(s3 + i, s.s3);
        if constexpr (Fourth) store_lanes(s4 + i, s.s4);
    };
    // The sums of a row so far, kept in s2, s3 and s4 between two pieces.
    const auto so_far = [&](Index i, auto load) VELKARON_INLINE_LAMBDA {
        PowerSums<decltype(load(s2))> s{load(s2 + i), {}, {}};
        if constexpr (Cube) s.s3 = load(s3 + i);
        if constexpr (Fourth) s.s4 = load(s4 + i);
        return s;
    };
    constexpr Index W = LANES<Lanes>;
    for (Index j = 0; j < t;) {
        const bool first = j0 + j == 0;
        const Index end = std::min(t, j + (first ? 1 : 0) + piece);
        const Index len = end - j;
        centered_rows(band.middleCols(j, len), mu, d);
        Index r = 0;
        for (; r + W <= blocked; r += W) {
            PowerSums<Lanes> s = first ? PowerSums<Lanes>{} : so_far(r, load_lanes<Lanes>);
            add_blocked<Cube, Fourth>(s, d.data() + r, rows, len, first, load_lanes<Lanes>);
            store(r, s);
        }
        for (; r < blocked; ++r) {
            PowerSums<double> s = first ? PowerSums<double>{} : so_far(r, load_lanes<double>);
            add_blocked<Cube, Fourth>(s, d.data() + r, rows, len, first, load_lanes<double>);
            store(r, s);
        }
        if (blocked < rows) {
            PowerSums<double> s = first ? PowerSums<double>{} : so_far(blocked, load_lanes<double>);
            add_sequential<Cube, Fourth>(s, d.data() + blocked, rows, len, first);
            store(blocked, s);
        }
        j = end;
        if (j < t) check_interrupt();
    }
}

// Power sums of every row of x into s2, s3 (Cube) and s4 (Fourth): rows in
// pairs (0, 1), (2, 3), ... in blocked order, an unpaired last row (odd N) in
// sequential order. The rows are centred a band of rows and a piece of
// columns at a time, an even number of rows per band, so the pairs stay
// whole and no buffer beyond one piece of a band is needed, however long the
// rows (an interrupt is heard between pieces).
template <bool Cube, bool Fourth>
VELKARON_INLINE void power_sums(const SeriesMap& x, double* s2, double* s3, double* s4) {
    const Index n = x.rows(), t = x.cols();
    const BandSizes size = band_sizes(t);
    Eigen::MatrixXd d;
    for (Index i0 = 0; i0 < n; i0 += size.rows) {
        const Index rows = std::min(size.rows, n - i0);
        const SeriesMap band = x.middleRows(i0, rows);
        const Eigen::VectorXd mu = metric_mean(band);
        add_band<Cube, Fourth>(band, 0, size.piece, i0 + rows == n && n % 2 == 1, mu.data(), s2 + i0,
                               Cube ? s3 + i0 : nullptr, Fourth ? s4 + i0 : nullptr, d);
    }
}

// The same over a few rows read a piece at a time (their rows are one band,
// the rows of a chunk that starts at an even row, so an odd count leaves
// the last row unpaired): the means from one pass over the pieces, the
// sums from a second.
template <bool Cube, bool Fourth>
VELKARON_INLINE void power_sums(const RowPieces& x, double* s2, double* s3, double* s4) {
    const Index n = x.rows();
    Eigen::VectorXd mu(n);
    double* mean_out[MEMBERS<Reductions>] = {};
    mean_out[static_cast<std::size_t>(Reductions::mean)] = mu.data();
    basic_reduction_pieces(x, mean_out);
    const Index piece = band_sizes(x.cols()).piece;
    Eigen::MatrixXd d;
    RowMatrix buffer;
    for (Index begin = 0; begin < x.cols();) {
        add_band<Cube, Fourth>(x.piece(begin, buffer), begin, piece, n % 2 == 1, mu.data(), s2, s3, s4, d);
        begin = x.piece_end(begin);
        if (begin < x.cols()) check_interrupt();
    }
}

// The same over a block of series side by side, each in blocked order (as
// one of a pair, as the engine computes every series of a list): the lanes
// take the first term and the groups of four that every series has, then
// each series adds its own further groups and tail alone.
template <bool Cube, bool Fourth>
VELKARON_INLINE void power_sums(const SideBySide& x, double* s2, double* s3, double* s4) {
    double mu[ROW_BLOCK];
    double* mean_out[MEMBERS<Reductions>] = {};
    mean_out[static_cast<std::size_t>(Reductions::mean)] = mu;
    basic_reduction_side_by_side(x, mean_out);
    const Index grouped = 1 + (common_length(x) - 1) / 4 * 4;
    Eigen::MatrixXd d;
    centered_rows(side_by_side_view(x, 0, ROW_BLOCK, 0, grouped), mu, d);
    double lanes2[ROW_BLOCK], lanes3[ROW_BLOCK], lanes4[ROW_BLOCK];
    constexpr Index W = LANES<Lanes>;
    for (Index r = 0; r < ROW_BLOCK; r += W) {
        PowerSums<Lanes> s{};
        add_blocked<Cube, Fourth>(s, d.data() + r, ROW_BLOCK, grouped, true, load_lanes<Lanes>);
        store_lanes(lanes2 + r, s.s2);
        store_lanes(lanes3 + r, s.s3);
        store_lanes(lanes4 + r, s.s4);
    }
    Eigen::VectorXd tail;
    for (Index r = 0; r < ROW_BLOCK; ++r) {
        PowerSums<double> s{lanes2[r], lanes3[r], lanes4[r]};
        const Index len = x.lengths[r] - grouped;
        if (len > 0) {
            const double* from = x.data + r * x.stride + grouped;
            tail.resize(len);
            for (Index j = 0; j < len; ++j) tail[j] = from[j] - mu[r];
            add_blocked<Cube, Fourth>(s, tail.data(), 1, len, false, load_lanes<double>);
        }
        s2[r] = s.s2;
        if constexpr (Cube) s3[r] = s.s3;
        if constexpr (Fourth) s4[r] = s.s4;
    }
}

// std, skew and kurt of n rows of T samples (td) from their power sums; a
// null output: that member is not wanted.
VELKARON_INLINE void moments_of_sums(const double* s2, const double* s3, const double* s4, Index n, double td,
                                     double* std_out, double* skew_out, double* kurt_out) {
    if (std_out) {
        const double denom = td - 1.0;
        for (Index i = 0; i < n; ++i) std_out[i] = std::sqrt(s2[i] / denom);
    }
    if (skew_out) {
        const double f = std::sqrt((td - 1.0) * td) / (td - 2.0);
        for (Index i = 0; i < n; ++i) skew_out[i] = ((s3[i] / td) / std::pow(s2[i] / td, 1.5)) * f;
    }
    if (kurt_out)
        for (Index i = 0; i < n; ++i) kurt_out[i] = (s4[i] * td) / (s2[i] * s2[i]);
}

// std, skew and kurt from one centring of each row and one pass over it;
// a null output: that member is not wanted.
template <typename X>
void moment_family(const X& x, double* const* outputs) {
    const MemberOutputs<Moments> out{outputs};
    double* const std_out = out[Moments::std];
    double* const skew_out = out[Moments::skew];
    double* const kurt_out = out[Moments::kurt];
    const Index n = x.rows();
    if (n == 0) return;
    Eigen::VectorXd s2(n), s3(skew_out ? n : 0), s4(kurt_out ? n : 0);
    if (x.cols() == 0) {
        s2.setZero();
        s3.setZero();
        s4.setZero();
    } else if (skew_out && kurt_out) {
        power_sums<true, true>(x, s2.data(), s3.data(), s4.data());
    } else if (skew_out) {
        power_sums<true, false>(x, s2.data(), s3.data(), nullptr);
    } else if (kurt_out) {
        power_sums<false, true>(x, s2.data(), nullptr, s4.data());
    } else {
        power_sums<false, false>(x, s2.data(), nullptr, nullptr);
    }
    moments_of_sums(s2.data(), s3.data(), s4.data(), n, static_cast<double>(x.cols()), std_out, skew_out, kurt_out);
}

// The same over a block of series side by side, each with its own length.
void moment_side_by_side(const SideBySide& x, double* const* outputs) {
    const MemberOutputs<Moments> out{outputs};
    double* const std_out = out[Moments::std];
    double* const skew_out = out[Moments::skew];
    double* const kurt_out = out[Moments::kurt];
    double s2[ROW_BLOCK], s3[ROW_BLOCK], s4[ROW_BLOCK];
    if (skew_out && kurt_out)
        power_sums<true, true>(x, s2, s3, s4);
    else if (skew_out)
        power_sums<true, false>(x, s2, s3, s4);
    else if (kurt_out)
        power_sums<false, true>(x, s2, s3, s4);
    else
        power_sums<false, false>(x, s2, s3, s4);
    for (Index r = 0; r < ROW_BLOCK; ++r)
        moments_of_sums(s2 + r, s3 + r, s4 + r, 1, static_cast<double>(x.lengths[r]), std_out ? std_out + r : nullptr,
                        skew_out ? skew_out + r : nullptr, kurt_out ? kurt_out + r : nullptr);
}

}  // namespace

void basic_moment_family(const SeriesMap& x, double* const* out) { moment_family(x, out); }
void basic_moment_pieces(const RowPieces& x, double* const* out) { moment_family(x, out); }
void basic_moment_side_by_side(const SideBySide& x, double* const* out) { moment_side_by_side(x, out); }

VELKARON_LEVEL_END
