// Quantile statistics: Hyndman-Fan definition 5 sample quantiles of each row.
#include "metrics/basic/basic.h"
#include "metrics/row_blocks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace velkaron {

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

inline Key key_of(double v) {
    Key b;
    std::memcpy(&b, &v, sizeof b);
    return b ^ ((b >> 63) & std::numeric_limits<Key>::max());
}

inline double value_of(Key k) {
    const Key b = k ^ ((k >> 63) & std::numeric_limits<Key>::max());
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// Copies row i into keys; false when the row holds a NaN. NaN is unordered:
// such a row has no quantile and is never handed to the selection.
bool load_row(const SeriesMap& x, Index i, Key* keys) {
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

// The quantile at `at` from keys[lo, t), given that keys[at.k - 1] already
// holds the k-th smallest and keys[at.k, hi) the values above it that can be
// the next one.
inline double interpolate_at(const Key* keys, const QuantilePosition& at, Index hi) {
    const double a = value_of(keys[at.k - 1]);
    if (!at.interpolate) return a;
    const double b = value_of(*std::min_element(keys + at.k, keys + hi));
    // One rounding for g * (b - a) + a; (1 - g) a + g b and an unfused a + g (b - a)
    // can differ in the last bit.
    return std::fma(at.g, b - a, a);
}

// Quantile of keys[0, t) at `at`, by selection: the same value a full sort
// gives, in linear time.
double select_quantile(Key* keys, Index t, const QuantilePosition& at) {
    std::nth_element(keys, keys + (at.k - 1), keys + t);
    return interpolate_at(keys, at, t);
}

}  // namespace

VELKARON_KERNEL Eigen::VectorXd row_quantile(const SeriesMap& x, double p) {
    const Index n = x.rows(), t = x.cols();
    Eigen::VectorXd r(n);
    std::vector<Key> buffer(static_cast<std::size_t>(t));
    if (n == 0) return r;
    // Empty rows have no order statistics.
    if (t == 0) {
        r.setConstant(NaN);
        return r;
    }
    const QuantilePosition at = quantile_position(p, t);
    for (Index i = 0; i < n; ++i)
        r[i] = load_row(x, i, buffer.data()) ? select_quantile(buffer.data(), t, at) : NaN;
    return r;
}

VELKARON_KERNEL Eigen::VectorXd metric_median(const SeriesMap& x) { return row_quantile(x, 0.5); }

VELKARON_KERNEL Eigen::VectorXd metric_fqr(const SeriesMap& x) { return row_quantile(x, 0.25); }

VELKARON_KERNEL Eigen::VectorXd metric_tqr(const SeriesMap& x) { return row_quantile(x, 0.75); }

// Q3 - Q1 of each row. Both quartiles come from one copy of the row: after
// selecting Q3's order statistic, everything Q1 needs lies below it.
VELKARON_KERNEL Eigen::VectorXd metric_iqr(const SeriesMap& x) {
    const Index n = x.rows(), t = x.cols();
    Eigen::VectorXd r(n);
    std::vector<Key> buffer(static_cast<std::size_t>(t));
    if (n == 0) return r;
    if (t == 0) {
        r.setConstant(NaN);
        return r;
    }
    const QuantilePosition upper = quantile_position(0.75, t);
    const QuantilePosition lower = quantile_position(0.25, t);
    Key* keys = buffer.data();
    for (Index i = 0; i < n; ++i) {
        if (!load_row(x, i, keys)) {
            r[i] = NaN;
            continue;
        }
        const double q3 = select_quantile(keys, t, upper);
        double q1;
        if (lower.k == upper.k) {
            q1 = interpolate_at(keys, lower, t);
        } else {
            // keys[0, upper.k - 1) hold the values below Q3's order statistic,
            // which itself can be the one after Q1's.
            std::nth_element(keys, keys + (lower.k - 1), keys + (upper.k - 1));
            q1 = interpolate_at(keys, lower, upper.k);
        }
        r[i] = q3 - q1;
    }
    return r;
}

}  // namespace velkaron
