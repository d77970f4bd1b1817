// Quadrant areas: the polar polygon clipped to each quadrant of the plane.
//
// Each quadrant is two Sutherland-Hodgman stages (against the y axis, then
// the x axis) followed by the shoelace sum of the clipped polygon. The stages
// are fed one vertex at a time and pass on what they emit at once, so a row
// is clipped and measured in one pass with no polygon stored; what each stage
// emits, and in which order, is exactly what a Sutherland-Hodgman pass over
// the whole polygon would return.
//
// Vertices follow the angle around the origin, so a row's vertices change
// sides of the axes only a few times. A vertex on the same sides as the one
// before it crosses no boundary of any stage: it goes straight into the areas
// of the quadrants that hold it, without the stages' bookkeeping.
#include "metrics/interrupt.h"
#include "metrics/polar/polar.h"
#include "metrics/polar/vertices.h"
#include "metrics/row_blocks.h"

#include <array>
#include <cmath>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

VELKARON_LEVEL_BEGIN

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

template <unsigned Axis>
VELKARON_INLINE double coordinate(const Point& p) {
    return Axis == 0 ? p.x : p.y;
}

// One clipping stage against the axis where coordinate Axis is 0, keeping
// the side where coordinate * sign >= 0: a vertex on the axis (+0 or -0) is
// inside for either sign, a NaN coordinate is outside, no tolerance.
//
// A point is passed on as it arrives: first the crossing of the edge from the
// previous point when the edge changes sides, then the point if inside, and
// at the end the crossing of the closing edge. That is the Sutherland-Hodgman
// order (each edge emits its start if inside, then its crossing), shifted by
// one edge.
template <unsigned Axis>
struct HalfPlaneStage {
    double sign;
    Point first{}, last{};
    bool first_in = false, last_in = false;
    bool started = false;

    explicit HalfPlaneStage(double s) : sign(s) {}

    VELKARON_INLINE static bool inside(const Point& p, double sign) { return coordinate<Axis>(p) * sign >= 0.0; }
    VELKARON_INLINE bool inside(const Point& p) const { return inside(p, sign); }

    VELKARON_INLINE Point crossing(const Point& a, const Point& b) const {
        const double ca = coordinate<Axis>(a), cb = coordinate<Axis>(b);
        const double t = ca / (ca - cb);
        return Point{std::fma(t, b.x - a.x, a.x), std::fma(t, b.y - a.y, a.y)};
    }

    template <typename Emit>
    VELKARON_INLINE void push(const Point& p, Emit& emit) {
        const bool in = inside(p);
        if (!started) {
            first = p;
            first_in = in;
            started = true;
        } else if (in != last_in) {
            emit(crossing(last, p));
        }
        if (in) emit(p);
        last = p;
        last_in = in;
    }

    template <typename Emit>
    VELKARON_INLINE void close(Emit& emit) const {
        if (started && last_in != first_in) emit(crossing(last, first));
    }
};

// Shoelace sum of a polygon fed one vertex at a time, in vertex order with the
// closing term last; fewer than three vertices enclose nothing.
struct ShoelaceArea {
    Point first{}, last{};
    std::size_t count = 0;
    double s = 0.0;

    VELKARON_INLINE void operator()(const Point& p) {
        if (count == 0) {
            first = last = p;
            count = 1;
        } else {
            add(p);
        }
    }

    // operator() once the polygon has its first vertex.
    VELKARON_INLINE void add(const Point& p) {
        s += std::fma(last.x, p.y, -(p.x * last.y));
        last = p;
        ++count;
    }

    VELKARON_INLINE double area() const {
        if (count < 3) return 0.0;
        return std::fabs(s + std::fma(last.x, first.y, -(first.x * last.y))) * 0.5;
    }
};

// Quadrant q: stage 1 (x * sx >= 0) feeding stage 2 (y * sy >= 0) feeding
// the area.
struct QuadrantClip {
    HalfPlaneStage<0> first;
    HalfPlaneStage<1> second;
    ShoelaceArea area;

    explicit QuadrantClip(unsigned q) : first(QUADRANT_SIGNS[q].sx), second(QUADRANT_SIGNS[q].sy) {}

    VELKARON_INLINE void push(const Point& v) {
        auto to_second = [this](const Point& p) VELKARON_INLINE_LAMBDA { second.push(p, area); };
        first.push(v, to_second);
    }

    // The last vertex pushed went into the area (it is inside both stages),
    // and so does every vertex after it on the same sides.
    VELKARON_INLINE bool holds_last() const { return first.last_in && second.last_in; }

    // The stages' state after a run of vertices on the same sides as the last
    // one pushed, the last of them v: each stage has seen v and stayed on its
    // side; the second stage only sees what the first lets through.
    VELKARON_INLINE void follow(const Point& v) {
        first.last = v;
        if (first.last_in) second.last = v;
    }

    VELKARON_INLINE double finish() {
        auto to_second = [this](const Point& p) VELKARON_INLINE_LAMBDA { second.push(p, area); };
        first.close(to_second);
        second.close(area);
        return area.area();
    }
};

// Which sides of the axes a point is on: the stages' inside tests with sign
// +1 (c >= 0) and -1 (-c >= 0, that is c <= 0), as bits x >= 0, y >= 0,
// x <= 0, y <= 0. +0, -0 and NaN compare as they do there.
VELKARON_INLINE unsigned sides(const Point& v) {
#if defined(__SSE2__)
    const __m128d c = _mm_set_pd(v.y, v.x), zero = _mm_setzero_pd();
    return unsigned(_mm_movemask_pd(_mm_cmpge_pd(c, zero))) | unsigned(_mm_movemask_pd(_mm_cmple_pd(c, zero))) << 2;
#else
    return unsigned(v.x >= 0.0) | unsigned(v.y >= 0.0) << 1 | unsigned(v.x <= 0.0) << 2 | unsigned(v.y <= 0.0) << 3;
#endif
}

// k for a mask of K <= 4 bits whose only set bit is bit k.
VELKARON_INLINE std::size_t single_bit_index(unsigned mask) {
    return std::size_t((mask & 0xAu) != 0) | std::size_t((mask & 0xCu) != 0) << 1;
}

// The clips of the given quadrants, in that order.
template <std::size_t K, std::size_t... k>
VELKARON_INLINE std::array<QuadrantClip, K> make_clips(const std::array<unsigned, K>& quadrants, std::index_sequence<k...>) {
    return {QuadrantClip(quadrants[k])...};
}

// Areas of the K quadrants `quadrants` of one row's polygon.
template <std::size_t K>
VELKARON_INLINE std::array<double, K> clipped_areas(const SeriesMap& x, Index row, const VertexAngles& angles,
                                                    const std::array<unsigned, K>& quadrants) {
    const Index t = x.cols(), is = x.innerStride();
    const double* p = x.data() + row * x.outerStride();
    std::array<QuadrantClip, K> clips = make_clips(quadrants, std::make_index_sequence<K>{});
    // A long row hears Ctrl-C between pieces; a run stops at the end of a
    // piece, and the vertex after it takes the full step (which is what the
    // run does for a vertex on the same sides).
    const Index piece = static_cast<Index>(INTERRUPT_PIECE_SAMPLES);
    Index j = 0, end = t > piece ? piece : t;
    while (j < t) {
        if (j == end) {
            check_interrupt();
            end = t - j > piece ? j + piece : t;
        }
        // A vertex that may change sides takes the full step.
        const Point v = polar_vertex(angles, j, p[j * is]);
        const unsigned s = sides(v);
        for (QuadrantClip& c : clips) c.push(v);
        ++j;
        // The vertices after it on the same sides.
        if (j == t) break;
        if (j == end) continue;
        unsigned into = 0;
        for (std::size_t k = 0; k < K; ++k) into |= unsigned(clips[k].holds_last()) << k;
        const Index run = j;
        Point last = v;
        if (into != 0 && (into & (into - 1)) == 0) {  // one quadrant, the usual case
            const std::size_t only = single_bit_index(into);
            ShoelaceArea a = clips[only].area;
            for (; j < end; ++j) {
                const Point w = polar_vertex(angles, j, p[j * is]);
                if (sides(w) != s) break;
                a.add(w);
                last = w;
            }
            clips[only].area = a;
        } else {
            for (; j < end; ++j) {
                const Point w = polar_vertex(angles, j, p[j * is]);
                if (sides(w) != s) break;
                for (std::size_t k = 0; k < K; ++k)
                    if (into >> k & 1u) clips[k].area.add(w);
                last = w;
            }
        }
        if (j > run)
            for (QuadrantClip& c : clips) c.follow(last);
    }
    std::array<double, K> area{};
    for (std::size_t k = 0; k < K; ++k) area[k] = clips[k].finish();
    return area;
}

std::array<double, 4> quadrant_areas(const SeriesMap& x, Index row, const VertexAngles& angles) {
    return clipped_areas<4>(x, row, angles, {0, 1, 2, 3});
}

// Only quadrant q is clipped: the other three would be discarded.
Eigen::VectorXd area_quadrant(const SeriesMap& x, unsigned q) {
    Eigen::VectorXd r(x.rows());
    if (x.rows() == 0) return r;  // no table of T angles for no rows
    const std::shared_ptr<const VertexAngles> table = vertex_angles(x.cols());
    const VertexAngles& angles = *table;
    for (Index i = 0; i < x.rows(); ++i) r[i] = clipped_areas<1>(x, i, angles, {q})[0];
    return r;
}

}  // namespace

Eigen::VectorXd metric_area_q1(const SeriesMap& x) { return area_quadrant(x, 0); }
Eigen::VectorXd metric_area_q2(const SeriesMap& x) { return area_quadrant(x, 1); }
Eigen::VectorXd metric_area_q3(const SeriesMap& x) { return area_quadrant(x, 2); }
Eigen::VectorXd metric_area_q4(const SeriesMap& x) { return area_quadrant(x, 3); }

namespace {

// Population standard deviation of the four areas (divisor 4).
VELKARON_INLINE double balance_of(const std::array<double, 4>& a) {
    const double mean = (((a[0] + a[1]) + a[2]) + a[3]) * 0.25;
    double v = 0.0;
    for (const double area : a) v = std::fma(area - mean, area - mean, v);
    return std::sqrt(v * 0.25);
}

}  // namespace

// area_q1 .. area_q4 and polar_balance from one clipping of each polygon; a
// null output: that member is not wanted.
void polar_quadrant_family(const SeriesMap& x, double* const* outputs) {
    const MemberOutputs<Quadrants> out{outputs};
    // Quadrant q of quadrant_areas is member AREA_OF[q].
    constexpr Quadrants AREA_OF[4] = {Quadrants::area_q1, Quadrants::area_q2, Quadrants::area_q3,
                                      Quadrants::area_q4};
    double* const balance = out[Quadrants::polar_balance];
    if (x.rows() == 0) return;  // no table of T angles for no rows
    const std::shared_ptr<const VertexAngles> table = vertex_angles(x.cols());
    const VertexAngles& angles = *table;
    for (Index i = 0; i < x.rows(); ++i) {
        const std::array<double, 4> a = quadrant_areas(x, i, angles);
        for (std::size_t q = 0; q < 4; ++q)
            if (double* const area = out[AREA_OF[q]]) area[i] = a[q];
        if (balance) balance[i] = balance_of(a);
    }
}

VELKARON_LEVEL_END
