// Kernels of the group "polar": geometry of each row's polar plot, in which
// sample j of T becomes the vertex at angle 2*pi*j/T and radius |x_j|. One
// version per instruction-set level (metrics/levels.h), listed in the level's
// table (metrics/kernel_table.h).
#pragma once

#include "metrics/families.h"
#include "metrics/kernel.h"
#include "metrics/levels.h"

VELKARON_LEVEL_BEGIN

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

// Family passes (kernel.h: FamilyFn), members in metrics/families.h: Shape
// and Quadrants.
void polar_shape_family(const SeriesMap& x, double* const* out);
void polar_quadrant_family(const SeriesMap& x, double* const* out);

VELKARON_LEVEL_END
