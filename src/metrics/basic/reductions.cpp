// Single-pass reductions of each row: extremes and left-to-right sums.
#include "metrics/basic/basic.h"

#include <cmath>
#include <limits>

namespace velkaron {

namespace {

using Eigen::Index;

// Running extreme: sample 0 starts, a later sample replaces it only when it
// compares strictly better. So a NaN first sample stays, later NaNs are
// skipped, and among equal values (+0/-0) the earliest wins.
double running_max(const double* p, Index t, Index step) {
    double c = p[0];
    for (Index j = 1; j < t; ++j) {
        const double v = p[j * step];
        if (c < v) c = v;
    }
    return c;
}

double running_min(const double* p, Index t, Index step) {
    double c = p[0];
    for (Index j = 1; j < t; ++j) {
        const double v = p[j * step];
        if (v < c) c = v;
    }
    return c;
}

// Empty rows have no first sample: their extremes are NaN, like their mean.
template <double (*Extreme)(const double*, Index, Index)>
Eigen::VectorXd row_extreme(const SeriesMap& x) {
    const Index n = x.rows(), t = x.cols();
    Eigen::VectorXd r(n);
    for (Index i = 0; i < n; ++i)
        r[i] = t == 0 ? std::numeric_limits<double>::quiet_NaN()
                      : Extreme(x.data() + i * x.outerStride(), t, x.innerStride());
    return r;
}

// Left-to-right sum of f(sample), starting from the first term (not from 0).
template <typename Term>
Eigen::VectorXd row_sum(const SeriesMap& x, Term f) {
    const Index n = x.rows(), t = x.cols(), step = x.innerStride();
    Eigen::VectorXd r(n);
    for (Index i = 0; i < n; ++i) {
        const double* p = x.data() + i * x.outerStride();
        if (t == 0) {
            r[i] = 0.0;
            continue;
        }
        double s = f(p[0]);
        for (Index j = 1; j < t; ++j) s += f(p[j * step]);
        r[i] = s;
    }
    return r;
}

double identity(double v) { return v; }
double absolute(double v) { return std::fabs(v); }
double square(double v) { return v * v; }

}  // namespace

Eigen::VectorXd metric_max(const SeriesMap& x) { return row_extreme<running_max>(x); }

Eigen::VectorXd metric_min(const SeriesMap& x) { return row_extreme<running_min>(x); }

Eigen::VectorXd metric_sum(const SeriesMap& x) { return row_sum(x, identity); }

Eigen::VectorXd metric_mean(const SeriesMap& x) {
    Eigen::VectorXd r = row_sum(x, identity);
    const double t = static_cast<double>(x.cols());
    for (Index i = 0; i < r.size(); ++i) r[i] = r[i] / t;
    return r;
}

Eigen::VectorXd metric_amplitude(const SeriesMap& x) {
    const Index n = x.rows(), t = x.cols(), step = x.innerStride();
    Eigen::VectorXd r(n);
    for (Index i = 0; i < n; ++i) {
        if (t == 0) {
            r[i] = std::numeric_limits<double>::quiet_NaN();
            continue;
        }
        const double* p = x.data() + i * x.outerStride();
        r[i] = running_max(p, t, step) - running_min(p, t, step);
    }
    return r;
}

Eigen::VectorXd metric_abs_sum(const SeriesMap& x) { return row_sum(x, absolute); }

Eigen::VectorXd metric_mse(const SeriesMap& x) { return row_sum(x, square); }

}  // namespace velkaron
