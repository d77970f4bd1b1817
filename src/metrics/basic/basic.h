// Kernels of the group "basic": descriptive statistics of each row.
#pragma once

#include "catalogue/catalogue.h"

namespace velkaron {

// Row reductions.
Eigen::VectorXd metric_max(const SeriesMap& x);
Eigen::VectorXd metric_min(const SeriesMap& x);
Eigen::VectorXd metric_mean(const SeriesMap& x);
Eigen::VectorXd metric_sum(const SeriesMap& x);
Eigen::VectorXd metric_amplitude(const SeriesMap& x);
Eigen::VectorXd metric_abs_sum(const SeriesMap& x);
Eigen::VectorXd metric_mse(const SeriesMap& x);

// Moment statistics.
// D(i, j) = x(i, j) - mean of row i, column-major, resized to the shape of x.
void centered_rows(const SeriesMap& x, Eigen::MatrixXd& d);
Eigen::VectorXd metric_std(const SeriesMap& x);
Eigen::VectorXd metric_skew(const SeriesMap& x);
Eigen::VectorXd metric_kurt(const SeriesMap& x);

// Quantile statistics (Hyndman-Fan definition 5).
Eigen::VectorXd row_quantile(const SeriesMap& x, double p);
Eigen::VectorXd metric_median(const SeriesMap& x);
Eigen::VectorXd metric_fqr(const SeriesMap& x);
Eigen::VectorXd metric_tqr(const SeriesMap& x);
Eigen::VectorXd metric_iqr(const SeriesMap& x);

// First-difference statistics.
Eigen::VectorXd metric_fslope(const SeriesMap& x);
Eigen::VectorXd metric_amd(const SeriesMap& x);

}  // namespace velkaron
