// Kernels of the group "basic": descriptive statistics of each row, one
// version per instruction-set level (metrics/levels.h), listed in the level's
// table (metrics/kernel_table.h).
#pragma once

#include "metrics/families.h"
#include "metrics/kernel.h"
#include "metrics/levels.h"
#include "metrics/pieces.h"

VELKARON_LEVEL_BEGIN

// Row reductions.
Eigen::VectorXd metric_max(const SeriesMap& x);
Eigen::VectorXd metric_min(const SeriesMap& x);
Eigen::VectorXd metric_mean(const SeriesMap& x);
Eigen::VectorXd metric_sum(const SeriesMap& x);
Eigen::VectorXd metric_amplitude(const SeriesMap& x);
Eigen::VectorXd metric_abs_sum(const SeriesMap& x);
Eigen::VectorXd metric_mse(const SeriesMap& x);

// Moment statistics.
Eigen::VectorXd metric_std(const SeriesMap& x);
Eigen::VectorXd metric_skew(const SeriesMap& x);
Eigen::VectorXd metric_kurt(const SeriesMap& x);

// Quantile statistics (Hyndman-Fan definition 5).
Eigen::VectorXd metric_median(const SeriesMap& x);
Eigen::VectorXd metric_fqr(const SeriesMap& x);
Eigen::VectorXd metric_tqr(const SeriesMap& x);
Eigen::VectorXd metric_iqr(const SeriesMap& x);

// First-difference statistics.
Eigen::VectorXd metric_fslope(const SeriesMap& x);
Eigen::VectorXd metric_amd(const SeriesMap& x);

// Family passes (kernel.h: FamilyFn), members in metrics/families.h:
// Reductions, Differences, Moments and Quantiles.
void basic_reduction_family(const SeriesMap& x, double* const* out);
void basic_difference_family(const SeriesMap& x, double* const* out);
void basic_moment_family(const SeriesMap& x, double* const* out);
void basic_quantile_family(const SeriesMap& x, double* const* out);

// The same passes over a few long rows read a piece at a time
// (metrics/pieces.h), with the same bits.
void basic_reduction_pieces(const RowPieces& x, double* const* out);
void basic_difference_pieces(const RowPieces& x, double* const* out);
void basic_moment_pieces(const RowPieces& x, double* const* out);

VELKARON_LEVEL_END
