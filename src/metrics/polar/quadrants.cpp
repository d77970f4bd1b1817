// Quadrant areas: the polar polygon clipped to each quadrant of the plane.
#include "metrics/polar/polar.h"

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

double coordinate(const Point& p, unsigned axis) { return axis == 0 ? p.x : p.y; }

// Area of a closed polygon as the absolute shoelace sum; a polygon of
// fewer than three vertices encloses nothing.
double polygon_area(const std::vector<Point>& w) {
    const std::size_t n = w.size();
    if (n < 3) return 0.0;
    double s = 0.0;
    for (std::size_t m = 0; m < n; ++m) {
        const Point& a = w[m];
        const Point& b = w[m + 1 < n ? m + 1 : 0];
        s += std::fma(a.x, b.y, -(b.x * a.y));
    }
    return std::fabs(s) * 0.5;
}

}  // namespace

// One Sutherland-Hodgman stage against the axis where coordinate `axis` is 0,
// keeping the side where coordinate * sign >= 0. A vertex on the axis (+0 or
// -0) is inside for either sign; a NaN coordinate is outside.
std::vector<Point> clip_half_plane(const std::vector<Point>& polygon, unsigned axis, double sign) {
    std::vector<Point> out;
    const std::size_t n = polygon.size();
    for (std::size_t j = 0; j < n; ++j) {
        const Point& pj = polygon[j];
        const Point& pm = polygon[j + 1 < n ? j + 1 : 0];
        const double cj = coordinate(pj, axis), cm = coordinate(pm, axis);
        const bool in_j = cj * sign >= 0.0;
        const bool in_m = cm * sign >= 0.0;
        if (in_j) out.push_back(pj);
        if (in_j != in_m) {
            const double t = cj / (cj - cm);
            out.push_back(Point{std::fma(t, pm.x - pj.x, pj.x), std::fma(t, pm.y - pj.y, pj.y)});
        }
    }
    return out;
}

std::array<double, 4> quadrant_areas(const SeriesMap& x, Index row) {
    std::vector<double> xs, ys;
    polar_vertices(x, row, xs, ys);
    std::vector<Point> polygon(xs.size());
    for (std::size_t j = 0; j < xs.size(); ++j) polygon[j] = Point{xs[j], ys[j]};

    std::array<double, 4> area{};
    for (std::size_t q = 0; q < QUADRANT_SIGNS.size(); ++q) {
        const QuadrantSign s = QUADRANT_SIGNS[q];
        area[q] = polygon_area(clip_half_plane(clip_half_plane(polygon, 0, s.sx), 1, s.sy));
    }
    return area;
}

Eigen::VectorXd area_quadrant(const SeriesMap& x, unsigned q) {
    Eigen::VectorXd r(x.rows());
    for (Index i = 0; i < x.rows(); ++i) r[i] = quadrant_areas(x, i)[q];
    return r;
}

Eigen::VectorXd metric_area_q1(const SeriesMap& x) { return area_quadrant(x, 0); }
Eigen::VectorXd metric_area_q2(const SeriesMap& x) { return area_quadrant(x, 1); }
Eigen::VectorXd metric_area_q3(const SeriesMap& x) { return area_quadrant(x, 2); }
Eigen::VectorXd metric_area_q4(const SeriesMap& x) { return area_quadrant(x, 3); }

// Population standard deviation of the four areas (divisor 4).
Eigen::VectorXd metric_polar_balance(const SeriesMap& x) {
    Eigen::VectorXd r(x.rows());
    for (Index i = 0; i < x.rows(); ++i) {
        const std::array<double, 4> a = quadrant_areas(x, i);
        const double mean = (((a[0] + a[1]) + a[2]) + a[3]) * 0.25;
        double v = 0.0;
        for (const double area : a) v = std::fma(area - mean, area - mean, v);
        r[i] = std::sqrt(v * 0.25);
    }
    return r;
}

}  // namespace velkaron
