// Single-pass reductions of each row: extremes and left-to-right sums.
#include "metrics/basic/basic.h"
#include "metrics/row_blocks.h"

#include <cmath>
#include <limits>

VELKARON_LEVEL_BEGIN

namespace {

using Eigen::Index;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Running extremes: sample 0 starts, a later sample replaces it only when it
// compares strictly better. So a NaN first sample stays, later NaNs are
// skipped, and among equal values (+0/-0) the earliest wins.
template <typename L>
VELKARON_INLINE L keep_max(L c, L v) {
    return c < v ? v : c;
}
template <typename L>
VELKARON_INLINE L keep_min(L c, L v) {
    return v < c ? v : c;
}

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
        for (Index g = 0; g < G; ++g) store_lanes(out + g * LANES<L>, c.v[g]);
    }
};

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
        for (Index g = 0; g < G; ++g) store_lanes(out + g * LANES<L>, hi.v[g] - lo.v[g]);
    }
};

// Empty rows have no first sample: their extremes are NaN, like their mean.
template <typename L, bool Max>
VELKARON_INLINE Eigen::VectorXd row_extreme(const SeriesMap& x) {
    Eigen::VectorXd r(x.rows());
    if (x.cols() == 0) {
        r.setConstant(NaN);
        return r;
    }
    by_row_blocks<ExtremeRows<L, GROUPS<L>, Max>, ExtremeRows<double, 1, Max>>(x, r.data());
    return r;
}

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
// the rows of a group in lockstep.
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
        for (Index g = 0; g < G; ++g) store_lanes(out + g * LANES<L>, s.v[g]);
    }
};

template <typename L, Term F>
VELKARON_INLINE Eigen::VectorXd row_sum(const SeriesMap& x) {
    Eigen::VectorXd r(x.rows());
    if (x.cols() == 0) {
        r.setZero();
        return r;
    }
    by_row_blocks<SumRows<L, GROUPS<L>, F>, SumRows<double, 1, F>>(x, r.data());
    return r;
}

}  // namespace

Eigen::VectorXd metric_max(const SeriesMap& x) { return row_extreme<Lanes, true>(x); }

Eigen::VectorXd metric_min(const SeriesMap& x) { return row_extreme<Lanes, false>(x); }

Eigen::VectorXd metric_sum(const SeriesMap& x) { return row_sum<Lanes, Term::identity>(x); }

Eigen::VectorXd metric_mean(const SeriesMap& x) {
    Eigen::VectorXd r = row_sum<Lanes, Term::identity>(x);
    const double t = static_cast<double>(x.cols());
    for (Index i = 0; i < r.size(); ++i) r[i] = r[i] / t;
    return r;
}

// The maximum and the minimum of a row are independent running extremes, so
// one pass forms both; the difference is that of metric_max and metric_min.
Eigen::VectorXd metric_amplitude(const SeriesMap& x) {
    Eigen::VectorXd r(x.rows());
    if (x.cols() == 0) {
        r.setConstant(NaN);
        return r;
    }
    by_row_blocks<AmplitudeRows<Lanes, GROUPS<Lanes>>, AmplitudeRows<double, 1>>(x, r.data());
    return r;
}

Eigen::VectorXd metric_abs_sum(const SeriesMap& x) { return row_sum<Lanes, Term::absolute>(x); }

Eigen::VectorXd metric_mse(const SeriesMap& x) { return row_sum<Lanes, Term::square>(x); }

VELKARON_LEVEL_END

VELKARON_DISPATCH(metric_max)
VELKARON_DISPATCH(metric_min)
VELKARON_DISPATCH(metric_sum)
VELKARON_DISPATCH(metric_mean)
VELKARON_DISPATCH(metric_amplitude)
VELKARON_DISPATCH(metric_abs_sum)
VELKARON_DISPATCH(metric_mse)
