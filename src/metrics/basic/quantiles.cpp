// Quantile statistics: Hyndman-Fan definition 5 sample quantiles of each row.
#include "metrics/basic/basic.h"
#include "metrics/basic/selection.h"
#include "metrics/basic/small_rows.h"
#include "metrics/row_blocks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

VELKARON_LEVEL_BEGIN

namespace {

using Eigen::Index;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The order statistics a quantile reads: the k-th smallest sample (1-based)
// and, when g != 0 and k < T, the next one, interpolated with fraction g.
struct QuantilePosition {
    Index k;
    double g;
    bool interpolate;
};

QuantilePosition quantile_position(double p, Index t) {
    const double td = static_cast<double>(t);
    const double h = std::fma(p, td, 0.5);
    const double c = h < 1.0 ? 1.0 : (h > td ? td : h);
    const double lower = std::floor(c);
    const auto k = static_cast<std::uint64_t>(lower);
    const double g = c - lower;
    return {static_cast<Index>(k), g, g != 0.0 && k < static_cast<std::uint64_t>(t)};
}

// The quantiles a pass computes: the three quartiles, each only when wanted,
// and the order statistics they read, each selected once per row.
constexpr int QUARTILES = 3;
constexpr double QUARTILE_LEVEL[QUARTILES] = {0.25, 0.5, 0.75};

struct QuartilePlan {
    bool wanted[QUARTILES];
    QuantilePosition at[QUARTILES];
    Index rank[2 * QUARTILES];  // increasing, 0-based, each once
    int ranks = 0;
    int lower[QUARTILES], upper[QUARTILES];  // places in rank[] of k and k + 1
};

QuartilePlan quartile_plan(const bool (&wanted)[QUARTILES], Index t) {
    QuartilePlan plan;
    Index all[2 * QUARTILES];
    int count = 0;
    for (int q = 0; q < QUARTILES; ++q) {
        plan.wanted[q] = wanted[q];
        plan.at[q] = quantile_position(QUARTILE_LEVEL[q], t);
        if (!wanted[q]) continue;
        all[count++] = plan.at[q].k - 1;
        if (plan.at[q].interpolate) all[count++] = plan.at[q].k;
    }
    // Sorted by insertion (six ranks at most).
    for (int i = 1; i < count; ++i)
        for (int j = i; j > 0 && all[j - 1] > all[j]; --j) std::swap(all[j - 1], all[j]);
    plan.ranks = static_cast<int>(std::unique(all, all + count) - all);
    std::copy(all, all + plan.ranks, plan.rank);
    const auto place = [&plan](Index r) {
        return static_cast<int>(std::find(plan.rank, plan.rank + plan.ranks, r) - plan.rank);
    };
    for (int q = 0; q < QUARTILES; ++q) {
        plan.lower[q] = plan.wanted[q] ? place(plan.at[q].k - 1) : 0;
        plan.upper[q] = plan.wanted[q] && plan.at[q].interpolate ? place(plan.at[q].k) : 0;
    }
    return plan;
}

// Rows up to this many samples (16 KiB) are fetched ahead (longer ones ran
// slower so).
constexpr Index PREFETCH_ROWS = 2048;

VELKARON_INLINE void prefetch_row(const double* p, Index is, Index t) {
#if defined(__GNUC__)
    // One touch per 64-byte line.
    const Index step = is == 1 ? 8 : 1;
    for (Index j = 0; j < t; j += step) __builtin_prefetch(p + j * is);
#else
    (void)p, (void)is, (void)t;
#endif
}

// The quantile at `at` from its order statistics: the value a full sort gives.
VELKARON_INLINE double quantile_of(const QuantilePosition& at, Key lower, Key upper) {
    const double a = value_of(lower);
    // One rounding for g * (b - a) + a; (1 - g) a + g b and an unfused
    // a + g (b - a) can differ in the last bit.
    return at.interpolate ? std::fma(at.g, value_of(upper) - a, a) : a;
}

}  // namespace

// median, fqr, tqr and iqr from one selection of each row; a null output:
// that member is not wanted. A row holding a NaN has no order
// statistics (NaN is unordered): every quantile of it is NaN, and so is every
// quantile of a row of no samples.
void basic_quantile_family(const SeriesMap& x, double* const* outputs) {
    const MemberOutputs<Quantiles> out{outputs};
    // The quartile each member reads (iqr reads two), in QUARTILE_LEVEL order.
    constexpr Quantiles READS[QUARTILES] = {Quantiles::fqr, Quantiles::median, Quantiles::tqr};
    const Index n = x.rows(), t = x.cols();
    if (n == 0) return;  // no row buffer for no rows
    if (t == 0) {
        for (std::size_t m = 0; m < MEMBERS<Quantiles>; ++m)
            if (outputs[m]) std::fill(outputs[m], outputs[m] + n, NaN);
        return;
    }
    double* const iqr = out[Quantiles::iqr];
    const bool wanted[QUARTILES] = {out[READS[0]] || iqr, out[READS[1]] != nullptr, out[READS[2]] || iqr};
    const QuartilePlan plan = quartile_plan(wanted, t);
    const auto store = [&](Index i, bool ordered, const Key* at) VELKARON_INLINE_LAMBDA {
        double q[QUARTILES] = {NaN, NaN, NaN};
        if (ordered)
            for (int k = 0; k < QUARTILES; ++k)
                if (plan.wanted[k]) q[k] = quantile_of(plan.at[k], at[plan.lower[k]], at[plan.upper[k]]);
        for (int k = 0; k < QUARTILES; ++k)
            if (double* const member = out[READS[k]]) member[i] = q[k];
        if (iqr) iqr[i] = q[2] - q[0];
    };
    // Short rows a few at a time through a sorting network, longer ones one
    // by one through a selection. Building the network for T above 32 costs
    // what selecting a few dozen rows does (T = 100: 20 us, 24 rows; T = 256:
    // 45 us, 80 rows): it runs only for at least T / 2 rows.
    if (t <= NETWORK_ROWS_ONE_GROUP || (t <= NETWORK_ROWS && 2 * n >= t)) {
        small_row_order_statistics(x, plan.rank, plan.ranks, store);
        return;
    }
    // The row's keys and the selection's second buffer in one allocation, a
    // cache line apart: two allocations can land where the split's stores
    // hold up its loads (a median at T = 100 ran 1.2 to 1.5 times slower).
    // Left uninitialised: every key is written before it is read, and
    // zeroing the buffers of one long row would be a pass over twice its size
    // with no interrupt check.
    Eigen::Matrix<Key, Eigen::Dynamic, 1> buffers(2 * t + 8);
    Key* const keys = buffers.data();
    Key* const spare = keys + t + 8;
    Eigen::Matrix<Key, Eigen::Dynamic, 1> sample(t >= BRACKET_ROWS ? 2 * sample_size(t) : 0);
    // Pivots and samples from a generator seeded by T: the same work for
    // the same rows on every run.
    Positions positions(static_cast<std::uint64_t>(t));
    for (Index i = 0; i < n; ++i) {
        // The next row on its way while this one is selected: the first
        // reads of a row are at pseudo-random places (its sample), each a
        // wait for memory otherwise.
        if (i + 1 < n && t <= PREFETCH_ROWS) prefetch_row(x.data() + (i + 1) * x.outerStride(), x.innerStride(), t);
        Key at[2 * QUARTILES];
        const bool ordered = row_order_statistics(x.data() + i * x.outerStride(), x.innerStride(), t, plan.rank,
                                                  plan.ranks, at, keys, spare, sample.data(), positions);
        store(i, ordered, at);
    }
}

VELKARON_LEVEL_END
