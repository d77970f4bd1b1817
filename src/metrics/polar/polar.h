// Kernels of the group "polar": geometry of each row's polar plot, in which
// sample j of T becomes the vertex at angle 2*pi*j/T and radius |x_j|.
#pragma once

#include "catalogue/catalogue.h"
#include "metrics/row_blocks.h"

#include <array>
#include <cmath>
#include <vector>

namespace velkaron {

// The doubles nearest to 2*pi and 4*pi.
inline constexpr double TWO_PI = 6.283185307179586;
inline constexpr double FOUR_PI = 12.566370614359172;

struct Point {
    double x;
    double y;
};

// cos and sin of the vertex angles (j * 2pi) / T for j = 0 .. T - 1. They
// depend on T alone, so one table per kernel call serves every row.
struct VertexAngles {
    std::vector<double> cos;
    std::vector<double> sin;
};

VertexAngles vertex_angles(Eigen::Index t);

// Vertex j of a row whose sample j is v: (cos(theta_j) * |v|, sin(theta_j) * |v|).
VELKARON_INLINE Point polar_vertex(const VertexAngles& angles, Eigen::Index j, double v) {
    const auto k = static_cast<std::size_t>(j);
    const double r = std::fabs(v);
    return Point{angles.cos[k] * r, angles.sin[k] * r};
}

// All T vertices of a row, into xs and ys.
void polar_vertices(const SeriesMap& x, Eigen::Index row, const VertexAngles& angles,
                    std::vector<double>& xs, std::vector<double>& ys);

Eigen::VectorXd metric_area_ts(const SeriesMap& x);
Eigen::VectorXd metric_angle(const SeriesMap& x);
Eigen::VectorXd metric_gyration_radius(const SeriesMap& x);
Eigen::VectorXd metric_csi(const SeriesMap& x);

// Quadrant areas: the polygon clipped to each quadrant of the plane.
std::vector<Point> clip_half_plane(const std::vector<Point>& polygon, unsigned axis, double sign);
std::array<double, 4> quadrant_areas(const SeriesMap& x, Eigen::Index row,
                                     const VertexAngles& angles);
Eigen::VectorXd area_quadrant(const SeriesMap& x, unsigned q);

Eigen::VectorXd metric_area_q1(const SeriesMap& x);
Eigen::VectorXd metric_area_q2(const SeriesMap& x);
Eigen::VectorXd metric_area_q3(const SeriesMap& x);
Eigen::VectorXd metric_area_q4(const SeriesMap& x);
Eigen::VectorXd metric_polar_balance(const SeriesMap& x);

}  // namespace velkaron
