// The table through which the engine calls every kernel: one per level
// (metrics/levels.h), each defined by that level's own objects
// (levels/level_table.cpp) and listed in metrics/levels.cpp. Its members are
// made from metrics/metrics.def, so only the files that read them include
// it (the catalogue, the levels' tables and their list); the engine reaches
// a member through the catalogue (catalogue/catalogue.h).
#pragma once

#include "metrics/kernel.h"
#include "metrics/pieces.h"
#include "metrics/side_by_side.h"

#include <vector>

namespace velkaron {

enum class HypotForm;  // metrics/polar/hypot.h

struct KernelTable {
    int lanes;  // rows in one vector of the level (metrics/row_blocks.h)

    // The kernel of each metric alone: metric_max ... metric_polar_balance.
#define VELKARON_METRIC(name, group, description, family, kernel, table, nan) MetricFn metric_##name;
#include "metrics/metrics.def"

    // The pass of each family: basic_reduction_family ... polar_quadrant_family.
#define VELKARON_FAMILY(family, pass, pieces, blocks_2, blocks_4, rows, table) FamilyFn pass;
#include "metrics/metrics.def"

    // The pass of each family over rows read in pieces (Reductions_pieces ...;
    // null: none).
#define VELKARON_FAMILY(family, pass, pieces, blocks_2, blocks_4, rows, table) PiecesFn family##_pieces;
#include "metrics/metrics.def"

    // The pass over series side by side of each metric of no family
    // (side_by_side_angle ...; null: none, or a family member).
#define VELKARON_METRIC(name, group, description, family, kernel, table, nan) SideBySideFn side_by_side_##name;
#include "metrics/metrics.def"

    // The pass of each family over series side by side (Reductions_side_by_side
    // ...; null: none).
#define VELKARON_FAMILY(family, pass, pieces, blocks_2, blocks_4, rows, table) SideBySideFn family##_side_by_side;
#include "metrics/metrics.def"

    // Whether this level's lanes give the library's hypot bit for bit on every
    // pair (xs[i], ys[i]), computed by `form` (metrics/polar/hypot.h).
    bool (*check_hypot)(HypotForm form, const std::vector<double>& xs, const std::vector<double>& ys);
};

}  // namespace velkaron
