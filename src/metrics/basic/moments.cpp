// Moment statistics: standard deviation, skewness and kurtosis of each row,
// from power sums of the row centred on its mean.
#include "metrics/basic/basic.h"
#include "metrics/row_blocks.h"

#include <algorithm>
#include <cmath>

VELKARON_LEVEL_BEGIN

Eigen::VectorXd metric_mean(const SeriesMap& x);  // reductions.cpp, this level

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

// The power sums of d[0], d[ld], ..., d[(t-1) ld] for consecutive rows, whose
// values at one time step are adjacent in memory.
//
// Blocked order (rows of a pair): the first term, then groups of four added as
// ((t1 + t2) + (t3 + t4)), then the tail one by one. Sequential order (the
// unpaired last row): one term at a time. The two agree for t <= 4.
template <bool Cube, bool Fourth, typename V>
VELKARON_INLINE PowerSums<V> blocked_sums(const double* d, Index ld, Index t, V (*load)(const double*)) {
    PowerSums<V> s = first_powers<Cube, Fourth>(load(d));
    Index j = 1;
    for (; j + 4 <= t; j += 4)
        add_powers<Cube, Fourth>(s, load(d + j * ld), load(d + (j + 1) * ld), load(d + (j + 2) * ld),
                                 load(d + (j + 3) * ld));
    for (; j < t; ++j) add_power<Cube, Fourth>(s, load(d + j * ld));
    return s;
}

template <bool Cube, bool Fourth>
VELKARON_INLINE PowerSums<double> sequential_sums(const double* d, Index ld, Index t) {
    PowerSums<double> s = first_powers<Cube, Fourth>(d[0]);
    for (Index j = 1; j < t; ++j) add_power<Cube, Fourth>(s, d[j * ld]);
    return s;
}

// D(i, j) = x(i, j) - mean of row i, column-major, resized to the shape of x.
VELKARON_INLINE void centered_rows(const SeriesMap& x, Eigen::MatrixXd& d) {
    const Index n = x.rows(), t = x.cols();
    d.resize(n, t);
    const Eigen::VectorXd mu = metric_mean(x);
    // ROW_BLOCK rows at a time, read as columns and stored as columns of d.
    constexpr Index W = LANES<Lanes>, G = GROUPS<Lanes>;
    Index i = 0;
    for (; i + ROW_BLOCK <= n; i += ROW_BLOCK) {
        Column<Lanes, G> m;
        for (Index g = 0; g < G; ++g) m.v[g] = load_lanes<Lanes>(mu.data() + i + g * W);
        double* dst = d.data() + i;
        for_each_column<Lanes, G>(x, i, 0, [&](const Column<Lanes, G>& c) VELKARON_INLINE_LAMBDA {
            for (Index g = 0; g < G; ++g) store_lanes(dst + g * W, c.v[g] - m.v[g]);
            dst += n;
        });
    }
    for (; i < n; ++i)
        for (Index j = 0; j < t; ++j) d(i, j) = *sample(x, i, j) - mu[i];
}

// Power sums of every row of x into s2, s3 (Cube) and s4 (Fourth): rows in
// pairs (0, 1), (2, 3), ... in blocked order, an unpaired last row (odd N) in
// sequential order. The rows are centred a band at a time, an even number of
// rows per band, so the pairs stay whole and no buffer of N x T values is
// needed.
template <bool Cube, bool Fourth>
VELKARON_INLINE void power_sums(const SeriesMap& x, double* s2, double* s3, double* s4) {
    const Index n = x.rows(), t = x.cols();
    if (t == 0) {
        std::fill(s2, s2 + n, 0.0);
        if constexpr (Cube) std::fill(s3, s3 + n, 0.0);
        if constexpr (Fourth) std::fill(s4, s4 + n, 0.0);
        return;
    }
    const auto store = [&](Index i, const auto& s) VELKARON_INLINE_LAMBDA {
        store_lanes(s2 + i, s.s2);
        if constexpr (Cube) store_lanes(s3 + i, s.s3);
        if constexpr (Fourth) store_lanes(s4 + i, s.s4);
    };
    // About 32 KiB of centred values per band, so that the sums read them
    // from the first-level cache; at least 8 rows (the mean of a band
    // interleaves a block of 8 rows), always a multiple of 4 (even). The sums
    // read the band a column at a time; a column stride that is a multiple of
    // 512 bytes would map every column to the same few cache sets, so such a
    // band is 4 rows shorter.
    constexpr Index band_values = 4096;
    Index band_rows = std::max<Index>(8, (band_values / t) & ~Index(3));
    if (band_rows % 64 == 0) band_rows -= 4;
    Eigen::MatrixXd d;
    for (Index i0 = 0; i0 < n; i0 += band_rows) {
        const Index rows = std::min(band_rows, n - i0);
        centered_rows(x.middleRows(i0, rows), d);
        const Index blocked = (i0 + rows == n && n % 2 == 1) ? rows - 1 : rows;
        constexpr Index W = LANES<Lanes>;
        Index r = 0;
        for (; r + W <= blocked; r += W)
            store(i0 + r, blocked_sums<Cube, Fourth>(d.data() + r, rows, t, load_lanes<Lanes>));
        for (; r < blocked; ++r)
            store(i0 + r, blocked_sums<Cube, Fourth>(d.data() + r, rows, t, load_lanes<double>));
        if (blocked < rows) store(i0 + blocked, sequential_sums<Cube, Fourth>(d.data() + blocked, rows, t));
    }
}

}  // namespace


// std (0), skew (1) and kurt (2) from one centring of each row and one pass
// over it; out[m] null: member m not wanted.
void basic_moment_family(const SeriesMap& x, double* const* out) {
    const Index n = x.rows();
    if (n == 0) return;
    Eigen::VectorXd s2(n), s3(out[1] ? n : 0), s4(out[2] ? n : 0);
    if (out[1] && out[2])
        power_sums<true, true>(x, s2.data(), s3.data(), s4.data());
    else if (out[1])
        power_sums<true, false>(x, s2.data(), s3.data(), nullptr);
    else if (out[2])
        power_sums<false, true>(x, s2.data(), nullptr, s4.data());
    else
        power_sums<false, false>(x, s2.data(), nullptr, nullptr);
    const double td = static_cast<double>(x.cols());
    if (out[0]) {
        const double denom = td - 1.0;
        for (Index i = 0; i < n; ++i) out[0][i] = std::sqrt(s2[i] / denom);
    }
    if (out[1]) {
        const double f = std::sqrt((td - 1.0) * td) / (td - 2.0);
        for (Index i = 0; i < n; ++i) out[1][i] = ((s3[i] / td) / std::pow(s2[i] / td, 1.5)) * f;
    }
    if (out[2])
        for (Index i = 0; i < n; ++i) out[2][i] = (s4[i] * td) / (s2[i] * s2[i]);
}

Eigen::VectorXd metric_std(const SeriesMap& x) { return family_member<3>(basic_moment_family, x, 0); }

Eigen::VectorXd metric_skew(const SeriesMap& x) { return family_member<3>(basic_moment_family, x, 1); }

Eigen::VectorXd metric_kurt(const SeriesMap& x) { return family_member<3>(basic_moment_family, x, 2); }

VELKARON_LEVEL_END

VELKARON_DISPATCH(metric_std)
VELKARON_DISPATCH(metric_skew)
VELKARON_DISPATCH(metric_kurt)
VELKARON_DISPATCH_FAMILY(basic_moment_family)
