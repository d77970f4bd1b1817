// Moment statistics: standard deviation, skewness and kurtosis of each row,
// from power sums of the row centred on its mean.
#include "metrics/basic/basic.h"

#include <cmath>

namespace velkaron {

namespace {

using Eigen::Index;

double pow2(double d) { return d * d; }
double pow3(double d) { return d * (d * d); }
double pow4(double d) {
    const double q = d * d;
    return q * q;
}

// Sum of f(D(i, j)) over j from the first term on. The blocked order adds the
// terms after the first four at a time, ((t1 + t2) + (t3 + t4)), then the tail
// one by one; the sequential order adds them one by one throughout.
template <double (*Power)(double)>
double blocked_sum(const double* d, Index t, Index step) {
    if (t == 0) return 0.0;
    double s = Power(d[0]);
    const Index blocks = (t - 1) / 4;
    Index j = 1;
    for (Index b = 0; b < blocks; ++b, j += 4) {
        const double a = Power(d[j * step]) + Power(d[(j + 1) * step]);
        const double c = Power(d[(j + 2) * step]) + Power(d[(j + 3) * step]);
        s += a + c;
    }
    for (; j < t; ++j) s += Power(d[j * step]);
    return s;
}

template <double (*Power)(double)>
double sequential_sum(const double* d, Index t, Index step) {
    if (t == 0) return 0.0;
    double s = Power(d[0]);
    for (Index j = 1; j < t; ++j) s += Power(d[j * step]);
    return s;
}

// Rows are taken in pairs and each row of a pair is summed in blocked order;
// an unpaired last row (odd N) is summed sequentially. This is the order a
// two-lane vector reduction over the column-major D gives, written out so
// that it does not depend on the instruction set.
template <double (*Power)(double)>
Eigen::VectorXd power_sums(const Eigen::MatrixXd& d) {
    const Index n = d.rows(), t = d.cols();
    Eigen::VectorXd s(n);
    const Index paired = n - n % 2;
    for (Index i = 0; i < paired; ++i) s[i] = blocked_sum<Power>(d.data() + i, t, n);
    if (paired < n) s[n - 1] = sequential_sum<Power>(d.data() + (n - 1), t, n);
    return s;
}

}  // namespace

Eigen::MatrixXd centered_rows(const SeriesMap& x) {
    const Index n = x.rows(), t = x.cols();
    Eigen::MatrixXd d(n, t);
    const Eigen::VectorXd mu = metric_mean(x);
    for (Index j = 0; j < t; ++j)
        for (Index i = 0; i < n; ++i) d(i, j) = x(i, j) - mu[i];
    return d;
}

Eigen::VectorXd metric_std(const SeriesMap& x) {
    Eigen::VectorXd r = power_sums<pow2>(centered_rows(x));
    const double denom = static_cast<double>(x.cols()) - 1.0;
    for (Index i = 0; i < r.size(); ++i) r[i] = std::sqrt(r[i] / denom);
    return r;
}

Eigen::VectorXd metric_skew(const SeriesMap& x) {
    const Eigen::MatrixXd d = centered_rows(x);
    const Eigen::VectorXd s2 = power_sums<pow2>(d);
    const Eigen::VectorXd s3 = power_sums<pow3>(d);
    const double td = static_cast<double>(x.cols());
    const double f = std::sqrt((td - 1.0) * td) / (td - 2.0);
    Eigen::VectorXd r(x.rows());
    for (Index i = 0; i < r.size(); ++i) {
        const double g1 = (s3[i] / td) / std::pow(s2[i] / td, 1.5);
        r[i] = g1 * f;
    }
    return r;
}

Eigen::VectorXd metric_kurt(const SeriesMap& x) {
    const Eigen::MatrixXd d = centered_rows(x);
    const Eigen::VectorXd s2 = power_sums<pow2>(d);
    const Eigen::VectorXd s4 = power_sums<pow4>(d);
    const double td = static_cast<double>(x.cols());
    Eigen::VectorXd r(x.rows());
    for (Index i = 0; i < r.size(); ++i) r[i] = (s4[i] * td) / (s2[i] * s2[i]);
    return r;
}

}  // namespace velkaron
