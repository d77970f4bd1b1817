// This level's table of kernels (metrics/kernel_table.h), made from
// metrics/metrics.def and compiled once per level like the kernels it lists.
#include "metrics/basic/basic.h"
#include "metrics/kernel_table.h"
#include "metrics/level_kernels.h"
#include "metrics/levels.h"
#include "metrics/polar/hypot.h"
#include "metrics/polar/polar.h"
#include "metrics/row_blocks.h"

VELKARON_LEVEL_BEGIN

namespace {

// By name, so that a member left out is a null pointer (the engine refuses
// such a table at import), never a kernel in the wrong place.
constexpr KernelTable table() {
    KernelTable t{};
    t.lanes = static_cast<int>(LANES<Lanes>);
#define VELKARON_METRIC(name, group, description, family, kernel, table, nan) t.metric_##name = metric_##name;
#include "metrics/metrics.def"
#define VELKARON_METRIC(name, group, description, family, kernel, table, nan) \
    t.side_by_side_##name = side_by_side_of_metric(family::name);
#include "metrics/metrics.def"
#define VELKARON_FAMILY(family, pass, pieces, blocks_2, blocks_4, rows, table) \
    t.pass = pass;                                                         \
    t.family##_pieces = pieces;                                            \
    t.family##_side_by_side = side_by_side_of(family{});
#include "metrics/metrics.def"
    t.check_hypot = check_hypot;
    return t;
}

}  // namespace

extern const KernelTable KERNEL_TABLE;
constexpr KernelTable KERNEL_TABLE = table();

VELKARON_LEVEL_END
