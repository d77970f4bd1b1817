// The polar polygon of a row and the metrics of its whole shape.
#include "metrics/polar/polar.h"

#include <cmath>

namespace velkaron {

using Eigen::Index;

void polar_vertices(const SeriesMap& x, Index row, std::vector<double>& xs,
                    std::vector<double>& ys) {
    const Index t = x.cols(), step = x.innerStride();
    const double* p = x.data() + row * x.outerStride();
    xs.resize(static_cast<std::size_t>(t));
    ys.resize(static_cast<std::size_t>(t));
    const double td = static_cast<double>(t);
    for (Index j = 0; j < t; ++j) {
        const double r = std::fabs(p[j * step]);
        // (j * 2pi) / T, not j * (2pi / T): the two differ in the last bit.
        const double theta = (static_cast<double>(j) * TWO_PI) / td;
        xs[static_cast<std::size_t>(j)] = std::cos(theta) * r;
        ys[static_cast<std::size_t>(j)] = std::sin(theta) * r;
    }
}

Eigen::VectorXd metric_area_ts(const SeriesMap& x) {
    const Index n = x.rows(), t = x.cols(), step = x.innerStride();
    Eigen::VectorXd r(n);
    // The T triangles at the origin share one apex angle, so one sine serves
    // every row; for T = 0 it is sin(inf) = NaN.
    const double f = std::sin(TWO_PI / static_cast<double>(t)) * 0.5;
    for (Index i = 0; i < n; ++i) {
        const double* p = x.data() + i * x.outerStride();
        double acc = 0.0;
        for (Index j = 0; j < t; ++j) {
            const Index next = j + 1 < t ? j + 1 : 0;
            acc = std::fma(std::fabs(p[j * step]), std::fabs(p[next * step]), acc);
        }
        r[i] = f * acc;
    }
    return r;
}

Eigen::VectorXd metric_angle(const SeriesMap& x) {
    const Index n = x.rows(), t = x.cols(), step = x.innerStride();
    Eigen::VectorXd r(n);
    // Sample 0 maps to angle 0 and the last sample to 2pi.
    const double angle_step = t >= 2 ? TWO_PI / static_cast<double>(t - 1) : 0.0;
    for (Index i = 0; i < n; ++i) {
        if (t < 2) {
            r[i] = angle_step * 0.0;
            continue;
        }
        const double* p = x.data() + i * x.outerStride();
        double best = std::fabs(p[0]);
        Index k = 0;
        for (Index j = 1; j < t; ++j) {
            const double v = std::fabs(p[j * step]);
            if (v > best) {
                best = v;
                k = j;
            }
        }
        r[i] = angle_step * static_cast<double>(k);
    }
    return r;
}

Eigen::VectorXd metric_gyration_radius(const SeriesMap& x) {
    const Index n = x.rows(), t = x.cols();
    Eigen::VectorXd r(n);
    std::vector<double> xs, ys;
    const double ring = static_cast<double>(t) + 1.0;
    for (Index i = 0; i < n; ++i) {
        polar_vertices(x, i, xs, ys);
        if (t == 0) {
            r[i] = 0.0 / ring;
            continue;
        }
        double s = 0.0, sx = 0.0, sy = 0.0;
        for (Index j = 0; j < t; ++j) {
            const auto a = static_cast<std::size_t>(j);
            const auto b = static_cast<std::size_t>(j + 1 < t ? j + 1 : 0);
            const double c = std::fma(xs[a], ys[b], -(xs[b] * ys[a]));
            s += c;
            sx = std::fma(xs[a] + xs[b], c, sx);
            sy = std::fma(ys[b] + ys[a], c, sy);
        }
        // Area centroid: six times the signed shoelace area divides the sums.
        const double d = (s * 0.5) * 6.0;
        const double cx = sx / d, cy = sy / d;
        // Mean over the closed ring: vertex 0 stands at both ends.
        double sum = 0.0;
        for (std::size_t j = 0; j < xs.size(); ++j) sum += std::hypot(xs[j] - cx, ys[j] - cy);
        sum += std::hypot(xs[0] - cx, ys[0] - cy);
        r[i] = sum / ring;
    }
    return r;
}

Eigen::VectorXd metric_csi(const SeriesMap& x) {
    const Index n = x.rows(), t = x.cols();
    const Eigen::VectorXd area = metric_area_ts(x);
    Eigen::VectorXd r(n);
    std::vector<double> xs, ys;
    for (Index i = 0; i < n; ++i) {
        polar_vertices(x, i, xs, ys);
        double perimeter = 0.0;
        for (Index j = 0; j < t; ++j) {
            const auto a = static_cast<std::size_t>(j);
            const auto b = static_cast<std::size_t>(j + 1 < t ? j + 1 : 0);
            perimeter += std::hypot(xs[b] - xs[a], ys[b] - ys[a]);
        }
        r[i] = (perimeter * perimeter) / (area[i] * FOUR_PI);
    }
    return r;
}

}  // namespace velkaron
