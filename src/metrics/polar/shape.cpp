// The polar polygon of a row and the metrics of its whole shape.
#include "metrics/polar/polar.h"
#include "metrics/polar/vertices.h"
#include "metrics/row_blocks.h"

#include <algorithm>
#include <cmath>

VELKARON_LEVEL_BEGIN

using Eigen::Index;

namespace {

std::shared_ptr<const VertexAngles> build_vertex_angles(Index t) {
    auto a = std::make_shared<VertexAngles>();
    a->cos.resize(static_cast<std::size_t>(t));
    a->sin.resize(static_cast<std::size_t>(t));
    const double td = static_cast<double>(t);
    for (Index j = 0; j < t; ++j) {
        // (j * 2pi) / T, not j * (2pi / T): the two differ in the last bit.
        const double theta = (static_cast<double>(j) * TWO_PI) / td;
        a->cos[static_cast<std::size_t>(j)] = std::cos(theta);
        a->sin[static_cast<std::size_t>(j)] = std::sin(theta);
    }
    return a;
}

}  // namespace

std::shared_ptr<const VertexAngles> vertex_angles(Index t) {
    constexpr Index KEPT_ANGLES = Index(1) << 16;
    thread_local std::shared_ptr<const VertexAngles> kept;
    if (kept && static_cast<Index>(kept->cos.size()) == t) return kept;
    std::shared_ptr<const VertexAngles> table = build_vertex_angles(t);
    kept = t <= KEPT_ANGLES ? table : nullptr;
    return table;
}

// No snapping: a vertex on an axis in exact arithmetic keeps the tiny
// off-axis coordinate of the computed cosine or sine.
void polar_vertices(const SeriesMap& x, Index row, const VertexAngles& angles,
                    std::vector<double>& xs, std::vector<double>& ys) {
    const Index t = x.cols(), is = x.innerStride();
    const double* p = sample(x, row, 0);
    xs.resize(static_cast<std::size_t>(t));
    ys.resize(static_cast<std::size_t>(t));
    for (Index j = 0; j < t; ++j) {
        const Point v = polar_vertex(angles, j, p[j * is]);
        xs[static_cast<std::size_t>(j)] = v.x;
        ys[static_cast<std::size_t>(j)] = v.y;
    }
}

namespace {

// Sum over j of |x_j| * |x_next(j)| with one rounding per step, the rows of
// a group in lockstep; the wrap-around term comes last.
template <typename L, Index G>
struct TriangleSums {
    using Lanes = L;
    static constexpr Index groups = G, FIRST = 1;
    Column<L, G> first, prev, acc;

    VELKARON_INLINE void start(const SeriesMap& x, Index i0) {
        first = column_at<L, G>(x, i0, 0);
        for (Index g = 0; g < G; ++g) {
            first.v[g] = prev.v[g] = lanes_abs(first.v[g]);
            acc.v[g] = L{};
        }
    }
    VELKARON_INLINE void step(const Column<L, G>& c) {
        for (Index g = 0; g < G; ++g) {
            const L v = lanes_abs(c.v[g]);
            acc.v[g] = lanes_fma(prev.v[g], v, acc.v[g]);
            prev.v[g] = v;
        }
    }
    VELKARON_INLINE void finish(double* out, double f) const {
        store_groups<L, G>(out, [&](Index g) VELKARON_INLINE_LAMBDA {
            return f * lanes_fma(prev.v[g], first.v[g], acc.v[g]);
        });
    }
};

// Index of the first largest magnitude (strictly greater replaces, so NaN
// never does; if |x_0| is NaN nothing replaces it, and the index is 0), as an
// angle, the rows of a group in lockstep.
template <typename L, Index G>
struct ArgmaxAngles {
    using Lanes = L;
    static constexpr Index groups = G, FIRST = 1;
    Column<L, G> best, at;
    L position;  // j, counted in doubles (exact far beyond any T)

    VELKARON_INLINE void start(const SeriesMap& x, Index i0) {
        best = column_at<L, G>(x, i0, 0);
        for (Index g = 0; g < G; ++g) {
            best.v[g] = lanes_abs(best.v[g]);
            at.v[g] = L{};
        }
        position = L{};
    }
    VELKARON_INLINE void step(const Column<L, G>& c) {
        position += 1.0;
        for (Index g = 0; g < G; ++g) {
            const L v = lanes_abs(c.v[g]);
            const auto greater = v > best.v[g];
            best.v[g] = greater ? v : best.v[g];
            at.v[g] = greater ? position : at.v[g];
        }
    }
    VELKARON_INLINE void finish(double* out, double step) const {
        store_groups<L, G>(out, [&](Index g) VELKARON_INLINE_LAMBDA { return step * at.v[g]; });
    }
};

}  // namespace

// The T triangles at the origin share one apex angle, so one sine serves
// every row; for T = 0 it is sin(inf) = NaN, and so is the area.
Eigen::VectorXd metric_area_ts(const SeriesMap& x) {
    const double f = std::sin(TWO_PI / static_cast<double>(x.cols())) * 0.5;
    return reduce_rows<TriangleSums>(x, 1, f * 0.0, f);
}

// Sample 0 maps to angle 0 and the last sample to 2pi; a row of fewer than
// two samples has angle 0.
Eigen::VectorXd metric_angle(const SeriesMap& x) {
    const Index t = x.cols();
    const double step = t >= 2 ? TWO_PI / static_cast<double>(t - 1) : 0.0;
    return reduce_rows<ArgmaxAngles>(x, 2, step * 0.0, step);
}

namespace {

// Mean distance of a row's vertices from its area centroid, vertex 0 counted
// at both ends of the ring (divisor T + 1); 0 for no vertices.
double gyration_of(const std::vector<double>& xs, const std::vector<double>& ys) {
    const double ring = static_cast<double>(xs.size()) + 1.0;
    if (xs.empty()) return 0.0 / ring;
    const std::size_t last = xs.size() - 1;
    double s = 0.0, sx = 0.0, sy = 0.0;
    for (std::size_t a = 0; a <= last; ++a) {
        const std::size_t b = a < last ? a + 1 : 0;
        const double c = std::fma(xs[a], ys[b], -(xs[b] * ys[a]));
        s += c;
        sx = std::fma(xs[a] + xs[b], c, sx);
        sy = std::fma(ys[b] + ys[a], c, sy);
    }
    // Area centroid: six times the signed shoelace area divides the sums.
    const double d = (s * 0.5) * 6.0;
    const double cx = sx / d, cy = sy / d;
    const double first = std::hypot(xs[0] - cx, ys[0] - cy);
    double sum = 0.0 + first;
    for (std::size_t j = 1; j <= last; ++j) sum += std::hypot(xs[j] - cx, ys[j] - cy);
    sum += first;
    return sum / ring;
}

double perimeter_of(const std::vector<double>& xs, const std::vector<double>& ys) {
    double perimeter = 0.0;
    for (std::size_t a = 0; a < xs.size(); ++a) {
        const std::size_t b = a + 1 < xs.size() ? a + 1 : 0;
        perimeter += std::hypot(xs[b] - xs[a], ys[b] - ys[a]);
    }
    return perimeter;
}

VELKARON_INLINE double csi_of(double perimeter, double area) { return (perimeter * perimeter) / (area * FOUR_PI); }

}  // namespace

// area_ts (0), gyration_radius (1) and csi (2) with one vertex table and one
// set of vertices per row; out[m] null: member m not wanted.
void polar_shape_family(const SeriesMap& x, double* const* out) {
    const Index n = x.rows();
    if (n == 0) return;  // no table of T angles for no rows
    Eigen::VectorXd area;
    if (out[0] || out[2]) area = metric_area_ts(x);
    if (out[0]) std::copy(area.data(), area.data() + n, out[0]);
    if (!out[1] && !out[2]) return;
    const std::shared_ptr<const VertexAngles> table = vertex_angles(x.cols());
    const VertexAngles& angles = *table;
    std::vector<double> xs, ys;
    for (Index i = 0; i < n; ++i) {
        polar_vertices(x, i, angles, xs, ys);
        if (out[1]) out[1][i] = gyration_of(xs, ys);
        if (out[2]) out[2][i] = csi_of(perimeter_of(xs, ys), area[i]);
    }
}

Eigen::VectorXd metric_gyration_radius(const SeriesMap& x) { return family_member<3>(polar_shape_family, x, 1); }

Eigen::VectorXd metric_csi(const SeriesMap& x) { return family_member<3>(polar_shape_family, x, 2); }

VELKARON_LEVEL_END

VELKARON_DISPATCH(metric_area_ts)
VELKARON_DISPATCH(metric_angle)
VELKARON_DISPATCH(metric_gyration_radius)
VELKARON_DISPATCH(metric_csi)
VELKARON_DISPATCH_FAMILY(polar_shape_family)
