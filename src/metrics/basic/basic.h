// What the kernel files of the group "basic" (descriptive statistics of each
// row: reductions, moments, quantiles, first differences) share: every
// level's kernels and family passes (metrics/level_kernels.h, made from
// metrics/metrics.def) and the family enums.
#pragma once

#include "metrics/families.h"
#include "metrics/kernel.h"
#include "metrics/level_kernels.h"
#include "metrics/levels.h"
