// First-difference statistics: the absolute steps between consecutive samples.
#include "metrics/basic/basic.h"

#include <cmath>

namespace velkaron {

using Eigen::Index;

Eigen::VectorXd metric_fslope(const SeriesMap& x) {
    const Index n = x.rows(), t = x.cols(), step = x.innerStride();
    Eigen::VectorXd r(n);
    if (t <= 1) {
        r.setZero();
        return r;
    }
    for (Index i = 0; i < n; ++i) {
        const double* p = x.data() + i * x.outerStride();
        // A NaN difference never replaces the running maximum, and a NaN
        // first difference is never replaced.
        double best = std::fabs(p[step] - p[0]);
        for (Index j = 1; j + 1 < t; ++j) {
            const double d = std::fabs(p[(j + 1) * step] - p[j * step]);
            if (best < d) best = d;
        }
        r[i] = best;
    }
    return r;
}

Eigen::VectorXd metric_amd(const SeriesMap& x) {
    const Index n = x.rows(), t = x.cols(), step = x.innerStride();
    Eigen::VectorXd r(n);
    if (t <= 1) {
        r.setZero();
        return r;
    }
    const double count = static_cast<double>(t - 1);
    for (Index i = 0; i < n; ++i) {
        const double* p = x.data() + i * x.outerStride();
        double s = std::fabs(p[step] - p[0]);
        for (Index j = 1; j + 1 < t; ++j) s += std::fabs(p[(j + 1) * step] - p[j * step]);
        r[i] = s / count;
    }
    return r;
}

}  // namespace velkaron
