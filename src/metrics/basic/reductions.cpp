// Single-pass reductions of each row: extremes and left-to-right sums.
#include "metrics/basic/basic.h"
#include "metrics/row_blocks.h"
#include "metrics/side_by_side_blocks.h"

#include <algorithm>
#include <cmath>
#include <limits>

VELKARON_LEVEL_BEGIN

namespace {

using Eigen::Index;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The accumulators of the pass, each in the order of its own metric: the
// running maximum and minimum, and the left-to-right sums of the samples, of
// their magnitudes and of their squares (each sum starts from its first
// term, not from 0). A pass keeps only the set it is compiled for.
enum Accumulator : unsigned { HI = 1, LO = 2, SUM = 4, MAGNITUDES = 8, SQUARES = 16 };
constexpr unsigned EVERY_ACCUMULATOR = HI | LO | SUM | MAGNITUDES | SQUARES;

using R = Reductions;

// What a member reads.
constexpr unsigned accumulators_of(R m) {
    switch (m) {
        case R::max: return HI;
        case R::min: return LO;
        case R::amplitude: return HI | LO;
        case R::mean:
        case R::sum: return SUM;
        case R::abs_sum: return MAGNITUDES;
        case R::mse: return SQUARES;
        case R::count: break;
    }
    return 0;
}

// The accumulators in Set for the rows of a group in lockstep; finish writes
// every wanted member that they serve.
template <typename L, Index G, unsigned Set>
struct ReductionRows {
    using Lanes = L;
    static constexpr Index groups = G, FIRST = 1;
    Column<L, G> hi, lo, s, a, q;

    VELKARON_INLINE void start(const SeriesMap& x, Index i0) {
        const Column<L, G> c = column_at<L, G>(x, i0, 0);
        for (Index g = 0; g < G; ++g) {
            if constexpr ((Set & HI) != 0) hi.v[g] = c.v[g];
            if constexpr ((Set & LO) != 0) lo.v[g] = c.v[g];
            if constexpr ((Set & SUM) != 0) s.v[g] = c.v[g];
            if constexpr ((Set & MAGNITUDES) != 0) a.v[g] = lanes_abs(c.v[g]);
            if constexpr ((Set & SQUARES) != 0) q.v[g] = c.v[g] * c.v[g];
        }
    }
    VELKARON_INLINE void step(const Column<L, G>& c) {
        for (Index g = 0; g < G; ++g) {
            if constexpr ((Set & HI) != 0) hi.v[g] = keep_max(hi.v[g], c.v[g]);
            if constexpr ((Set & LO) != 0) lo.v[g] = keep_min(lo.v[g], c.v[g]);
            if constexpr ((Set & SUM) != 0) s.v[g] += c.v[g];
            if constexpr ((Set & MAGNITUDES) != 0) a.v[g] += lanes_abs(c.v[g]);
            if constexpr ((Set & SQUARES) != 0) q.v[g] += c.v[g] * c.v[g];
        }
    }
    // td: T, the divisor of the mean.
    VELKARON_INLINE void finish(const MemberOutputs<R>& out, double td) const {
        const auto store = [](double* to, const Column<L, G>& c) VELKARON_INLINE_LAMBDA {
            if (to) store_groups<L, G>(to, [&](Index g) VELKARON_INLINE_LAMBDA { return c.v[g]; });
        };
        if constexpr ((Set & HI) != 0) store(out[R::max], hi);
        if constexpr ((Set & LO) != 0) store(out[R::min], lo);
        if constexpr ((Set & HI) != 0 && (Set & LO) != 0)
            if (double* to = out[R::amplitude])
                store_groups<L, G>(to, [&](Index g) VELKARON_INLINE_LAMBDA { return hi.v[g] - lo.v[g]; });
        if constexpr ((Set & SUM) != 0) {
            store(out[R::sum], s);
            if (double* to = out[R::mean])
                store_groups<L, G>(to, [&](Index g) VELKARON_INLINE_LAMBDA { return s.v[g] / td; });
        }
        if constexpr ((Set & MAGNITUDES) != 0) store(out[R::abs_sum], a);
        if constexpr ((Set & SQUARES) != 0) store(out[R::mse], q);
    }
};

template <unsigned Set, typename X>
void reduction_pass(const X& x, const MemberOutputs<R>& out) {
    by_row_blocks<ReductionRows<Lanes, GROUPS<Lanes>, Set>, ReductionRows<double, 1, Set>>(
        x, out, static_cast<double>(x.cols()));
}

// The same over series side by side, each finished with its own length.
template <unsigned Set>
void reduction_pass(const SideBySide& x, const MemberOutputs<R>& out) {
    reduce_side_by_side<ReductionRows<Lanes, GROUPS<Lanes>, Set>, ReductionRows<double, 1, Set>>(
        x, out, [](Index t) { return static_cast<double>(t); });
}

// The accumulators a pass keeps for the wanted members: one of the sets that
// a member alone reads, or all of them.
unsigned accumulators_for(const MemberOutputs<R>& out) {
    constexpr R EVERY[] = {R::max, R::min, R::mean, R::sum, R::amplitude, R::abs_sum, R::mse};
    unsigned set = 0;
    for (const R m : EVERY)
        if (out[m]) set |= accumulators_of(m);
    switch (set) {
        case HI:
        case LO:
        case HI | LO:
        case SUM:
        case MAGNITUDES:
        case SQUARES: return set;
        default: return EVERY_ACCUMULATOR;
    }
}

template <typename X>
void reduction_pass_for(const X& x, const MemberOutputs<R>& out) {
    switch (accumulators_for(out)) {
        case HI: return reduction_pass<HI>(x, out);
        case LO: return reduction_pass<LO>(x, out);
        case HI | LO: return reduction_pass<HI | LO>(x, out);
        case SUM: return reduction_pass<SUM>(x, out);
        case MAGNITUDES: return reduction_pass<MAGNITUDES>(x, out);
        case SQUARES: return reduction_pass<SQUARES>(x, out);
        default: return reduction_pass<EVERY_ACCUMULATOR>(x, out);
    }
}

// max, min, mean, sum, amplitude, abs_sum and mse from one pass over each
// row; a null output: that member is not wanted. A pass keeps only the
// accumulators its members read when that is one of the sets that a member
// alone reads, and all of them otherwise.
template <typename X>
void reduction_family(const X& x, double* const* outputs) {
    const MemberOutputs<R> out(outputs);
    const Index n = x.rows(), t = x.cols();
    if (n == 0) return;
    constexpr R EVERY[] = {R::max, R::min, R::mean, R::sum, R::amplitude, R::abs_sum, R::mse};
    if (t == 0) {
        // No first sample: the extremes are NaN, like the mean; the sums are 0.
        for (const R m : EVERY)
            if (out[m]) std::fill(out[m], out[m] + n, accumulators_of(m) & (HI | LO) || m == R::mean ? NaN : 0.0);
        return;
    }
    reduction_pass_for(x, out);
}

}  // namespace

void basic_reduction_family(const SeriesMap& x, double* const* out) { reduction_family(x, out); }
void basic_reduction_pieces(const RowPieces& x, double* const* out) { reduction_family(x, out); }
void basic_reduction_side_by_side(const SideBySide& x, double* const* out) {
    reduction_pass_for(x, MemberOutputs<R>(out));
}

VELKARON_LEVEL_END
