// First-difference statistics: the absolute steps between consecutive samples.
#include "metrics/basic/basic.h"
#include "metrics/row_blocks.h"

#include <cmath>

namespace velkaron {

namespace {

using Eigen::Index;

// Largest absolute first difference of rows i0 .. i0 + R - 1 (T >= 2). A NaN
// difference never replaces the running maximum, and a NaN first difference
// is never replaced.
template <Index R>
VELKARON_INLINE void fslope_rows(const SeriesMap& x, Index i0, double* out) {
    const Index t = x.cols(), os = x.outerStride(), is = x.innerStride();
    const double* p = sample(x, i0, 0);
    double prev[R], best[R];
    for (Index r = 0; r < R; ++r) {
        prev[r] = p[is + r * os];
        best[r] = std::fabs(prev[r] - p[r * os]);
    }
    for (Index j = 2; j < t; ++j) {
        const double* q = p + j * is;
        for (Index r = 0; r < R; ++r) {
            const double v = q[r * os];
            const double d = std::fabs(v - prev[r]);
            best[r] = best[r] < d ? d : best[r];
            prev[r] = v;
        }
    }
    for (Index r = 0; r < R; ++r) out[r] = best[r];
}

// One running sum of the absolute first differences per row, in sample order.
template <Index R>
VELKARON_INLINE void amd_rows(const SeriesMap& x, Index i0, double count, double* out) {
    const Index t = x.cols(), os = x.outerStride(), is = x.innerStride();
    const double* p = sample(x, i0, 0);
    double prev[R], s[R];
    for (Index r = 0; r < R; ++r) {
        prev[r] = p[is + r * os];
        s[r] = std::fabs(prev[r] - p[r * os]);
    }
    for (Index j = 2; j < t; ++j) {
        const double* q = p + j * is;
        for (Index r = 0; r < R; ++r) {
            const double v = q[r * os];
            s[r] += std::fabs(v - prev[r]);
            prev[r] = v;
        }
    }
    for (Index r = 0; r < R; ++r) out[r] = s[r] / count;
}

}  // namespace

VELKARON_KERNEL Eigen::VectorXd metric_fslope(const SeriesMap& x) {
    Eigen::VectorXd r(x.rows());
    if (x.cols() <= 1) {
        r.setZero();
        return r;
    }
    by_row_blocks<fslope_rows<ROW_BLOCK>, fslope_rows<1>>(x, r.data());
    return r;
}

VELKARON_KERNEL Eigen::VectorXd metric_amd(const SeriesMap& x) {
    Eigen::VectorXd r(x.rows());
    if (x.cols() <= 1) {
        r.setZero();
        return r;
    }
    // The divisor is the number of differences, T - 1.
    const double count = static_cast<double>(x.cols() - 1);
    by_row_blocks<amd_rows<ROW_BLOCK>, amd_rows<1>>(x, r.data(), count);
    return r;
}

}  // namespace velkaron
