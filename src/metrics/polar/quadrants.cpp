// Quadrant areas: the polar polygon clipped to each quadrant of the plane.
//
// Each quadrant is two Sutherland-Hodgman stages (against the y axis, then
// the x axis) followed by the shoelace sum of the clipped polygon. The stages
// are fed one vertex at a time and pass on what they emit at once, so a row
// is clipped and measured in one pass with no polygon stored; what each stage
// emits, and in which order, is exactly what clip_half_plane returns.
#include "metrics/polar/polar.h"
#include "metrics/row_blocks.h"

#include <cmath>

namespace velkaron {

using Eigen::Index;

namespace {

// Quadrant q keeps the points with x * sx >= 0 and y * sy >= 0.
struct QuadrantSign {
    double sx;
    double sy;
};

constexpr std::array<QuadrantSign, 4> QUADRANT_SIGNS = {{
    {+1.0, +1.0},  // quadrant 1, upper-right
    {-1.0, +1.0},  // quadrant 2, upper-left
    {-1.0, -1.0},  // quadrant 3, lower-left
    {+1.0, -1.0},  // quadrant 4, lower-right
}};

VELKARON_INLINE double coordinate(const Point& p, unsigned axis) { return axis == 0 ? p.x : p.y; }

// One clipping stage against the axis where coordinate `axis` is 0, keeping
// the side where coordinate * sign >= 0: a vertex on the axis (+0 or -0) is
// inside for either sign, a NaN coordinate is outside, no tolerance.
struct HalfPlaneStage {
    unsigned axis;
    double sign;
    Point first{}, last{};
    bool first_in = false, last_in = false;
    bool started = false;

    HalfPlaneStage(unsigned a, double s) : axis(a), sign(s) {}

    VELKARON_INLINE bool inside(const Point& p) const { return coordinate(p, axis) * sign >= 0.0; }

    // The edge from a to b: a when inside, then the crossing when the edge
    // changes sides.
    template <typename Emit>
    VELKARON_INLINE void edge(const Point& a, bool in_a, const Point& b, bool in_b, Emit& emit) const {
        if (in_a) emit(a);
        if (in_a != in_b) {
            const double ca = coordinate(a, axis), cb = coordinate(b, axis);
            const double t = ca / (ca - cb);
            emit(Point{std::fma(t, b.x - a.x, a.x), std::fma(t, b.y - a.y, a.y)});
        }
    }

    template <typename Emit>
    VELKARON_INLINE void push(const Point& p, Emit& emit) {
        const bool in = inside(p);
        if (started) {
            edge(last, last_in, p, in, emit);
        } else {
            first = p;
            first_in = in;
            started = true;
        }
        last = p;
        last_in = in;
    }

    // The closing edge, from the last vertex back to the first.
    template <typename Emit>
    VELKARON_INLINE void close(Emit& emit) const {
        if (started) edge(last, last_in, first, first_in, emit);
    }
};

// Shoelace sum of a polygon fed one vertex at a time, in vertex order with the
// closing term last; fewer than three vertices enclose nothing.
struct ShoelaceArea {
    Point first{}, last{};
    std::size_t count = 0;
    double s = 0.0;

    VELKARON_INLINE void operator()(const Point& p) {
        if (count == 0)
            first = p;
        else
            s += std::fma(last.x, p.y, -(p.x * last.y));
        last = p;
        ++count;
    }

    VELKARON_INLINE double area() const {
        if (count < 3) return 0.0;
        return std::fabs(s + std::fma(last.x, first.y, -(first.x * last.y))) * 0.5;
    }
};

// Stage 1 (x * sx >= 0) feeding stage 2 (y * sy >= 0) feeding the area.
struct QuadrantClip {
    HalfPlaneStage second;
    ShoelaceArea area;

    explicit QuadrantClip(double sy) : second(1, sy) {}

    VELKARON_INLINE void operator()(const Point& p) { second.push(p, area); }

    VELKARON_INLINE double finish() {
        second.close(area);
        return area.area();
    }
};

// Area of one quadrant of one row's polygon.
VELKARON_INLINE double quadrant_area(const SeriesMap& x, Index row, const VertexAngles& angles, unsigned q) {
    const Index t = x.cols(), is = x.innerStride();
    const double* p = x.data() + row * x.outerStride();
    HalfPlaneStage first(0, QUADRANT_SIGNS[q].sx);
    QuadrantClip clip(QUADRANT_SIGNS[q].sy);
    for (Index j = 0; j < t; ++j) first.push(polar_vertex(angles, j, p[j * is]), clip);
    first.close(clip);
    return clip.finish();
}

}  // namespace

std::vector<Point> clip_half_plane(const std::vector<Point>& polygon, unsigned axis, double sign) {
    std::vector<Point> out;
    auto append = [&out](const Point& p) { out.push_back(p); };
    HalfPlaneStage stage(axis, sign);
    for (const Point& p : polygon) stage.push(p, append);
    stage.close(append);
    return out;
}

// All four quadrants in one pass over the vertices. Quadrants 1 and 4 share
// their first stage (x >= 0), and so do quadrants 2 and 3 (x <= 0).
VELKARON_KERNEL std::array<double, 4> quadrant_areas(const SeriesMap& x, Index row, const VertexAngles& angles) {
    const Index t = x.cols(), is = x.innerStride();
    const double* p = x.data() + row * x.outerStride();
    HalfPlaneStage right(0, QUADRANT_SIGNS[0].sx), left(0, QUADRANT_SIGNS[1].sx);
    std::array<QuadrantClip, 4> clips = {QuadrantClip(QUADRANT_SIGNS[0].sy),
                                         QuadrantClip(QUADRANT_SIGNS[1].sy),
                                         QuadrantClip(QUADRANT_SIGNS[2].sy),
                                         QuadrantClip(QUADRANT_SIGNS[3].sy)};
    auto to_right = [&clips](const Point& v) {
        clips[0](v);
        clips[3](v);
    };
    auto to_left = [&clips](const Point& v) {
        clips[1](v);
        clips[2](v);
    };
    for (Index j = 0; j < t; ++j) {
        const Point v = polar_vertex(angles, j, p[j * is]);
        right.push(v, to_right);
        left.push(v, to_left);
    }
    right.close(to_right);
    left.close(to_left);
    std::array<double, 4> area{};
    for (std::size_t q = 0; q < clips.size(); ++q) area[q] = clips[q].finish();
    return area;
}

// Only quadrant q is clipped: the other three would be discarded.
VELKARON_KERNEL Eigen::VectorXd area_quadrant(const SeriesMap& x, unsigned q) {
    const VertexAngles angles = vertex_angles(x.cols());
    Eigen::VectorXd r(x.rows());
    for (Index i = 0; i < x.rows(); ++i) r[i] = quadrant_area(x, i, angles, q);
    return r;
}

VELKARON_KERNEL Eigen::VectorXd metric_area_q1(const SeriesMap& x) { return area_quadrant(x, 0); }
VELKARON_KERNEL Eigen::VectorXd metric_area_q2(const SeriesMap& x) { return area_quadrant(x, 1); }
VELKARON_KERNEL Eigen::VectorXd metric_area_q3(const SeriesMap& x) { return area_quadrant(x, 2); }
VELKARON_KERNEL Eigen::VectorXd metric_area_q4(const SeriesMap& x) { return area_quadrant(x, 3); }

// Population standard deviation of the four areas (divisor 4).
VELKARON_KERNEL Eigen::VectorXd metric_polar_balance(const SeriesMap& x) {
    const VertexAngles angles = vertex_angles(x.cols());
    Eigen::VectorXd r(x.rows());
    for (Index i = 0; i < x.rows(); ++i) {
        const std::array<double, 4> a = quadrant_areas(x, i, angles);
        const double mean = (((a[0] + a[1]) + a[2]) + a[3]) * 0.25;
        double v = 0.0;
        for (const double area : a) v = std::fma(area - mean, area - mean, v);
        r[i] = std::sqrt(v * 0.25);
    }
    return r;
}

}  // namespace velkaron
