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

// Sums of the powers P and Q (Q = 0: none) of d[0], d[ld], ..., d[(t-1) ld]
// for consecutive rows, whose values at one time step are adjacent in memory.
//
// Blocked order (rows of a pair): the first term, then groups of four added as
// ((t1 + t2) + (t3 + t4)), then the tail one by one. Sequential order (the
// unpaired last row): one term at a time. The two agree for t <= 4.
template <int P, int Q, typename V>
VELKARON_INLINE void blocked_sums(const double* d, Index ld, Index t, V (*load)(const double*), V& sp, V& sq) {
    const V first = load(d);
    sp = power<P>(first);
    if constexpr (Q) sq = power<Q>(first);
    Index j = 1;
    for (; j + 4 <= t; j += 4) {
        const V a = load(d + j * ld), b = load(d + (j + 1) * ld);
        const V c = load(d + (j + 2) * ld), e = load(d + (j + 3) * ld);
        sp += (power<P>(a) + power<P>(b)) + (power<P>(c) + power<P>(e));
        if constexpr (Q) sq += (power<Q>(a) + power<Q>(b)) + (power<Q>(c) + power<Q>(e));
    }
    for (; j < t; ++j) {
        const V a = load(d + j * ld);
        sp += power<P>(a);
        if constexpr (Q) sq += power<Q>(a);
    }
}

template <int P, int Q>
VELKARON_INLINE void sequential_sums(const double* d, Index ld, Index t, double& sp, double& sq) {
    sp = power<P>(d[0]);
    if constexpr (Q) sq = power<Q>(d[0]);
    for (Index j = 1; j < t; ++j) {
        sp += power<P>(d[j * ld]);
        if constexpr (Q) sq += power<Q>(d[j * ld]);
    }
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

// Power sums of every row of x: rows in pairs (0, 1), (2, 3), ... in blocked
// order, an unpaired last row (odd N) in sequential order. The rows are
// centred a band at a time, an even number of rows per band, so the pairs
// stay whole and no buffer of N x T values is needed.
template <int P, int Q>
VELKARON_INLINE void power_sums(const SeriesMap& x, double* sp, double* sq) {
    const Index n = x.rows(), t = x.cols();
    if (t == 0) {
        std::fill(sp, sp + n, 0.0);
        if constexpr (Q) std::fill(sq, sq + n, 0.0);
        return;
    }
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
        for (; r + W <= blocked; r += W) {
            Lanes a, b;
            blocked_sums<P, Q>(d.data() + r, rows, t, load_lanes<Lanes>, a, b);
            store_lanes(sp + i0 + r, a);
            if constexpr (Q) store_lanes(sq + i0 + r, b);
        }
        for (; r < blocked; ++r) {
            double a, b = 0.0;
            blocked_sums<P, Q>(d.data() + r, rows, t, load_lanes<double>, a, b);
            sp[i0 + r] = a;
            if constexpr (Q) sq[i0 + r] = b;
        }
        if (blocked < rows) {
            double a, b = 0.0;
            sequential_sums<P, Q>(d.data() + blocked, rows, t, a, b);
            sp[i0 + blocked] = a;
            if constexpr (Q) sq[i0 + blocked] = b;
        }
    }
}

}  // namespace


Eigen::VectorXd metric_std(const SeriesMap& x) {
    Eigen::VectorXd r(x.rows());
    power_sums<2, 0>(x, r.data(), nullptr);
    const double denom = static_cast<double>(x.cols()) - 1.0;
    for (Index i = 0; i < r.size(); ++i) r[i] = std::sqrt(r[i] / denom);
    return r;
}

Eigen::VectorXd metric_skew(const SeriesMap& x) {
    Eigen::VectorXd s2(x.rows()), s3(x.rows());
    power_sums<2, 3>(x, s2.data(), s3.data());
    const double td = static_cast<double>(x.cols());
    const double f = std::sqrt((td - 1.0) * td) / (td - 2.0);
    for (Index i = 0; i < s3.size(); ++i) {
        const double g1 = (s3[i] / td) / std::pow(s2[i] / td, 1.5);
        s3[i] = g1 * f;
    }
    return s3;
}

Eigen::VectorXd metric_kurt(const SeriesMap& x) {
    Eigen::VectorXd s2(x.rows()), s4(x.rows());
    power_sums<2, 4>(x, s2.data(), s4.data());
    const double td = static_cast<double>(x.cols());
    for (Index i = 0; i < s4.size(); ++i) s4[i] = (s4[i] * td) / (s2[i] * s2[i]);
    return s4;
}

VELKARON_LEVEL_END

VELKARON_DISPATCH(metric_std)
VELKARON_DISPATCH(metric_skew)
VELKARON_DISPATCH(metric_kurt)
