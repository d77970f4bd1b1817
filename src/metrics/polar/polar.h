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
