// The vertices of the polar polygon, shared by the polar kernels of one
// instruction-set level.
#pragma once

#include "catalogue/catalogue.h"
#include "metrics/levels.h"

#include <cmath>
#include <memory>
#include <vector>

VELKARON_LEVEL_BEGIN

// The doubles nearest to 2*pi and 4*pi.
inline constexpr double TWO_PI = 6.283185307179586;
inline constexpr double FOUR_PI = 12.566370614359172;

struct Point {
    double x;
    double y;
};

// cos and sin of the vertex angles (j * 2pi) / T for j = 0 .. T - 1. They
// depend on T alone, so one table serves every row.
struct VertexAngles {
    std::vector<double> cos;
    std::vector<double> sin;
};

// The table for T. The last one built is kept while it is small (at most
// 2^16 angles, 1 MiB): compute asks for it once per chunk of rows, and for
// long rows a chunk is only 8 of them.
std::shared_ptr<const VertexAngles> vertex_angles(Eigen::Index t);

// Vertex j of a row whose sample j is v: (cos(theta_j) * |v|, sin(theta_j) * |v|).
VELKARON_INLINE Point polar_vertex(const VertexAngles& angles, Eigen::Index j, double v) {
    const auto k = static_cast<std::size_t>(j);
    const double r = std::fabs(v);
    return Point{angles.cos[k] * r, angles.sin[k] * r};
}

// All T vertices of a row, into xs and ys.
void polar_vertices(const SeriesMap& x, Eigen::Index row, const VertexAngles& angles,
                    std::vector<double>& xs, std::vector<double>& ys);

VELKARON_LEVEL_END
