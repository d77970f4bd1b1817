// Kernels of the group "polar": geometry of each row's polar plot, in which
// sample j of T becomes the vertex at angle 2*pi*j/T and radius |x_j|. Each
// is defined per instruction-set level and dispatched (metrics/levels.h).
#pragma once

#include "catalogue/catalogue.h"

namespace velkaron {

Eigen::VectorXd metric_area_ts(const SeriesMap& x);
Eigen::VectorXd metric_angle(const SeriesMap& x);
Eigen::VectorXd metric_gyration_radius(const SeriesMap& x);
Eigen::VectorXd metric_csi(const SeriesMap& x);

// Quadrant areas: the polygon clipped to each quadrant of the plane.
Eigen::VectorXd metric_area_q1(const SeriesMap& x);
Eigen::VectorXd metric_area_q2(const SeriesMap& x);
Eigen::VectorXd metric_area_q3(const SeriesMap& x);
Eigen::VectorXd metric_area_q4(const SeriesMap& x);
Eigen::VectorXd metric_polar_balance(const SeriesMap& x);

// Families (catalogue.h: FamilyFn): area_ts, gyration_radius, csi; and
// area_q1 .. area_q4, polar_balance.
void polar_shape_family(const SeriesMap& x, double* const* out);
void polar_quadrant_family(const SeriesMap& x, double* const* out);

}  // namespace velkaron
