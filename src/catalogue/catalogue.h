// The metric catalogue: the ordered table of metrics (metrics/metrics.def),
// each with its kernel's place in a level's table of kernels and, where it
// shares work, its family and member, and the index of the table by name.
#pragma once

#include "metrics/families.h"
#include "metrics/kernel_table.h"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace velkaron {

// A family (kernel.h: FamilyFn) as the engine runs it: its pass in the
// kernel table and its number of members.
struct Family {
    FamilyFn KernelTable::*pass;
    std::size_t size;
};

struct MetricInfo {
    std::string name;
    std::string group;
    std::string description;
    MetricFn KernelTable::*kernel;  // the kernel, in whichever level's table is in use
    const Family* family = nullptr;
    std::size_t member = 0;  // its place in the family's outputs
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
