// The angles of the polar polygon's vertices: one table per T, shared by the
// polar kernels of every instruction-set level (the math library's cos and
// sin give them, whatever the level).
#pragma once

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace velkaron {

// The doubles nearest to 2*pi and 4*pi.
inline constexpr double TWO_PI = 6.283185307179586;
inline constexpr double FOUR_PI = 12.566370614359172;

// cos and sin of the vertex angles (j * 2pi) / T for j = 0 .. T - 1. They
// depend on T alone, so one table serves every row.
struct VertexAngles {
    std::vector<double> cos;
    std::vector<double> sin;
};

// The table for T. The last one built is kept while it is small (at most
// 2^16 angles, 1 MiB), or whatever its size while a call holds the tables
// (a call of many chunks of long rows: each chunk asks for it).
std::shared_ptr<const VertexAngles> vertex_angles(Eigen::Index t);

// The engine holds the tables for a call of more than one chunk; when it lets
// go, a large table kept for it is released.
void hold_vertex_angles(bool hold);

}  // namespace velkaron
