// The comparison of the lanes' hypot with the library's, at this level.
#include "metrics/polar/hypot.h"

#include <algorithm>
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
    // Batches of every pair, as the kernels measure them: the kernel alone
    // with the full path where a lane needs it, and each pair tested first.
    for (const bool careful : {false, true}) {
        std::vector<double> got(static_cast<std::size_t>(n));
        lanes_hypot_batch<F>(xs.data(), ys.data(), got.data(), n, careful);
        for (Eigen::Index i = 0; i < n; ++i)
            if (!same_bits(got[i], std::hypot(xs[i], ys[i]))) return false;
        // Lanes in batches of C vectors, on the stack (aligned for them).
        constexpr Eigen::Index C = 64;
        for (Eigen::Index i0 = 0; i0 + W <= n; i0 += C * W) {
            const Eigen::Index vectors = std::min(C, (n - i0) / W);
            Lanes lx[C], ly[C], lh[C];
            for (Eigen::Index v = 0; v < vectors; ++v) {
                lx[v] = load_lanes<Lanes>(&xs[i0 + v * W]);
                ly[v] = load_lanes<Lanes>(&ys[i0 + v * W]);
            }
            lanes_hypot_batch<F>(lx, ly, lh, vectors, careful);
            for (Eigen::Index v = 0; v < vectors; ++v) {
                double h[W];
                store_lanes(h, lh[v]);
                for (Eigen::Index k = 0; k < W; ++k)
                    if (!same_bits(h[k], std::hypot(xs[i0 + v * W + k], ys[i0 + v * W + k]))) return false;
            }
        }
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
