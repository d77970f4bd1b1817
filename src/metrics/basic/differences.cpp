// First-difference statistics: the absolute steps between consecutive samples.
#include "metrics/basic/basic.h"
#include "metrics/row_blocks.h"

#include <cmath>

VELKARON_LEVEL_BEGIN

namespace {

using Eigen::Index;

// |x_1 - x_0| of each row of the group starting at row i0; prev becomes
// column 1, the sample each next difference starts from.
template <typename L, Index G>
VELKARON_INLINE Column<L, G> first_differences(const SeriesMap& x, Index i0, Column<L, G>& prev) {
    const Column<L, G> first = column_at<L, G>(x, i0, 0);
    prev = column_at<L, G>(x, i0, 1);
    Column<L, G> d;
    for (Index g = 0; g < G; ++g) d.v[g] = lanes_abs(prev.v[g] - first.v[g]);
    return d;
}

// Largest absolute first difference of each row of a group (T >= 2). A NaN
// difference never replaces the running maximum, and a NaN first difference
// is never replaced.
template <typename L, Index G>
struct FslopeRows {
    using Lanes = L;
    static constexpr Index groups = G, FIRST = 2;
    Column<L, G> prev, best;

    VELKARON_INLINE void start(const SeriesMap& x, Index i0) { best = first_differences(x, i0, prev); }
    VELKARON_INLINE void step(const Column<L, G>& c) {
        for (Index g = 0; g < G; ++g) {
            const L d = lanes_abs(c.v[g] - prev.v[g]);
            best.v[g] = best.v[g] < d ? d : best.v[g];
            prev.v[g] = c.v[g];
        }
    }
    VELKARON_INLINE void finish(double* out) const {
        for (Index g = 0; g < G; ++g) store_lanes(out + g * LANES<L>, best.v[g]);
    }
};

// One running sum of the absolute first differences per row, in sample order.
template <typename L, Index G>
struct AmdRows {
    using Lanes = L;
    static constexpr Index groups = G, FIRST = 2;
    Column<L, G> prev, s;

    VELKARON_INLINE void start(const SeriesMap& x, Index i0) { s = first_differences(x, i0, prev); }
    VELKARON_INLINE void step(const Column<L, G>& c) {
        for (Index g = 0; g < G; ++g) {
            s.v[g] += lanes_abs(c.v[g] - prev.v[g]);
            prev.v[g] = c.v[g];
        }
    }
    VELKARON_INLINE void finish(double* out, double count) const {
        for (Index g = 0; g < G; ++g) store_lanes(out + g * LANES<L>, s.v[g] / count);
    }
};

}  // namespace

Eigen::VectorXd metric_fslope(const SeriesMap& x) {
    Eigen::VectorXd r(x.rows());
    if (x.cols() <= 1) {
        r.setZero();
        return r;
    }
    by_row_blocks<FslopeRows<Lanes, GROUPS<Lanes>>, FslopeRows<double, 1>>(x, r.data());
    return r;
}

Eigen::VectorXd metric_amd(const SeriesMap& x) {
    Eigen::VectorXd r(x.rows());
    if (x.cols() <= 1) {
        r.setZero();
        return r;
    }
    // The divisor is the number of differences, T - 1.
    const double count = static_cast<double>(x.cols() - 1);
    by_row_blocks<AmdRows<Lanes, GROUPS<Lanes>>, AmdRows<double, 1>>(x, r.data(), count);
    return r;
}

VELKARON_LEVEL_END

VELKARON_DISPATCH(metric_fslope)
VELKARON_DISPATCH(metric_amd)
