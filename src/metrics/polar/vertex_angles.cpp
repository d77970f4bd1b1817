#include "metrics/polar/vertex_angles.h"

#include "metrics/interrupt.h"

#include <algorithm>
#include <cmath>

namespace velkaron {

namespace {

using Eigen::Index;

constexpr Index KEPT_ANGLES = Index(1) << 16;
// Angles between two interrupt checks while a table is built: a few
// milliseconds of sines and cosines.
constexpr Index BUILD_PIECE = Index(1) << 17;

thread_local std::shared_ptr<const VertexAngles> kept;
thread_local bool held = false;

std::shared_ptr<const VertexAngles> build_vertex_angles(Index t) {
    auto a = std::make_shared<VertexAngles>();
    // Reserved, not resized: zeroing a long table first would be a stretch
    // of its own that no interrupt check breaks (half a second for 10^8
    // angles); its pages are touched piece by piece as it fills.
    a->cos.reserve(static_cast<std::size_t>(t));
    a->sin.reserve(static_cast<std::size_t>(t));
    const double td = static_cast<double>(t);
    for (Index j0 = 0; j0 < t; j0 += BUILD_PIECE) {
        if (j0 > 0) check_interrupt();
        const Index j1 = std::min(t, j0 + BUILD_PIECE);
        for (Index j = j0; j < j1; ++j) {
            // (j * 2pi) / T, not j * (2pi / T): the two differ in the last bit.
            const double theta = (static_cast<double>(j) * TWO_PI) / td;
            a->cos.push_back(std::cos(theta));
            a->sin.push_back(std::sin(theta));
        }
    }
    return a;
}

}  // namespace

std::shared_ptr<const VertexAngles> vertex_angles(Index t) {
    if (kept && static_cast<Index>(kept->cos.size()) == t) return kept;
    kept = nullptr;  // before the new table is built: never two tables kept at once
    std::shared_ptr<const VertexAngles> table = build_vertex_angles(t);
    if (held || t <= KEPT_ANGLES) kept = table;
    return table;
}

void hold_vertex_angles(bool hold) {
    held = hold;
    if (!hold && kept && static_cast<Index>(kept->cos.size()) > KEPT_ANGLES) kept = nullptr;
}

}  // namespace velkaron
