// The vertices of the polar polygon, shared by the polar kernels of one
// level.
#pragma once

#include "metrics/kernel.h"
#include "metrics/levels.h"
#include "metrics/polar/vertex_angles.h"

#include <cmath>
#include <memory>
#include <vector>

VELKARON_LEVEL_BEGIN

struct Point {
    double x;
    double y;
};

// Vertex j of a row whose sample j is v: (cos(theta_j) * |v|, sin(theta_j) * |v|).
VELKARON_INLINE Point polar_vertex(const VertexAngles& angles, Eigen::Index j, double v) {
    const auto k = static_cast<std::size_t>(j);
    const double r = std::fabs(v);
    return Point{angles.cos[k] * r, angles.sin[k] * r};
}

VELKARON_LEVEL_END
