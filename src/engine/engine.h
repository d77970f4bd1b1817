// The batch engine: runs the catalogue's kernels over a Batch a chunk of rows
// at a time, through the kernel table of the level in use, and hears an
// interrupt between chunks.
#pragma once

#include "catalogue/catalogue.h"
#include "engine/batch.h"
#include "metrics/interrupt.h"
#include "metrics/level_list.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velkaron {

// Result of `compute`: one row per series, one column per requested name.
using FeatureMatrix = RowMatrix;

FeatureMatrix compute_metrics(const std::vector<std::string>& names, const Batch& data);

// Series i of a list: lengths[i] samples of an array from starts[i], at a
// spacing of `step` samples. The arrays hold `count` values each.
struct SeriesList {
    const std::int64_t* starts;
    const std::int64_t* lengths;
    Eigen::Index count;
    Eigen::Index step;
    // unpaired[i]: series i computed as the unpaired last row of an odd
    // batch (null: none).
    const bool* unpaired = nullptr;
};

// The named metrics of every series of `list`, read from row 0 of `samples`
// (one row), one result row per series in the list's order: each the row
// that `compute_metrics` gives the series in a batch of two copies of it, or
// (list.unpaired) in a batch of one row.
// std::invalid_argument naming the series for one outside the samples.
FeatureMatrix compute_series(const std::vector<std::string>& names, const Batch& samples, const SeriesList& list);

// The refusals of compute_series, before it computes anything: the step
// below 1, or a series outside the `size` samples (std::invalid_argument).
void check_series(const SeriesList& list, Eigen::Index size);

// One metric over the whole batch: the C_ts_<name> functions.
Eigen::VectorXd compute_metric(const MetricInfo& metric, const Batch& data);

// --- levels (engine/kernel_level.cpp) ---------------------------------------

// The table every call goes through, and the level it belongs to.
const KernelTable& kernels();
const Level& level_in_use();

// The levels of the list (metrics/kernel_table.h) that this build holds, and
// those of them this CPU runs, in the list's order (the best last).
std::vector<const Level*> built_levels();
std::vector<const Level*> runnable_levels();

// Makes the level named `name` ("baseline", "x86-64-v3") the one in use; an
// empty name takes the best level this CPU runs. std::invalid_argument,
// naming the accepted values, for a level unknown or not runnable here.
void use_kernel_level(const std::string& name);

// How the polar kernels compute distances (VELKARON_HYPOT at import): "libm"
// forces the math library; null or empty takes lanes where they agree with
// it. std::invalid_argument for any other setting. Defined beside the polar
// kernels that it sets up (metrics/polar/hypot_choice.cpp).
void use_hypot(const char* setting);

// --- build facts (engine/build_config.cpp) -----------------------------------

// What this build is and runs, as (key, text) pairs: version, compiler,
// build options, levels, the level in use, the math library.
std::vector<std::pair<std::string, std::string>> build_config();

}  // namespace velkaron
