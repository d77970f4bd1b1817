// The table through which the engine calls every kernel: one per level
// (metrics/levels.h), each defined by that level's own objects
// (levels/level_table.cpp), and the list of levels (metrics/levels.cpp). The
// catalogue names a kernel by its member here. Its members are made from
// metrics/metrics.def.
#pragma once

#include "metrics/kernel.h"

#include <vector>

namespace velkaron {

enum class HypotForm;  // metrics/polar/hypot.h

struct KernelTable {
    int lanes;  // rows in one vector of the level (metrics/row_blocks.h)

    // The kernel of each metric alone: metric_max ... metric_polar_balance.
#define VELKARON_METRIC(name, group, description, family, kernel) MetricFn metric_##name;
#include "metrics/metrics.def"

    // The pass of each family: basic_reduction_family ... polar_quadrant_family.
#define VELKARON_FAMILY(family, pass) FamilyFn pass;
#include "metrics/metrics.def"

    // Whether this level's lanes give the library's hypot bit for bit on every
    // pair (xs[i], ys[i]), computed by `form` (metrics/polar/hypot.h).
    bool (*check_hypot)(HypotForm form, const std::vector<double>& xs, const std::vector<double>& ys);
};

// A level of the list: its name (VELKARON_LEVEL, show_config), its table
// (null where this build does not hold it) and whether this CPU runs it.
struct Level {
    const char* name;
    const KernelTable* table;
    bool (*runs_here)();
};

// Every level, built or not, in order of preference: the baseline first and
// the best last, as show_config lists them (metrics/levels.cpp).
const std::vector<Level>& levels();

}  // namespace velkaron
