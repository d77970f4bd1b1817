// This level's table of kernels and family passes (metrics/kernel_table.h),
// compiled once per level like the kernels it lists.
#include "metrics/kernel_table.h"

#include "metrics/basic/basic.h"
#include "metrics/levels.h"
#include "metrics/polar/polar.h"
#include "metrics/row_blocks.h"

VELKARON_LEVEL_BEGIN

namespace {

// By name, so that a member left out is a null pointer (the engine refuses
// such a table at import), never a kernel in the wrong place.
constexpr KernelTable table() {
    KernelTable t{};
    t.level = VELKARON_LEVEL_NAME;
    t.lanes = static_cast<int>(LANES<Lanes>);
    t.metric_max = metric_max;
    t.metric_min = metric_min;
    t.metric_mean = metric_mean;
    t.metric_median = metric_median;
    t.metric_sum = metric_sum;
    t.metric_std = metric_std;
    t.metric_skew = metric_skew;
    t.metric_kurt = metric_kurt;
    t.metric_amplitude = metric_amplitude;
    t.metric_fslope = metric_fslope;
    t.metric_abs_sum = metric_abs_sum;
    t.metric_amd = metric_amd;
    t.metric_mse = metric_mse;
    t.metric_fqr = metric_fqr;
    t.metric_tqr = metric_tqr;
    t.metric_iqr = metric_iqr;
    t.metric_area_ts = metric_area_ts;
    t.metric_angle = metric_angle;
    t.metric_gyration_radius = metric_gyration_radius;
    t.metric_csi = metric_csi;
    t.metric_area_q1 = metric_area_q1;
    t.metric_area_q2 = metric_area_q2;
    t.metric_area_q3 = metric_area_q3;
    t.metric_area_q4 = metric_area_q4;
    t.metric_polar_balance = metric_polar_balance;
    t.basic_reduction_family = basic_reduction_family;
    t.basic_difference_family = basic_difference_family;
    t.basic_moment_family = basic_moment_family;
    t.basic_quantile_family = basic_quantile_family;
    t.polar_shape_family = polar_shape_family;
    t.polar_quadrant_family = polar_quadrant_family;
    return t;
}

}  // namespace

extern const KernelTable KERNEL_TABLE;
constexpr KernelTable KERNEL_TABLE = table();

VELKARON_LEVEL_END
