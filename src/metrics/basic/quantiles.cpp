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
    for (Index j = 0; j < t; ++j) {
        const double v = p[j * is];
        ordered &= v == v;
        keys[j] = key_of(v);
    }
    return ordered;
}

// Rows up to this length are ranked by counting, above it by selection.
constexpr Index SMALL_ROW = 32;

// The k-th and (k+1)-th smallest keys (0-based rank k and k + 1) of a short
// row, by counting: the rank of a key is the number of keys below it plus the
// number of equal keys before it, which numbers the sorted positions 0 .. t-1
// without branching on the data.
VELKARON_INLINE void ranked_pair(const Key* keys, Index t, Index k, Key& at_k, Key& after_k) {
    at_k = after_k = keys[0];
    for (Index i = 0; i < t; ++i) {
        const Key v = keys[i];
        Index rank = 0;
        for (Index j = 0; j < t; ++j) rank += (keys[j] < v) | ((keys[j] == v) & (j < i));
        if (rank == k) at_k = v;
        if (rank == k + 1) after_k = v;
    }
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
    for (Index i = 0; i < n; ++i) {
        const Key v = src[i];
        const bool low = below(v);
        dst[front] = v;
        dst[back] = v;
        front += low;
        back -= !low;
    }
    return front;
}

// The keys of rank k and k + 1 (0-based) among keys[0, t), the second only
// when `need_next`: the values a full sort would put at positions k and k + 1.
// Quickselect that keeps only the side holding rank k, splitting it into the
// unused buffer each round (the range just read is unused in the next one),
// and finishes short ranges by counting. After 64 rounds (only an
// adversarial order takes that many), the standard library's selection
// finishes the job.
// Both buffers hold t keys; the keys end up permuted.
VELKARON_INLINE void select_pair(Key* keys, Key* spare, Index t, Index k, bool need_next,
                                 Key& at_k, Key& after_k) {
    Key* src = keys;
    Key* unused = spare;
    Index n = t;
    for (int budget = 64; n > SMALL_ROW; --budget) {
        if (budget == 0) {
            std::nth_element(src, src + k, src + n);
            at_k = src[k];
            if (need_next) after_k = *std::min_element(src + k + 1, src + n);
            return;
        }
        const Key pivot = median_of_three(src[0], src[n / 2], src[n - 1]);
        Key* dst = unused;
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
        unused = src;
        if (k < low) {
            // Rank k + 1 is then the smallest key above the split, unless it
            // lies below it too.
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

// Quantile of keys[0, t) at `at`: the value a full sort gives.
VELKARON_INLINE double select_quantile(Key* keys, Key* spare, Index t, const QuantilePosition& at) {
    Key a, b = 0;
    select_pair(keys, spare, t, at.k - 1, at.interpolate, a, b);
    const double va = value_of(a);
    // One rounding for g * (b - a) + a; (1 - g) a + g b and an unfused
    // a + g (b - a) can differ in the last bit.
    return at.interpolate ? std::fma(at.g, value_of(b) - va, va) : va;
}

// value(keys, spare, i) of every row i whose samples are all ordered, with the
// row copied into keys (spare: a second buffer of T keys); NaN for a row
// holding a NaN, and for every row when T = 0 (no order statistics).
template <typename RowValue>
VELKARON_INLINE Eigen::VectorXd per_ordered_row(const SeriesMap& x, RowValue value) {
    const Index n = x.rows(), t = x.cols();
    Eigen::VectorXd r(n);
    if (n == 0) return r;
    if (t == 0) {
        r.setConstant(NaN);
        return r;
    }
    std::vector<Key> buffer(static_cast<std::size_t>(t)), spare(static_cast<std::size_t>(t));
    for (Index i = 0; i < n; ++i)
        r[i] = load_row(x, i, buffer.data()) ? value(buffer.data(), spare.data(), i) : NaN;
    return r;
}

Eigen::VectorXd row_quantile(const SeriesMap& x, double p) {
    const Index t = x.cols();
    const QuantilePosition at = quantile_position(p, t);
    return per_ordered_row(x, [&](Key* keys, Key* spare, Index) VELKARON_INLINE_LAMBDA {
        return select_quantile(keys, spare, t, at);
    });
}

}  // namespace

Eigen::VectorXd metric_median(const SeriesMap& x) { return row_quantile(x, 0.5); }

Eigen::VectorXd metric_fqr(const SeriesMap& x) { return row_quantile(x, 0.25); }

Eigen::VectorXd metric_tqr(const SeriesMap& x) { return row_quantile(x, 0.75); }

// Q3 - Q1 of each row, one row at a time.
Eigen::VectorXd metric_iqr(const SeriesMap& x) {
    const Index t = x.cols();
    const QuantilePosition upper = quantile_position(0.75, t);
    const QuantilePosition lower = quantile_position(0.25, t);
    return per_ordered_row(x, [&](Key* keys, Key* spare, Index i) VELKARON_INLINE_LAMBDA {
        const double q3 = select_quantile(keys, spare, t, upper);
        // Selection consumes the copy: the row is copied again (from cache).
        load_row(x, i, keys);
        return q3 - select_quantile(keys, spare, t, lower);
    });
}

VELKARON_LEVEL_END

VELKARON_DISPATCH(metric_median)
VELKARON_DISPATCH(metric_fqr)
VELKARON_DISPATCH(metric_tqr)
VELKARON_DISPATCH(metric_iqr)
