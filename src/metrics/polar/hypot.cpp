// The comparison of the lanes' hypot with the library's, at this level.
#include "metrics/polar/hypot.h"

#include <cstring>

VELKARON_LEVEL_BEGIN

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

template <HypotForm F>
bool agrees(const std::vector<double>& xs, const std::vector<double>& ys) {
    constexpr Eigen::Index W = LANES<Lanes>;
    const Eigen::Index n = static_cast<Eigen::Index>(xs.size());
    for (Eigen::Index i = 0; i < n; ++i)
        if (!same_bits(lanes_hypot<F>(xs[i], ys[i]), std::hypot(xs[i], ys[i]))) return false;
    // Windows starting at every pair: each pair passes through every lane.
    for (Eigen::Index i = 0; i + W <= n; ++i) {
        const Lanes h = lanes_hypot<F>(load_lanes<Lanes>(&xs[i]), load_lanes<Lanes>(&ys[i]));
        double got[W];
        store_lanes(got, h);
        for (Eigen::Index k = 0; k < W; ++k)
            if (!same_bits(got[k], std::hypot(xs[i + k], ys[i + k]))) return false;
    }
    return true;
}

}  // namespace

bool check_hypot(HypotForm form, const std::vector<double>& xs, const std::vector<double>& ys) {
    switch (form) {
        case HypotForm::corrected: return agrees<HypotForm::corrected>(xs, ys);
        case HypotForm::fused: return agrees<HypotForm::fused>(xs, ys);
        default: return true;
    }
}

VELKARON_LEVEL_END
