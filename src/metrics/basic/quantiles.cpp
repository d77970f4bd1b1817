// Quantile statistics: Hyndman-Fan definition 5 sample quantiles of each row.
#include "metrics/basic/basic.h"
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

// Samples are ordered through integer keys: for every non-NaN double the key
// order is the numeric order, with -0.0 before +0.0. Fixing the order of the
// two zeros fixes the sign of a zero quantile, whatever algorithm selects it.
using Key = std::int64_t;

VELKARON_INLINE Key key_of(double v) {
    Key b;
    std::memcpy(&b, &v, sizeof b);
    return b ^ ((b >> 63) & std::numeric_limits<Key>::max());
}

VELKARON_INLINE double value_of(Key k) {
    const Key b = k ^ ((k >> 63) & std::numeric_limits<Key>::max());
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// Copies row i into keys; false when the row holds a NaN. NaN is unordered:
// such a row has no quantile and is never handed to the selection.
VELKARON_INLINE bool load_row(const SeriesMap& x, Index i, Key* keys) {
    const Index t = x.cols(), is = x.innerStride();
    const double* p = x.data() + i * x.outerStride();
    bool ordered = true;
    // A piece at a time, an interrupt check between pieces (long rows).
    for (Index begin = 0; begin < t; begin += INTERRUPT_PIECE_SAMPLES) {
        if (begin > 0) check_interrupt();
        const Index end = std::min<Index>(t, begin + INTERRUPT_PIECE_SAMPLES);
        for (Index j = begin; j < end; ++j) {
            const double v = p[j * is];
            ordered &= v == v;
            keys[j] = key_of(v);
        }
    }
    return ordered;
}

// Ranges up to this length are ranked by counting, longer ones by selection.
constexpr Index SMALL_RANGE = 32;

// Rounds of selection before the standard library sorts what is left.
constexpr int SELECTION_ROUNDS = 64;

// The sorted position of keys[i] among keys[0, n): the number of keys below
// it plus the number of equal keys before it, which numbers the positions
// 0 .. n-1 without branching on the data.
VELKARON_INLINE Index place_of(const Key* keys, Index n, Index i) {
    const Key v = keys[i];
    Index place = 0;
    for (Index j = 0; j < n; ++j) place += (keys[j] < v) | ((keys[j] == v) & (j < i));
    return place;
}

// Sorts src[0, n) into dst by counting.
VELKARON_INLINE void sort_by_counting(const Key* src, Index n, Key* dst) {
    for (Index i = 0; i < n; ++i) dst[place_of(src, n, i)] = src[i];
}

VELKARON_INLINE Key median_of_three(Key a, Key b, Key c) {
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// Splits src[0, n) into dst: the keys for which below(key) holds to the front
// (their count is returned), the others to the back. Each key is written to
// both ends and only the right one survives, so the loop does not branch on
// the data.
template <typename Below>
VELKARON_INLINE Index split(const Key* src, Index n, Key* dst, Below below) {
    Index front = 0, back = n - 1;
    // A piece at a time, an interrupt check between pieces (long rows).
    for (Index begin = 0; begin < n; begin += INTERRUPT_PIECE_SAMPLES) {
        if (begin > 0) check_interrupt();
        const Index end = std::min<Index>(n, begin + INTERRUPT_PIECE_SAMPLES);
        for (Index i = begin; i < end; ++i) {
            const Key v = src[i];
            const bool low = below(v);
            dst[front] = v;
            dst[back] = v;
            front += low;
            back -= !low;
        }
    }
    return front;
}

// The k-th and (k+1)-th smallest keys (0-based rank k and k + 1) of a short
// range, counted as sort_by_counting counts them but kept as they are found:
// for the two ranks of one quartile, faster than a sort of the range.
VELKARON_INLINE void ranked_pair(const Key* keys, Index n, Index k, Key& at_k, Key& after_k) {
    at_k = after_k = keys[0];
    for (Index i = 0; i < n; ++i) {
        const Index place = place_of(keys, n, i);
        if (place == k) at_k = keys[i];
        if (place == k + 1) after_k = keys[i];
    }
}

// The keys of rank k and k + 1 (0-based) among keys[0, t), the second only
// when `need_next`: what select_ranks finds for the two ranks of one
// quartile, sooner (once a split parts the two ranks, rank k + 1 is the
// smallest key above it). Both buffers hold t keys; the keys end up permuted.
VELKARON_INLINE void select_pair(Key* keys, Key* spare, Index t, Index k, bool need_next, Key& at_k,
                                 Key& after_k) {
    Key* src = keys;
    Key* free = spare;
    Index n = t;
    for (int budget = SELECTION_ROUNDS; n > SMALL_RANGE; --budget) {
        if (budget == 0) {
            std::nth_element(src, src + k, src + n);
            at_k = src[k];
            if (need_next) after_k = *std::min_element(src + k + 1, src + n);
            return;
        }
        const Key pivot = median_of_three(src[0], src[n / 2], src[n - 1]);
        Key* dst = free;
        Index low = split(src, n, dst, [pivot](Key v) { return v < pivot; });
        if (low == 0) {
            // Nothing is below the pivot, so it is the smallest key: split
            // off the keys equal to it instead.
            low = split(src, n, dst, [pivot](Key v) { return v <= pivot; });
            if (k < low) {
                at_k = pivot;
                if (need_next) after_k = k + 1 < low ? pivot : *std::min_element(dst + low, dst + n);
                return;
            }
        }
        free = src;
        if (k < low) {
            if (need_next && k + 1 == low) {
                after_k = *std::min_element(dst + low, dst + n);
                need_next = false;
            }
            src = dst;
            n = low;
        } else {
            src = dst + low;
            k -= low;
            n -= low;
        }
    }
    Key a, b;
    ranked_pair(src, n, k, a, b);
    at_k = a;
    if (need_next) after_k = b;
}

// at[m] = the key of rank rank[m] - base (0-based) among src[0, n), for the
// ranks rank[0] < ... < rank[count - 1]: the keys a full sort would put
// there. Quickselect that keeps only the sides holding a wanted rank,
// splitting a range into the other buffer each round (the range just read is
// the other buffer of its two parts), and sorts short ranges by counting.
// Ranks on both sides of a split send the lower ones down a recursion, so its
// depth is below `count`. Past `budget` rounds (only an adversarial order
// takes that many) the standard library sorts what is left. The keys end up
// permuted across both buffers.
void select_ranks(Key* src, Key* unused, Index n, const Index* rank, int count, Index base, Key* at,
                  int budget) {
    for (;;) {
        // Only the smallest or only the largest key wanted: one scan.
        if (count == 1 && rank[0] == base) {
            at[0] = *std::min_element(src, src + n);
            return;
        }
        if (count == 1 && rank[0] == base + n - 1) {
            at[0] = *std::max_element(src, src + n);
            return;
        }
        if (n <= SMALL_RANGE) break;
        if (budget-- == 0) {
            std::sort(src, src + n);
            for (int m = 0; m < count; ++m) at[m] = src[rank[m] - base];
            return;
        }
        const Key pivot = median_of_three(src[0], src[n / 2], src[n - 1]);
        Key* dst = unused;
        Index low = split(src, n, dst, [pivot](Key v) { return v < pivot; });
        int lower = 0;  // the wanted ranks below the split
        if (low == 0) {
            // Nothing is below the pivot, so it is the smallest key: split
            // off the keys equal to it instead, every one of them the pivot.
            low = split(src, n, dst, [pivot](Key v) { return v <= pivot; });
            while (lower < count && rank[lower] < base + low) at[lower++] = pivot;
        } else {
            while (lower < count && rank[lower] < base + low) ++lower;
            if (lower == count) {
                unused = src;
                src = dst;
                n = low;
                continue;
            }
            if (lower > 0) select_ranks(dst, src, low, rank, lower, base, at, budget);
        }
        // On with the ranks above the split.
        unused = src + low;
        src = dst + low;
        n -= low;
        base += low;
        rank += lower;
        at += lower;
        count -= lower;
        if (count == 0) return;
    }
    sort_by_counting(src, n, unused);
    for (int m = 0; m < count; ++m) at[m] = unused[rank[m] - base];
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
    // The row's keys and the selection's second buffer in one allocation, a
    // cache line apart: two allocations can land where the split's stores
    // hold up its loads (a median at T = 100 ran 1.2 to 1.5 times slower).
    // Left uninitialised: every key is written before it is read, and
    // zeroing the buffers of one long row would be a pass over twice its size
    // with no interrupt check.
    Eigen::Matrix<Key, Eigen::Dynamic, 1> buffers(2 * t + 8);
    Key* const keys = buffers.data();
    Key* const spare = keys + t + 8;
    if (wanted[0] + wanted[1] + wanted[2] == 1) {
        // median, fqr or tqr alone, into the one output there is: select_pair
        // serves one quartile faster than select_ranks.
        const int quartile = wanted[0] ? 0 : wanted[1] ? 1 : 2;
        double* const only = out[READS[quartile]];
        const QuantilePosition& at = plan.at[quartile];
        for (Index i = 0; i < n; ++i) {
            double q = NaN;
            if (load_row(x, i, keys)) {
                Key a, b = 0;
                select_pair(keys, spare, t, at.k - 1, at.interpolate, a, b);
                q = quantile_of(at, a, b);
            }
            only[i] = q;
        }
        return;
    }
    for (Index i = 0; i < n; ++i) {
        double q[QUARTILES] = {NaN, NaN, NaN};
        if (load_row(x, i, keys)) {
            Key at[2 * QUARTILES];
            select_ranks(keys, spare, t, plan.rank, plan.ranks, 0, at, SELECTION_ROUNDS);
            for (int k = 0; k < QUARTILES; ++k)
                if (plan.wanted[k]) q[k] = quantile_of(plan.at[k], at[plan.lower[k]], at[plan.upper[k]]);
        }
        for (int k = 0; k < QUARTILES; ++k)
            if (double* const member = out[READS[k]]) member[i] = q[k];
        if (iqr) iqr[i] = q[2] - q[0];
    }
}

VELKARON_LEVEL_END
