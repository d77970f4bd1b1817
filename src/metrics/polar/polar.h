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

}  // namespace velkaron
