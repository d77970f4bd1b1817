// The metric catalogue: the ordered table of metrics (metrics/metrics.def),
// each with its kernel in a level's table of kernels and, where it shares
// work, its family and member, and the index of the table by name. The
// engine plans from these records alone: the list itself is read by
// catalogue.cpp, so editing it rebuilds the catalogue and the kernels, not
// the engine.
#pragma once

#include "metrics/kernel.h"
#include "metrics/pieces.h"
#include "metrics/side_by_side.h"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace velkaron {

struct KernelTable;  // metrics/kernel_table.h: one per level

// A family (kernel.h: FamilyFn) as the engine runs it, from its line in
// metrics/metrics.def: its pass and its pass over rows in pieces in a level's
// table (the latter null where it has none), its number of members, from
// how many rows of a short block it runs as a whole block at two and at four
// lanes (0: never), whether it sums rows in pairs, whether it reads the
// vertex-angle table, and its pass over series side by side.
struct Family {
    FamilyFn (*pass)(const KernelTable&);
    PiecesFn (*pieces)(const KernelTable&);
    std::size_t size;
    int blocks_from_2;
    int blocks_from_4;
    bool paired;
    bool angles;
    SideBySideFn (*side_by_side)(const KernelTable&);  // its pass over series side by side, null where none
};

struct MetricInfo {
    std::string name;
    std::string group;
    std::string description;
    MetricFn (*kernel)(const KernelTable&);  // the kernel, in whichever level's table is in use
    const Family* family = nullptr;
    std::size_t member = 0;  // its place in the family's outputs
    bool angles = false;     // its kernel alone reads the vertex-angle table
    bool passes_samples_on = false;  // a NaN result is a sample as it is, not the one quiet NaN (min, max)
    // A metric of no family: its pass over series side by side, null where none.
    SideBySideFn (*side_by_side)(const KernelTable&) = nullptr;
};

// A name outside the catalogue: a ValueError "Unknown metric: <name>" in
// Python. The name may hold NUL characters, which what() (a C string) would
// cut short, so the module builds the message from name().
class UnknownMetric : public std::invalid_argument {
public:
    explicit UnknownMetric(const std::string& name)
        : std::invalid_argument("Unknown metric: " + name), name_(name) {}
    const std::string& name() const noexcept { return name_; }

private:
    std::string name_;
};

using MetricTriple = std::tuple<std::string, std::string, std::string>;

const std::vector<MetricInfo>& metric_registry();

std::vector<MetricTriple> list_metrics_impl();

// The record of `name`; UnknownMetric when there is none.
const MetricInfo& find_metric(const std::string& name);

}  // namespace velkaron
