/*
 * Turns the metric and family lines of metrics/metrics.def into the records the engine plans from.
 * The table is expanded twice, first into a constant Family with a family_of overload for each
 * family, then into code that appends one MetricInfo per metric. The registry is built on first
 * use and never changes afterwards. The name index holds pointers into it, so find_metric returns
 * a reference to the registry's own record.
 */
#include "catalogue/catalogue.h"

#include "metrics/families.h"
#include "metrics/kernel_table.h"

#include <unordered_map>

namespace velkaron {

namespace {

using K = KernelTable;

// The words of the traits' columns in metrics/metrics.def.
constexpr bool paired = true, unpaired = false;
constexpr bool angles = true, no_angles = false;
constexpr bool sample_nan = true, quiet_nan = false;

// Each family as the engine runs it, and the family that a member's type
// names.
#define VELKARON_FAMILY(family, pass, pieces, blocks_2, blocks_4, rows, table)                              \
    constexpr Family family##_FAMILY{[](const K& t) { return t.pass; }, [](const K& t) { return t.family##_pieces; }, \
                                     MEMBERS<family>, blocks_2, blocks_4, rows, table,                        \
                                     [](const K& t) { return t.family##_side_by_side; }};                     \
    constexpr const Family* family_of(family) { return &family##_FAMILY; }
#include "metrics/metrics.def"
// Chosen by overload for a metric that shares no pass; the null makes the engine run its kernel
// alone.
constexpr const Family* family_of(NoFamily) { return nullptr; }

template <typename Member>
void add(std::vector<MetricInfo>& registry, const char* name, const char* group, const char* description,
         MetricFn (*kernel)(const K&), Member member, bool table, bool nan, SideBySideFn (*side_by_side)(const K&)) {
    const Family* family = family_of(member);
    // The member's enum value becomes its slot in the array of output pointers that a family's
    // pass fills, so it must stay below the family's size.
    registry.push_back(MetricInfo{name, group, description, kernel, family,
                                  family ? static_cast<std::size_t>(member) : 0, table, nan, side_by_side});
}

// The metrics of one group, in the order of metrics/metrics.def, which is
// public: the order of list_metrics() and of the module's C_ts_<name>
// functions.
void register_group(std::vector<MetricInfo>& r, const std::string& wanted) {
// Each call expands the whole table and appends only the matching lines: with "basic", a polar
// line adds nothing.
#define VELKARON_METRIC(name, group, description, family, kernel, table, nan) \
    if (wanted == #group)                                                \
        add(r, #name, #group, description, [](const K& t) { return t.metric_##name; }, family::name, table, nan, \
            [](const K& t) { return t.side_by_side_##name; });
#include "metrics/metrics.def"
}

void register_basic_metrics(std::vector<MetricInfo>& r) { register_group(r, "basic"); }

void register_polar_metrics(std::vector<MetricInfo>& r) { register_group(r, "polar"); }

const std::unordered_map<std::string, const MetricInfo*>& metric_index() {
    static const std::unordered_map<std::string, const MetricInfo*> index = [] {
        std::unordered_map<std::string, const MetricInfo*> m;
        m.max_load_factor(1.0f);
        // Pointers to the elements stay valid because the registry is complete before this loop
        // and is never resized.
        for (const MetricInfo& info : metric_registry())
            m.emplace(info.name, &info);  // a repeated name keeps its first record
        return m;
    }();
    return index;
}

}  // namespace

const std::vector<MetricInfo>& metric_registry() {
    static const std::vector<MetricInfo> registry = [] {
        std::vector<MetricInfo> r;
        // Basic metrics precede polar ones in the registry, however the two groups are interleaved
        // in the table.
        register_basic_metrics(r);
        register_polar_metrics(r);
        return r;
    }();
    return registry;
}

std::vector<MetricTriple> list_metrics_impl() {
    const auto& registry = metric_registry();
    std::vector<MetricTriple> out;
    out.reserve(registry.size());
    for (const MetricInfo& info : registry)
        out.emplace_back(info.name, info.group, info.description);
    return out;
}

// The match is exact, case included. Equal names yield the same address, which plan_of relies on
// to compute a repeated metric once.
const MetricInfo& find_metric(const std::string& name) {
    const auto& index = metric_index();
    const auto found = index.find(name);
    if (found == index.end()) throw UnknownMetric(name);
    return *found->second;
}

}  // namespace velkaron
