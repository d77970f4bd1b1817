// One table of kernels and family passes per instruction-set level
// (metrics/levels.h): baseline::KERNEL_TABLE and, on x86-64,
// v3::KERNEL_TABLE. The engine picks one at import and calls every kernel
// through it; the catalogue names a kernel by its member here.
#pragma once

#include "metrics/kernel.h"

namespace velkaron {

struct KernelTable {
    const char* level;  // "baseline" or "x86-64-v3"
    int lanes;          // rows in one vector of the level (metrics/row_blocks.h)

    // group "basic"
    MetricFn metric_max, metric_min, metric_mean, metric_median, metric_sum, metric_std, metric_skew,
        metric_kurt, metric_amplitude, metric_fslope, metric_abs_sum, metric_amd, metric_mse, metric_fqr,
        metric_tqr, metric_iqr;
    // group "polar"
    MetricFn metric_area_ts, metric_angle, metric_gyration_radius, metric_csi, metric_area_q1,
        metric_area_q2, metric_area_q3, metric_area_q4, metric_polar_balance;

    // family passes (metrics/families.h)
    FamilyFn basic_reduction_family, basic_difference_family, basic_moment_family, basic_quantile_family,
        polar_shape_family, polar_quadrant_family;
};

namespace baseline {
extern const KernelTable KERNEL_TABLE;
}
namespace v3 {
extern const KernelTable KERNEL_TABLE;  // built only with VELKARON_HAS_V3
}

// The CPU runs x86-64-v3 code and the system saves its registers (checked
// once, at the first call); false where no x86-64-v3 level is built.
bool cpu_has_v3();

}  // namespace velkaron
