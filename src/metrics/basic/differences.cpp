// First-difference statistics: the absolute steps between consecutive samples.
#include "metrics/basic/basic.h"
#include "metrics/row_blocks.h"
#include "metrics/side_by_side_blocks.h"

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

using D = Differences;

// The accumulators of the pass: the largest absolute difference (fslope; a
// NaN difference never replaces the running maximum, and a NaN first
// difference is never replaced) and the running sum of the absolute
// differences in sample order (amd). A pass keeps only those in Set.
enum Accumulator : unsigned { LARGEST = 1, SUM = 2 };

template <typename L, Index G, unsigned Set>
struct DifferenceRows {
    using Lanes = L;
    static constexpr Index groups = G, FIRST = 2;
    Column<L, G> prev, best, s;

    VELKARON_INLINE void start(const SeriesMap& x, Index i0) {
        const Column<L, G> d = first_differences(x, i0, prev);
        if constexpr ((Set & LARGEST) != 0) best = d;
        if constexpr ((Set & SUM) != 0) s = d;
    }
    VELKARON_INLINE void step(const Column<L, G>& c) {
        for (Index g = 0; g < G; ++g) {
            const L d = lanes_abs(c.v[g] - prev.v[g]);
            if constexpr ((Set & LARGEST) != 0) best.v[g] = keep_max(best.v[g], d);
            if constexpr ((Set & SUM) != 0) s.v[g] += d;
            prev.v[g] = c.v[g];
        }
    }
    // count: the number of differences, T - 1, the divisor of amd.
    VELKARON_INLINE void finish(const MemberOutputs<D>& out, double count) const {
        if constexpr ((Set & LARGEST) != 0)
            if (double* to = out[D::fslope])
                store_groups<L, G>(to, [&](Index g) VELKARON_INLINE_LAMBDA { return best.v[g]; });
        if constexpr ((Set & SUM) != 0)
            if (double* to = out[D::amd])
                store_groups<L, G>(to, [&](Index g) VELKARON_INLINE_LAMBDA { return s.v[g] / count; });
    }
};

template <unsigned Set, typename X>
void difference_pass(const X& x, const MemberOutputs<D>& out) {
    by_row_blocks<DifferenceRows<Lanes, GROUPS<Lanes>, Set>, DifferenceRows<double, 1, Set>>(
        x, out, static_cast<double>(x.cols() - 1));
}

// The same over series side by side, each finished with its own count.
template <unsigned Set>
void difference_pass(const SideBySide& x, const MemberOutputs<D>& out) {
    reduce_side_by_side<DifferenceRows<Lanes, GROUPS<Lanes>, Set>, DifferenceRows<double, 1, Set>>(
        x, out, [](Index t) { return static_cast<double>(t - 1); });
}

// The pass that keeps the accumulators of the wanted members.
template <typename X>
void difference_pass_for(const X& x, const MemberOutputs<D>& out) {
    if (out[D::fslope] && out[D::amd])
        difference_pass<LARGEST | SUM>(x, out);
    else if (out[D::fslope])
        difference_pass<LARGEST>(x, out);
    else
        difference_pass<SUM>(x, out);
}

// fslope and amd from one pass over each row; a null output: that member is
// not wanted. Rows of fewer than two samples have no difference: 0.
template <typename X>
void difference_family(const X& x, double* const* outputs) {
    const MemberOutputs<D> out(outputs);
    const Index n = x.rows(), t = x.cols();
    if (n == 0) return;
    if (t < 2) {
        for (double* const member : out.at)
            if (member) std::fill(member, member + n, 0.0);
        return;
    }
    difference_pass_for(x, out);
}

}  // namespace

void basic_difference_family(const SeriesMap& x, double* const* out) { difference_family(x, out); }
void basic_difference_pieces(const RowPieces& x, double* const* out) { difference_family(x, out); }
void basic_difference_side_by_side(const SideBySide& x, double* const* out) {
    difference_pass_for(x, MemberOutputs<D>(out));
}

VELKARON_LEVEL_END
