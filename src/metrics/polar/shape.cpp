// The polar polygon of a row and the metrics of its whole shape.
#include "metrics/interrupt.h"
#include "metrics/polar/polar.h"
#include "metrics/polar/hypot.h"
#include "metrics/polar/vertices.h"
#include "metrics/row_blocks.h"
#include "metrics/side_by_side_blocks.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

VELKARON_LEVEL_BEGIN

using Eigen::Index;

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

namespace {

// The T triangles at the origin share one apex angle, so one sine serves
// every row: the area is this factor times the sum of r_j r_next(j). For
// T = 0 it is sin(inf) = NaN, and so is the area.
double triangle_factor(Index t) { return std::sin(TWO_PI / static_cast<double>(t)) * 0.5; }

}  // namespace

Eigen::VectorXd metric_area_ts(const SeriesMap& x) {
    const double f = triangle_factor(x.cols());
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

// The vertices of a group's rows at column j, from the angle table, and
// their radii |x_j|.
template <typename L, Index G>
struct Vertices {
    L x[G], y[G], r[G];
};

template <typename L, Index G>
VELKARON_INLINE Vertices<L, G> vertices_at(const VertexAngles& angles, const Column<L, G>& c, Index j) {
    const auto k = static_cast<std::size_t>(j);
    const double cj = angles.cos[k], sj = angles.sin[k];
    Vertices<L, G> v;
    for (Index g = 0; g < G; ++g) {
        v.r[g] = lanes_abs(c.v[g]);
        v.x[g] = cj * v.r[g];
        v.y[g] = sj * v.r[g];
    }
    return v;
}

// Sums of distances in order, one per lane of G vectors of rows, each from
// +0.0: the pairs (dx, dy) of a column come in one at a time and are
// measured a batch of columns at once (distances<F>), then added in their
// order; `first` keeps the first pair's distances. A batch that needed the
// full hypot somewhere makes the next one careful.
template <HypotForm F, typename L, Index G>
struct DistanceSums {
    static constexpr Index BATCH = 32;  // columns
    L xs[BATCH * G], ys[BATCH * G], d[BATCH * G];
    L sum[G], first[G];
    Index held = 0;  // pairs
    bool started = false, careful = false;

    DistanceSums() {
        for (Index g = 0; g < G; ++g) sum[g] = first[g] = L{};
    }
    VELKARON_INLINE void add(const L* dx, const L* dy) {
        for (Index g = 0; g < G; ++g) {
            xs[held + g] = dx[g];
            ys[held + g] = dy[g];
        }
        held += G;
        if (held == BATCH * G) flush();
    }
    VELKARON_INLINE void flush() {
        if (held == 0) return;
        careful = distances<F>(xs, ys, d, held, careful);
        if (!started)
            for (Index g = 0; g < G; ++g) first[g] = d[g];
        started = true;
        for (Index k = 0; k < held; k += G)
            for (Index g = 0; g < G; ++g) sum[g] = sum[g] + d[k + g];
        held = 0;
    }
};

// gyration_radius and csi of G * LANES<L> rows in lockstep, each lane one
// row in its own order (the row-by-row loop's bits):
//   gyration_radius: the area centroid (one pass: the shoelace terms c and
//   the sums S, Sx, Sy, the closing edge last), then the mean distance of
//   the vertices from it, vertex 0 at both ends of the ring (divisor T + 1);
//   csi: the perimeter, edge lengths in vertex order, the closing edge last,
//   over 4 pi times the triangle area of area_ts, whose sum of r_j r_next(j)
//   (area_ts's own order) is taken in the same pass; `area`, when not null,
//   gets that area.
// Distances and edge lengths come from distance<F> (polar/hypot.h).
template <HypotForm F, bool Gyration, bool Csi, typename L, Index G>
VELKARON_INLINE void shape_group(const SeriesMap& x, Index i0, const VertexAngles& angles, double sine,
                                 double* area, double* gyration, double* csi) {
    using V = Vertices<L, G>;
    const Index t = x.cols();
    const double ring = static_cast<double>(t) + 1.0;
    if (t == 0) {
        if constexpr (Gyration)
            store_groups<L, G>(gyration, [&](Index) VELKARON_INLINE_LAMBDA { return splat<L>(0.0 / ring); });
        if constexpr (Csi) {
            const double a = sine * 0.0;  // area_ts of no samples
            store_groups<L, G>(csi, [&](Index) VELKARON_INLINE_LAMBDA { return splat<L>(0.0 / (a * FOUR_PI)); });
            if (area) store_groups<L, G>(area, [&](Index) VELKARON_INLINE_LAMBDA { return splat<L>(a); });
        }
        return;
    }
    const V first = vertices_at<L, G>(angles, column_at<L, G>(x, i0, 0), 0);
    L cx[G] = {}, cy[G] = {};
    if constexpr (Gyration) {
        L s[G], sx[G], sy[G];
        for (Index g = 0; g < G; ++g) s[g] = sx[g] = sy[g] = L{};
        V prev = first;
        auto edge = [&](const V& b) VELKARON_INLINE_LAMBDA {
            for (Index g = 0; g < G; ++g) {
                const L c = lanes_fma(prev.x[g], b.y[g], -(b.x[g] * prev.y[g]));
                s[g] = s[g] + c;
                sx[g] = lanes_fma(prev.x[g] + b.x[g], c, sx[g]);
                sy[g] = lanes_fma(b.y[g] + prev.y[g], c, sy[g]);
            }
            prev = b;
        };
        Index j = 1;  // for_each_column takes the columns in order
        for_each_column<L, G>(x, i0, 1, [&](const Column<L, G>& c) VELKARON_INLINE_LAMBDA {
            edge(vertices_at<L, G>(angles, c, j++));
        });
        edge(first);
        for (Index g = 0; g < G; ++g) {
            // Six times the signed shoelace area divides the sums.
            const L d = (s[g] * 0.5) * 6.0;
            cx[g] = sx[g] / d;
            cy[g] = sy[g] / d;
        }
    }
    // Distances and edges in one pass, each summed in vertex order from
    // +0.0: the distances from d_0 (0.0 + d_0, as the row-by-row sum
    // starts; d_0 is added once more at the end), the edges ending with the
    // closing one.
    DistanceSums<F, L, G> dist, edges;
    L triangles[G] = {}, dx[G], dy[G];
    if constexpr (Gyration) {
        for (Index g = 0; g < G; ++g) {
            dx[g] = first.x[g] - cx[g];
            dy[g] = first.y[g] - cy[g];
        }
        dist.add(dx, dy);
    }
    V prev = first;
    Index j = 1;
    for_each_column<L, G>(x, i0, 1, [&](const Column<L, G>& c) VELKARON_INLINE_LAMBDA {
        const V v = vertices_at<L, G>(angles, c, j++);
        if constexpr (Gyration) {
            for (Index g = 0; g < G; ++g) {
                dx[g] = v.x[g] - cx[g];
                dy[g] = v.y[g] - cy[g];
            }
            dist.add(dx, dy);
        }
        if constexpr (Csi) {
            for (Index g = 0; g < G; ++g) {
                dx[g] = v.x[g] - prev.x[g];
                dy[g] = v.y[g] - prev.y[g];
                triangles[g] = lanes_fma(prev.r[g], v.r[g], triangles[g]);
            }
            edges.add(dx, dy);
        }
        prev = v;
    });
    if constexpr (Gyration) {
        dist.flush();
        store_groups<L, G>(gyration,
                           [&](Index g) VELKARON_INLINE_LAMBDA { return (dist.sum[g] + dist.first[g]) / ring; });
    }
    if constexpr (Csi) {
        for (Index g = 0; g < G; ++g) {
            dx[g] = first.x[g] - prev.x[g];
            dy[g] = first.y[g] - prev.y[g];
        }
        edges.add(dx, dy);
        edges.flush();
        L a[G];
        for (Index g = 0; g < G; ++g) a[g] = sine * lanes_fma(prev.r[g], first.r[g], triangles[g]);
        store_groups<L, G>(csi, [&](Index g) VELKARON_INLINE_LAMBDA {
            return (edges.sum[g] * edges.sum[g]) / (a[g] * FOUR_PI);
        });
        if (area) store_groups<L, G>(area, [&](Index g) VELKARON_INLINE_LAMBDA { return a[g]; });
    }
}

template <HypotForm F, bool Gyration, bool Csi>
void shape_rows(const SeriesMap& x, const VertexAngles& angles, double sine, double* area, double* gyration,
                double* csi) {
    const Index n = x.rows();
    auto at = [](auto* out, Index i) { return out ? out + i : nullptr; };
    Index i = 0;
    for (; i + ROW_BLOCK <= n; i += ROW_BLOCK)
        shape_group<F, Gyration, Csi, Lanes, GROUPS<Lanes>>(x, i, angles, sine, at(area, i), at(gyration, i),
                                                            at(csi, i));
    for (; i < n; ++i)
        shape_group<F, Gyration, Csi, double, 1>(x, i, angles, sine, at(area, i), at(gyration, i), at(csi, i));
}

// The members wanted, as compile-time flags: no test per vertex.
template <HypotForm F>
void shape_members(const SeriesMap& x, const VertexAngles& angles, double sine, double* area, double* gyration,
                   double* csi) {
    // Both: one pass each (a pass of both, with two hypot per vertex in
    // flight, was slower than the two passes together).
    if (gyration) shape_rows<F, true, false>(x, angles, sine, nullptr, gyration, nullptr);
    if (csi) shape_rows<F, false, true>(x, angles, sine, area, nullptr, csi);
}

}  // namespace

// area_ts, gyration_radius and csi with one vertex table; a null output:
// that member is not wanted. csi's pass also gives area_ts (its own sum of
// r_j r_next(j), in area_ts's order): no pass of its own.
void polar_shape_family(const SeriesMap& x, double* const* outputs) {
    const MemberOutputs<Shape> out{outputs};
    double* const area_out = out[Shape::area_ts];
    double* const gyration_out = out[Shape::gyration_radius];
    double* const csi_out = out[Shape::csi];
    const Index n = x.rows();
    if (n == 0) return;  // no table of T angles for no rows
    if (area_out && !csi_out) {
        const Eigen::VectorXd area = metric_area_ts(x);
        std::copy(area.data(), area.data() + n, area_out);
    }
    if (!gyration_out && !csi_out) return;
    const std::shared_ptr<const VertexAngles> table = vertex_angles(x.cols());
    const double sine = triangle_factor(x.cols());
    switch (hypot_form()) {
        case HypotForm::corrected:
            shape_members<HypotForm::corrected>(x, *table, sine, area_out, gyration_out, csi_out);
            break;
        case HypotForm::fused: shape_members<HypotForm::fused>(x, *table, sine, area_out, gyration_out, csi_out); break;
        default: shape_members<HypotForm::math_library>(x, *table, sine, area_out, gyration_out, csi_out);
    }
}

// --- series side by side (metrics/side_by_side.h) ---------------------------
//
// shape_group's passes as accumulators, the lanes over the columns all
// series of a block have, then each series alone from its lane's state to
// its own end with its own angle table: the same operations in the same
// order as its row alone.

namespace {

// The first `common` angles of each series' table of a block interleaved
// as columns (angle j of series r at j * ROW_BLOCK + r), loaded as the
// samples are.
struct BlockAngles {
    std::vector<double> cos, sin;
};

BlockAngles block_angles(const SideBySide& x, Index common) {
    BlockAngles a;
    a.cos.resize(static_cast<std::size_t>(common * ROW_BLOCK));  // std::bad_alloc -> MemoryError
    a.sin.resize(a.cos.size());
    const double* cos[ROW_BLOCK];
    const double* sin[ROW_BLOCK];
    for (Index r = 0; r < ROW_BLOCK; ++r) {
        cos[r] = x.angles[r]->cos.data();
        sin[r] = x.angles[r]->sin.data();
    }
    double* to_cos = a.cos.data();
    double* to_sin = a.sin.data();
    for (Index j = 0; j < common; ++j, to_cos += ROW_BLOCK, to_sin += ROW_BLOCK)
        for (Index r = 0; r < ROW_BLOCK; ++r) {
            to_cos[r] = cos[r][j];
            to_sin[r] = sin[r][j];
        }
    return a;
}

// vertices_at with each lane's own angle.
template <typename L, Index G>
VELKARON_INLINE Vertices<L, G> block_vertices_at(const BlockAngles& angles, const Column<L, G>& c, Index j) {
    Vertices<L, G> v;
    for (Index g = 0; g < G; ++g) {
        const auto at = static_cast<std::size_t>(j * ROW_BLOCK + g * LANES<L>);
        const L cj = load_lanes<L>(angles.cos.data() + at), sj = load_lanes<L>(angles.sin.data() + at);
        v.r[g] = lanes_abs(c.v[g]);
        v.x[g] = cj * v.r[g];
        v.y[g] = sj * v.r[g];
    }
    return v;
}

// Vertex r of a group's vertices, as one row's.
template <typename L, Index G>
VELKARON_INLINE Vertices<double, 1> vertex_of_lane(const Vertices<L, G>& v, Index r) {
    return Vertices<double, 1>{{lane_at(v.x, r)}, {lane_at(v.y, r)}, {lane_at(v.r, r)}};
}

// Columns from `common` to the end of series r, each as its vertex.
template <typename Step>
VELKARON_INLINE void tail_vertices(const SideBySide& x, Index r, Index common, Step&& step) {
    const VertexAngles& angles = *x.angles[r];
    Index j = common;
    for_each_column<double, 1>(side_by_side_view(x, r, 1, common, x.lengths[r]), 0, 0,
                               [&](const Column<double, 1>& c) VELKARON_INLINE_LAMBDA {
                                   step(vertices_at<double, 1>(angles, c, j++));
                               });
}

// The sums of gyration's centroid, shape_group's edges.
template <typename L, Index G>
struct CentroidSums {
    Vertices<L, G> prev;
    L s[G], sx[G], sy[G];

    VELKARON_INLINE void start(const Vertices<L, G>& first) {
        prev = first;
        for (Index g = 0; g < G; ++g) s[g] = sx[g] = sy[g] = L{};
    }
    VELKARON_INLINE void edge(const Vertices<L, G>& b) {
        for (Index g = 0; g < G; ++g) {
            const L c = lanes_fma(prev.x[g], b.y[g], -(b.x[g] * prev.y[g]));
            s[g] = s[g] + c;
            sx[g] = lanes_fma(prev.x[g] + b.x[g], c, sx[g]);
            sy[g] = lanes_fma(b.y[g] + prev.y[g], c, sy[g]);
        }
        prev = b;
    }
};

// A lane's running distance sum as one row's, its batch flushed.
template <HypotForm F, typename L, Index G>
VELKARON_INLINE DistanceSums<F, double, 1> distances_of_lane(const DistanceSums<F, L, G>& sums, Index r) {
    DistanceSums<F, double, 1> one;
    one.sum[0] = lane_at(sums.sum, r);
    one.first[0] = lane_at(sums.first, r);
    one.started = sums.started;
    return one;
}

template <HypotForm F>
void gyration_side_by_side(const SideBySide& x, const BlockAngles& angles, Index common, double* gyration) {
    using L = Lanes;
    constexpr Index G = GROUPS<Lanes>;
    using V = Vertices<L, G>;
    const SeriesMap block = side_by_side_view(x, 0, ROW_BLOCK, 0, common);
    const V first = block_vertices_at<L, G>(angles, column_at<L, G>(block, 0, 0), 0);
    CentroidSums<L, G> sums;
    sums.start(first);
    Index j = 1;
    for_each_column<L, G>(block, 0, 1, [&](const Column<L, G>& c) VELKARON_INLINE_LAMBDA {
        sums.edge(block_vertices_at<L, G>(angles, c, j++));
    });
    // Each series' centroid: its own edges, then the closing one.
    double cx[ROW_BLOCK], cy[ROW_BLOCK];
    for (Index r = 0; r < ROW_BLOCK; ++r) {
        CentroidSums<double, 1> one = lane_of<CentroidSums<double, 1>>(sums, r);
        tail_vertices(x, r, common, [&](const Vertices<double, 1>& v) VELKARON_INLINE_LAMBDA { one.edge(v); });
        one.edge(vertex_of_lane(first, r));
        const double d = (one.s[0] * 0.5) * 6.0;
        cx[r] = one.sx[0] / d;
        cy[r] = one.sy[0] / d;
    }
    // The distances from it, from vertex 0 (added once more at the end).
    L cxl[G], cyl[G], dx[G], dy[G];
    lanes_of_rows(cx, cxl);
    lanes_of_rows(cy, cyl);
    DistanceSums<F, L, G> dist;
    for (Index g = 0; g < G; ++g) {
        dx[g] = first.x[g] - cxl[g];
        dy[g] = first.y[g] - cyl[g];
    }
    dist.add(dx, dy);
    j = 1;
    for_each_column<L, G>(block, 0, 1, [&](const Column<L, G>& c) VELKARON_INLINE_LAMBDA {
        const V v = block_vertices_at<L, G>(angles, c, j++);
        for (Index g = 0; g < G; ++g) {
            dx[g] = v.x[g] - cxl[g];
            dy[g] = v.y[g] - cyl[g];
        }
        dist.add(dx, dy);
    });
    dist.flush();
    for (Index r = 0; r < ROW_BLOCK; ++r) {
        DistanceSums<F, double, 1> one = distances_of_lane(dist, r);
        tail_vertices(x, r, common, [&](const Vertices<double, 1>& v) VELKARON_INLINE_LAMBDA {
            const double ex = v.x[0] - cx[r], ey = v.y[0] - cy[r];
            one.add(&ex, &ey);
        });
        one.flush();
        gyration[r] = (one.sum[0] + one.first[0]) / (static_cast<double>(x.lengths[r]) + 1.0);
    }
}

template <HypotForm F>
void csi_side_by_side(const SideBySide& x, const BlockAngles& angles, Index common, double* area, double* csi) {
    using L = Lanes;
    constexpr Index G = GROUPS<Lanes>;
    using V = Vertices<L, G>;
    const SeriesMap block = side_by_side_view(x, 0, ROW_BLOCK, 0, common);
    const V first = block_vertices_at<L, G>(angles, column_at<L, G>(block, 0, 0), 0);
    DistanceSums<F, L, G> edges;
    L triangles[G] = {}, dx[G], dy[G];
    V prev = first;
    Index j = 1;
    for_each_column<L, G>(block, 0, 1, [&](const Column<L, G>& c) VELKARON_INLINE_LAMBDA {
        const V v = block_vertices_at<L, G>(angles, c, j++);
        for (Index g = 0; g < G; ++g) {
            dx[g] = v.x[g] - prev.x[g];
            dy[g] = v.y[g] - prev.y[g];
            triangles[g] = lanes_fma(prev.r[g], v.r[g], triangles[g]);
        }
        edges.add(dx, dy);
        prev = v;
    });
    edges.flush();
    for (Index r = 0; r < ROW_BLOCK; ++r) {
        DistanceSums<F, double, 1> one = distances_of_lane(edges, r);
        double sum_of_triangles = lane_at(triangles, r);
        Vertices<double, 1> p = vertex_of_lane(prev, r);
        tail_vertices(x, r, common, [&](const Vertices<double, 1>& v) VELKARON_INLINE_LAMBDA {
            const double ex = v.x[0] - p.x[0], ey = v.y[0] - p.y[0];
            sum_of_triangles = lanes_fma(p.r[0], v.r[0], sum_of_triangles);
            one.add(&ex, &ey);
            p = v;
        });
        const Vertices<double, 1> f = vertex_of_lane(first, r);
        const double ex = f.x[0] - p.x[0], ey = f.y[0] - p.y[0];
        one.add(&ex, &ey);
        one.flush();
        const double a = triangle_factor(x.lengths[r]) * lanes_fma(p.r[0], f.r[0], sum_of_triangles);
        csi[r] = (one.sum[0] * one.sum[0]) / (a * FOUR_PI);
        if (area) area[r] = a;
    }
}

}  // namespace

// polar_shape_family over series side by side: the same passes, each series
// with its own table and its own length.
void polar_shape_side_by_side(const SideBySide& x, double* const* outputs) {
    const MemberOutputs<Shape> out{outputs};
    double* const area_out = out[Shape::area_ts];
    double* const gyration_out = out[Shape::gyration_radius];
    double* const csi_out = out[Shape::csi];
    if (area_out && !csi_out)
        reduce_side_by_side<TriangleSums<Lanes, GROUPS<Lanes>>, TriangleSums<double, 1>>(
            x, area_out, [](Index t) { return triangle_factor(t); });
    if (!gyration_out && !csi_out) return;
    const Index common = common_length(x);
    const BlockAngles angles = block_angles(x, common);
    const auto run = [&](auto form) {
        constexpr HypotForm F = decltype(form)::value;
        if (gyration_out) gyration_side_by_side<F>(x, angles, common, gyration_out);
        if (csi_out) csi_side_by_side<F>(x, angles, common, area_out, csi_out);
    };
    switch (hypot_form()) {
        case HypotForm::corrected: run(std::integral_constant<HypotForm, HypotForm::corrected>{}); break;
        case HypotForm::fused: run(std::integral_constant<HypotForm, HypotForm::fused>{}); break;
        default: run(std::integral_constant<HypotForm, HypotForm::math_library>{});
    }
}

// metric_angle over series side by side: ArgmaxAngles in the lanes over the
// columns all have (every lane at the same position), then each series
// alone to its own end.
void polar_angle_side_by_side(const SideBySide& x, double* const* out) {
    const Index common = common_length(x);
    ArgmaxAngles<Lanes, GROUPS<Lanes>> acc;
    reduce_group(side_by_side_view(x, 0, ROW_BLOCK, 0, common), 0, acc);
    for (Index r = 0; r < ROW_BLOCK; ++r) {
        ArgmaxAngles<double, 1> one;
        one.best.v[0] = lane_at(acc.best.v, r);
        one.at.v[0] = lane_at(acc.at.v, r);
        one.position = static_cast<double>(common - 1);  // what every lane holds
        const Index t = x.lengths[r];
        if (t > common)
            for_each_column<double, 1>(side_by_side_view(x, r, 1, common, t), 0, 0,
                                       [&one](const Column<double, 1>& c) VELKARON_INLINE_LAMBDA { one.step(c); });
        one.finish(out[0] + r, TWO_PI / static_cast<double>(t - 1));
    }
}

VELKARON_LEVEL_END
