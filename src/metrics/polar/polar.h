// What the kernel files of the group "polar" (geometry of each row's polar
// plot, in which sample j of T becomes the vertex at angle 2*pi*j/T and
// radius |x_j|) share: every level's kernels and family passes
// (metrics/level_kernels.h, made from metrics/metrics.def) and the family
// enums.
#pragma once

#include "metrics/families.h"
#include "metrics/kernel.h"
#include "metrics/level_kernels.h"
#include "metrics/levels.h"

#include "metrics/side_by_side.h"

VELKARON_LEVEL_BEGIN

// area_ts, gyration_radius and csi over series side by side
// (metrics/side_by_side.h), each series with its own angle table.
void polar_shape_side_by_side(const SideBySide& x, double* const* out);
constexpr SideBySideFn side_by_side_of(Shape) { return polar_shape_side_by_side; }

// angle over series side by side, into out[0].
void polar_angle_side_by_side(const SideBySide& x, double* const* out);
constexpr SideBySideFn side_by_side_of_metric(NoFamily m) {
    return m == NoFamily::angle ? polar_angle_side_by_side : no_side_by_side;
}

VELKARON_LEVEL_END
