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

// The vertex-angle tables of one call of the engine, on the thread that
// runs it: the table of the last T asked for. A table of at most 2^16 angles
// (1 MiB) is kept until the call asks for another T, and after the call for
// the thread's next call; a larger one only while the call says so
// (`keep_large`: a call of many chunks of long rows, each asking for it).
struct AngleTables {
    std::shared_ptr<const VertexAngles> last;
    bool keep_large = false;
};

// Makes `tables` the calling thread's tables while it lives: the engine
// opens one per call, around every kernel it runs. It starts with the small
// table the thread's previous call left, and leaves its own small table for
// the next.
class AngleScope {
public:
    explicit AngleScope(AngleTables& tables);
    ~AngleScope();
    AngleScope(const AngleScope&) = delete;
    AngleScope& operator=(const AngleScope&) = delete;

private:
    AngleTables& tables_;
    AngleTables* outer_;
};

// Keeps a large table of `tables` while it lives, if `keep`; releases it at
// the end (an exception too).
class KeepLargeAngles {
public:
    KeepLargeAngles(AngleTables& tables, bool keep);
    ~KeepLargeAngles();
    KeepLargeAngles(const KeepLargeAngles&) = delete;
    KeepLargeAngles& operator=(const KeepLargeAngles&) = delete;

private:
    AngleTables& tables_;
    bool keep_;
};

// The table for T: from the thread's tables in scope, built and kept there
// when they hold another T; built for this use alone outside any scope.
std::shared_ptr<const VertexAngles> vertex_angles(Eigen::Index t);

}  // namespace velkaron
