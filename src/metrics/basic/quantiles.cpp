// Quantile statistics: Hyndman-Fan definition 5 sample quantiles of each row.
#include "metrics/basic/basic.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace velkaron {

namespace {

using Eigen::Index;

// Orders -0.0 before +0.0 and is otherwise the ordinary less-than. Equal
// zeros of both signs would otherwise end in whatever order the sort leaves,
// and the sign of a zero quantile with them; this fixes it. NaN never reaches
// the sort (see row_quantile).
bool before(double a, double b) {
    return a < b || (a == b && std::signbit(a) && !std::signbit(b));
}

}  // namespace

Eigen::VectorXd row_quantile(const SeriesMap& x, double p) {
    const Index n = x.rows(), t = x.cols(), step = x.innerStride();
    Eigen::VectorXd r(n);
    std::vector<double> buffer(static_cast<std::size_t>(t));
    if (n == 0) return r;

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Empty rows have no order statistics.
    if (t == 0) {
        r.setConstant(nan);
        return r;
    }

    // Position constants: they depend on p and T only.
    const double td = static_cast<double>(t);
    const double h = std::fma(p, td, 0.5);
    const double c = h < 1.0 ? 1.0 : (h > td ? td : h);
    const double lower = std::floor(c);
    const auto k = static_cast<std::uint64_t>(lower);
    const double g = c - lower;
    const bool interpolate = g != 0.0 && k < static_cast<std::uint64_t>(t);

    for (Index i = 0; i < n; ++i) {
        const double* row = x.data() + i * x.outerStride();
        bool has_nan = false;
        for (Index j = 0; j < t; ++j) {
            const double v = row[j * step];
            has_nan |= std::isnan(v);
            buffer[static_cast<std::size_t>(j)] = v;
        }
        // NaN is unordered: a row holding one has no quantile, and it must
        // not reach the sort, whose ordering contract NaN would break.
        if (has_nan) {
            r[i] = nan;
            continue;
        }
        std::sort(buffer.begin(), buffer.end(), before);
        const double a = buffer[k - 1];
        r[i] = interpolate ? std::fma(g, buffer[k] - a, a) : a;
    }
    return r;
}

Eigen::VectorXd metric_median(const SeriesMap& x) { return row_quantile(x, 0.5); }

Eigen::VectorXd metric_fqr(const SeriesMap& x) { return row_quantile(x, 0.25); }

Eigen::VectorXd metric_tqr(const SeriesMap& x) { return row_quantile(x, 0.75); }

Eigen::VectorXd metric_iqr(const SeriesMap& x) {
    const Eigen::VectorXd upper = row_quantile(x, 0.75);
    const Eigen::VectorXd lower = row_quantile(x, 0.25);
    Eigen::VectorXd r(lower.size());
    for (Index i = 0; i < r.size(); ++i) r[i] = upper[i] - lower[i];
    return r;
}

}  // namespace velkaron
