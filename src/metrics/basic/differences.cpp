// First-difference statistics: the absolute steps between consecutive samples.
#include "metrics/basic/basic.h"
#include "metrics/row_blocks.h"

#include <algorithm>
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
            best.v[g] = keep_max(best.v[g], d);
            prev.v[g] = c.v[g];
        }
    }
    VELKARON_INLINE void finish(double* out) const {
        store_groups<L, G>(out, [&](Index g) VELKARON_INLINE_LAMBDA { return best.v[g]; });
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
        store_groups<L, G>(out, [&](Index g) VELKARON_INLINE_LAMBDA { return s.v[g] / count; });
    }
};

// Both of the above in one pass: columns 0 (fslope) and 1 (the sum of amd) of
// an N x 2 column-major matrix whose row i0 is at `out`.
template <typename L, Index G>
struct StepRows {
    using Lanes = L;
    static constexpr Index groups = G, FIRST = 2;
    Column<L, G> prev, best, s;

    VELKARON_INLINE void start(const SeriesMap& x, Index i0) { best = s = first_differences(x, i0, prev); }
    VELKARON_INLINE void step(const Column<L, G>& c) {
        for (Index g = 0; g < G; ++g) {
            const L d = lanes_abs(c.v[g] - prev.v[g]);
            best.v[g] = keep_max(best.v[g], d);
            s.v[g] += d;
            prev.v[g] = c.v[g];
        }
    }
    VELKARON_INLINE void finish(double* out, Index n) const {
        store_groups<L, G>(out, [&](Index g) VELKARON_INLINE_LAMBDA { return best.v[g]; });
        store_groups<L, G>(out + n, [&](Index g) VELKARON_INLINE_LAMBDA { return s.v[g]; });
    }
};

}  // namespace

// fslope (0) and amd (1) from one pass over each row; out[m] null: member m
// not wanted.
void basic_difference_family(const SeriesMap& x, double* const* out) {
    const Index n = x.rows(), t = x.cols();
    if (n == 0) return;
    if (t < 2) {
        for (int m = 0; m < 2; ++m)
            if (out[m]) std::fill(out[m], out[m] + n, 0.0);
        return;
    }
    Eigen::MatrixXd acc(n, 2);
    by_row_blocks<StepRows<Lanes, GROUPS<Lanes>>, StepRows<double, 1>>(x, acc.data(), n);
    const double count = static_cast<double>(t - 1);
    for (Index i = 0; i < n; ++i) {
        if (out[0]) out[0][i] = acc(i, 0);
        if (out[1]) out[1][i] = acc(i, 1) / count;
    }
}

// Rows of fewer than two samples have no difference: 0.
Eigen::VectorXd metric_fslope(const SeriesMap& x) { return reduce_rows<FslopeRows>(x, 2, 0.0); }

// The divisor is the number of differences, T - 1.
Eigen::VectorXd metric_amd(const SeriesMap& x) {
    return reduce_rows<AmdRows>(x, 2, 0.0, static_cast<double>(x.cols() - 1));
}

VELKARON_LEVEL_END

VELKARON_DISPATCH(metric_fslope)
VELKARON_DISPATCH(metric_amd)
VELKARON_DISPATCH_FAMILY(basic_difference_family)
