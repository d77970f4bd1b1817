// Single-pass reductions of each row: extremes and left-to-right sums.
#include "metrics/basic/basic.h"
#include "metrics/row_blocks.h"

#include <cmath>
#include <limits>

namespace velkaron {

namespace {

using Eigen::Index;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Running extremes: sample 0 starts, a later sample replaces it only when it
// compares strictly better. So a NaN first sample stays, later NaNs are
// skipped, and among equal values (+0/-0) the earliest wins.
VELKARON_INLINE double keep_max(double c, double v) { return c < v ? v : c; }
VELKARON_INLINE double keep_min(double c, double v) { return v < c ? v : c; }

// Rows i0 .. i0 + R - 1 in lockstep, each with its own running extreme.
template <Index R, double (*Keep)(double, double)>
VELKARON_INLINE void extreme_rows(const SeriesMap& x, Index i0, double* out) {
    const Index t = x.cols(), os = x.outerStride(), is = x.innerStride();
    const double* p = sample(x, i0, 0);
    double c[R];
    for (Index r = 0; r < R; ++r) c[r] = p[r * os];
    for (Index j = 1; j < t; ++j) {
        const double* q = p + j * is;
        for (Index r = 0; r < R; ++r) c[r] = Keep(c[r], q[r * os]);
    }
    for (Index r = 0; r < R; ++r) out[r] = c[r];
}

template <Index R>
VELKARON_INLINE void amplitude_rows(const SeriesMap& x, Index i0, double* out) {
    const Index t = x.cols(), os = x.outerStride(), is = x.innerStride();
    const double* p = sample(x, i0, 0);
    double hi[R], lo[R];
    for (Index r = 0; r < R; ++r) hi[r] = lo[r] = p[r * os];
    for (Index j = 1; j < t; ++j) {
        const double* q = p + j * is;
        for (Index r = 0; r < R; ++r) {
            hi[r] = keep_max(hi[r], q[r * os]);
            lo[r] = keep_min(lo[r], q[r * os]);
        }
    }
    for (Index r = 0; r < R; ++r) out[r] = hi[r] - lo[r];
}

// Empty rows have no first sample: their extremes are NaN, like their mean.
template <double (*Keep)(double, double)>
VELKARON_INLINE Eigen::VectorXd row_extreme(const SeriesMap& x) {
    Eigen::VectorXd r(x.rows());
    if (x.cols() == 0) {
        r.setConstant(NaN);
        return r;
    }
    by_row_blocks<extreme_rows<ROW_BLOCK, Keep>, extreme_rows<1, Keep>>(x, r.data());
    return r;
}

// Left-to-right sum of f(sample), starting from the first term (not from 0),
// rows i0 .. i0 + R - 1 in lockstep.
template <Index R, double (*Term)(double)>
VELKARON_INLINE void sum_rows(const SeriesMap& x, Index i0, double* out) {
    const Index t = x.cols(), os = x.outerStride(), is = x.innerStride();
    const double* p = sample(x, i0, 0);
    double s[R];
    for (Index r = 0; r < R; ++r) s[r] = Term(p[r * os]);
    for (Index j = 1; j < t; ++j) {
        const double* q = p + j * is;
        for (Index r = 0; r < R; ++r) s[r] += Term(q[r * os]);
    }
    for (Index r = 0; r < R; ++r) out[r] = s[r];
}

template <double (*Term)(double)>
VELKARON_INLINE Eigen::VectorXd row_sum(const SeriesMap& x) {
    Eigen::VectorXd r(x.rows());
    if (x.cols() == 0) {
        r.setZero();
        return r;
    }
    by_row_blocks<sum_rows<ROW_BLOCK, Term>, sum_rows<1, Term>>(x, r.data());
    return r;
}

VELKARON_INLINE double identity(double v) { return v; }
VELKARON_INLINE double absolute(double v) { return std::fabs(v); }
VELKARON_INLINE double square(double v) { return v * v; }

}  // namespace

VELKARON_KERNEL Eigen::VectorXd metric_max(const SeriesMap& x) { return row_extreme<keep_max>(x); }

VELKARON_KERNEL Eigen::VectorXd metric_min(const SeriesMap& x) { return row_extreme<keep_min>(x); }

VELKARON_KERNEL Eigen::VectorXd metric_sum(const SeriesMap& x) { return row_sum<identity>(x); }

VELKARON_KERNEL Eigen::VectorXd metric_mean(const SeriesMap& x) {
    Eigen::VectorXd r = row_sum<identity>(x);
    const double t = static_cast<double>(x.cols());
    for (Index i = 0; i < r.size(); ++i) r[i] = r[i] / t;
    return r;
}

// The maximum and the minimum of a row are independent running extremes, so
// one pass forms both; the difference is that of metric_max and metric_min.
VELKARON_KERNEL Eigen::VectorXd metric_amplitude(const SeriesMap& x) {
    Eigen::VectorXd r(x.rows());
    if (x.cols() == 0) {
        r.setConstant(NaN);
        return r;
    }
    by_row_blocks<amplitude_rows<ROW_BLOCK>, amplitude_rows<1>>(x, r.data());
    return r;
}

VELKARON_KERNEL Eigen::VectorXd metric_abs_sum(const SeriesMap& x) { return row_sum<absolute>(x); }

VELKARON_KERNEL Eigen::VectorXd metric_mse(const SeriesMap& x) { return row_sum<square>(x); }

}  // namespace velkaron
