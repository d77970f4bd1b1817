// The families of metrics and their members, named once: the catalogue
// files each metric under its member, the family's pass writes out[member].
// A family's size is its member count (kernel.h: MEMBERS).
#pragma once

namespace velkaron {

// basic: one pass over each row.
enum class Reductions { max, min, mean, sum, amplitude, abs_sum, mse, count };
// basic: one pass over each row's first differences.
enum class Differences { fslope, amd, count };
// basic: one centring of each row and one pass of power sums.
enum class Moments { std, skew, kurt, count };
// basic: one selection of each row's order statistics.
enum class Quantiles { median, fqr, tqr, iqr, count };
// polar: one vertex table and one set of vertices per row.
enum class Shape { area_ts, gyration_radius, csi, count };
// polar: one clipping of each polygon to the four quadrants.
enum class Quadrants { area_q1, area_q2, area_q3, area_q4, polar_balance, count };

}  // namespace velkaron
