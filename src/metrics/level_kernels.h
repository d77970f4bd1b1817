// What every level defines (metrics/levels.h), made from metrics/metrics.def:
// each family's pass (kernel.h: FamilyFn) and each metric's kernel,
// `Eigen::VectorXd metric_<name>(const SeriesMap&)`. A kernel of its own is
// declared here and defined in its group's files; a metric computed by its
// family's pass alone has its kernel defined here: the pass with no other
// member wanted.
#pragma once

#include "metrics/families.h"
#include "metrics/kernel.h"
#include "metrics/levels.h"

VELKARON_LEVEL_BEGIN

// Each pass, and the pass of a family by the type of its members.
#define VELKARON_FAMILY(family, pass, pieces, blocks_2, blocks_4, rows, table) \
    void pass(const SeriesMap& x, double* const* out); \
    constexpr FamilyFn pass_of(family) { return pass; }
#include "metrics/metrics.def"

#define VELKARON_KERNEL_own(name, family) Eigen::VectorXd metric_##name(const SeriesMap& x);
#define VELKARON_KERNEL_pass(name, family)                     \
    inline Eigen::VectorXd metric_##name(const SeriesMap& x) { \
        return family_member(pass_of(family::name), x, family::name); \
    }
#define VELKARON_METRIC(name, group, description, family, kernel, table, nan) VELKARON_KERNEL_##kernel(name, family)
#include "metrics/metrics.def"
#undef VELKARON_KERNEL_own
#undef VELKARON_KERNEL_pass

VELKARON_LEVEL_END
