// Single-pass reductions of each row: extremes and left-to-right sums.
#include "metrics/basic/basic.h"
#include "metrics/row_blocks.h"

#include <algorithm>
#include <cmath>
#include <limits>

VELKARON_LEVEL_BEGIN

namespace {

using Eigen::Index;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Rows of a group in lockstep, each lane with its own running extreme (Max:
// the maximum, else the minimum).
template <typename L, Index G, bool Max>
struct ExtremeRows {
    using Lanes = L;
    static constexpr Index groups = G, FIRST = 1;
    Column<L, G> c;

    VELKARON_INLINE void start(const SeriesMap& x, Index i0) { c = column_at<L, G>(x, i0, 0); }
    VELKARON_INLINE void step(const Column<L, G>& s) {
        for (Index g = 0; g < G; ++g) c.v[g] = Max ? keep_max(c.v[g], s.v[g]) : keep_min(c.v[g], s.v[g]);
    }
    VELKARON_INLINE void finish(double* out) const {
        store_groups<L, G>(out, [&](Index g) VELKARON_INLINE_LAMBDA { return c.v[g]; });
    }
};
template <typename L, Index G> using MaxRows = ExtremeRows<L, G, true>;
template <typename L, Index G> using MinRows = ExtremeRows<L, G, false>;

// The maximum and the minimum of a row are independent running extremes, so
// one pass forms both; the difference is that of metric_max and metric_min.
template <typename L, Index G>
struct AmplitudeRows {
    using Lanes = L;
    static constexpr Index groups = G, FIRST = 1;
    Column<L, G> hi, lo;

    VELKARON_INLINE void start(const SeriesMap& x, Index i0) { hi = lo = column_at<L, G>(x, i0, 0); }
    VELKARON_INLINE void step(const Column<L, G>& s) {
        for (Index g = 0; g < G; ++g) {
            hi.v[g] = keep_max(hi.v[g], s.v[g]);
            lo.v[g] = keep_min(lo.v[g], s.v[g]);
        }
    }
    VELKARON_INLINE void finish(double* out) const {
        store_groups<L, G>(out, [&](Index g) VELKARON_INLINE_LAMBDA { return hi.v[g] - lo.v[g]; });
    }
};

enum class Term { identity, absolute, square };

template <Term F, typename L>
VELKARON_INLINE L term(L v) {
    if constexpr (F == Term::absolute)
        return lanes_abs(v);
    else if constexpr (F == Term::square)
        return v * v;
    else
        return v;
}

// Left-to-right sum of f(sample), starting from the first term (not from 0),
// the rows of a group in lockstep; finish divides by `divisor` (the mean) or
// not (no argument).
template <typename L, Index G, Term F>
struct SumRows {
    using Lanes = L;
    static constexpr Index groups = G, FIRST = 1;
    Column<L, G> s;

    VELKARON_INLINE void start(const SeriesMap& x, Index i0) {
        s = column_at<L, G>(x, i0, 0);
        for (Index g = 0; g < G; ++g) s.v[g] = term<F>(s.v[g]);
    }
    VELKARON_INLINE void step(const Column<L, G>& c) {
        for (Index g = 0; g < G; ++g) s.v[g] += term<F>(c.v[g]);
    }
    VELKARON_INLINE void finish(double* out) const {
        store_groups<L, G>(out, [&](Index g) VELKARON_INLINE_LAMBDA { return s.v[g]; });
    }
    VELKARON_INLINE void finish(double* out, double divisor) const {
        store_groups<L, G>(out, [&](Index g) VELKARON_INLINE_LAMBDA { return s.v[g] / divisor; });
    }
};
template <typename L, Index G> using SumOfSamples = SumRows<L, G, Term::identity>;
template <typename L, Index G> using SumOfMagnitudes = SumRows<L, G, Term::absolute>;
template <typename L, Index G> using SumOfSquares = SumRows<L, G, Term::square>;

// Every accumulator above in one pass, for the rows of a group: the maximum,
// the minimum and the sums of the samples, of their magnitudes and of their
// squares, each in the order of its own kernel. finish writes them as the
// columns of an N x 5 column-major matrix whose row i0 is at `out`.
template <typename L, Index G>
struct SummaryRows {
    using Lanes = L;
    static constexpr Index groups = G, FIRST = 1;
    Column<L, G> hi, lo, s, a, q;

    VELKARON_INLINE void start(const SeriesMap& x, Index i0) {
        hi = lo = s = column_at<L, G>(x, i0, 0);
        for (Index g = 0; g < G; ++g) {
            a.v[g] = term<Term::absolute>(s.v[g]);
            q.v[g] = term<Term::square>(s.v[g]);
        }
    }
    VELKARON_INLINE void step(const Column<L, G>& c) {
        for (Index g = 0; g < G; ++g) {
            hi.v[g] = keep_max(hi.v[g], c.v[g]);
            lo.v[g] = keep_min(lo.v[g], c.v[g]);
            s.v[g] += c.v[g];
            a.v[g] += term<Term::absolute>(c.v[g]);
            q.v[g] += term<Term::square>(c.v[g]);
        }
    }
    VELKARON_INLINE void finish(double* out, Index n) const {
        const Column<L, G>* columns[5] = {&hi, &lo, &s, &a, &q};
        for (Index k = 0; k < 5; ++k)
            store_groups<L, G>(out + k * n, [&](Index g) VELKARON_INLINE_LAMBDA { return columns[k]->v[g]; });
    }
};

}  // namespace

// max (0), min (1), mean (2), sum (3), amplitude (4), abs_sum (5) and mse (6)
// from one pass over each row; out[m] null: member m not wanted.
void basic_reduction_family(const SeriesMap& x, double* const* out) {
    const Index n = x.rows(), t = x.cols();
    if (n == 0) return;
    if (t == 0) {
        for (int m = 0; m < 7; ++m)
            if (out[m]) std::fill(out[m], out[m] + n, m == 3 || m >= 5 ? 0.0 : NaN);
        return;
    }
    Eigen::MatrixXd acc(n, 5);
    by_row_blocks<SummaryRows<Lanes, GROUPS<Lanes>>, SummaryRows<double, 1>>(x, acc.data(), n);
    const double td = static_cast<double>(t);
    for (Index i = 0; i < n; ++i) {
        if (out[0]) out[0][i] = acc(i, 0);
        if (out[1]) out[1][i] = acc(i, 1);
        if (out[2]) out[2][i] = acc(i, 2) / td;
        if (out[3]) out[3][i] = acc(i, 2);
        if (out[4]) out[4][i] = acc(i, 0) - acc(i, 1);
        if (out[5]) out[5][i] = acc(i, 3);
        if (out[6]) out[6][i] = acc(i, 4);
    }
}

// Empty rows have no first sample: their extremes are NaN, like their mean;
// their sums are 0.
Eigen::VectorXd metric_max(const SeriesMap& x) { return reduce_rows<MaxRows>(x, 1, NaN); }

Eigen::VectorXd metric_min(const SeriesMap& x) { return reduce_rows<MinRows>(x, 1, NaN); }

Eigen::VectorXd metric_sum(const SeriesMap& x) { return reduce_rows<SumOfSamples>(x, 1, 0.0); }

Eigen::VectorXd metric_mean(const SeriesMap& x) {
    return reduce_rows<SumOfSamples>(x, 1, NaN, static_cast<double>(x.cols()));
}

Eigen::VectorXd metric_amplitude(const SeriesMap& x) { return reduce_rows<AmplitudeRows>(x, 1, NaN); }

Eigen::VectorXd metric_abs_sum(const SeriesMap& x) { return reduce_rows<SumOfMagnitudes>(x, 1, 0.0); }

Eigen::VectorXd metric_mse(const SeriesMap& x) { return reduce_rows<SumOfSquares>(x, 1, 0.0); }

VELKARON_LEVEL_END

VELKARON_DISPATCH(metric_max)
VELKARON_DISPATCH(metric_min)
VELKARON_DISPATCH(metric_sum)
VELKARON_DISPATCH(metric_mean)
VELKARON_DISPATCH(metric_amplitude)
VELKARON_DISPATCH(metric_abs_sum)
VELKARON_DISPATCH(metric_mse)
VELKARON_DISPATCH_FAMILY(basic_reduction_family)
