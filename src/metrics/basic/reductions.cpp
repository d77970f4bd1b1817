// Single-pass reductions of each row: extremes and left-to-right sums.
#include "metrics/basic/basic.h"
#include "metrics/row_blocks.h"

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

}  // namespace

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
