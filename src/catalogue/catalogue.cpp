#include "catalogue/catalogue.h"

#include "metrics/basic/basic.h"
#include "metrics/polar/polar.h"

#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>

namespace velkaron {

namespace {

void add(std::vector<MetricInfo>& registry, const char* name, const char* group,
         const char* description, MetricFn fn) {
    registry.push_back(MetricInfo{name, group, description, fn});
}

}  // namespace

// The order of these two tables is public: it is the order of list_metrics()
// and of the module's C_ts_<name> functions.
void register_basic_metrics(std::vector<MetricInfo>& r) {
    add(r, "max", "basic", "Maximum value", metric_max);
    add(r, "min", "basic", "Minimum value", metric_min);
    add(r, "mean", "basic", "Arithmetic mean", metric_mean);
    add(r, "median", "basic", "Median (second quartile)", metric_median);
    add(r, "sum", "basic", "Sum of values", metric_sum);
    add(r, "std", "basic", "Sample standard deviation (ddof=1)", metric_std);
    add(r, "skew", "basic", "Adjusted Fisher-Pearson skewness", metric_skew);
    add(r, "kurt", "basic", "Kurtosis (Pearson, non-excess)", metric_kurt);
    add(r, "amplitude", "basic", "Range (max - min)", metric_amplitude);
    add(r, "fslope", "basic", "Maximum absolute first difference", metric_fslope);
    add(r, "abs_sum", "basic", "Sum of absolute values", metric_abs_sum);
    add(r, "amd", "basic", "Mean absolute first difference", metric_amd);
    add(r, "mse", "basic", "Mean power spectrum (sum of squares)", metric_mse);
    add(r, "fqr", "basic", "First quartile (Q1)", metric_fqr);
    add(r, "tqr", "basic", "Third quartile (Q3)", metric_tqr);
    add(r, "iqr", "basic", "Interquartile range (Q3 - Q1)", metric_iqr);
}

void register_polar_metrics(std::vector<MetricInfo>& r) {
    add(r, "area_ts", "polar", "Area of the polar-plot polygon", metric_area_ts);
    add(r, "angle", "polar", "Phase angle of the maximum", metric_angle);
    add(r, "gyration_radius", "polar", "Mean vertex distance to the centroid",
        metric_gyration_radius);
    add(r, "csi", "polar", "Cell shape index (perimeter^2 / 4*pi*area)", metric_csi);
    add(r, "area_q1", "polar", "Polygon area in quadrant 1 (upper-right)", metric_area_q1);
    add(r, "area_q2", "polar", "Polygon area in quadrant 2 (upper-left)", metric_area_q2);
    add(r, "area_q3", "polar", "Polygon area in quadrant 3 (lower-left)", metric_area_q3);
    add(r, "area_q4", "polar", "Polygon area in quadrant 4 (lower-right)", metric_area_q4);
    add(r, "polar_balance", "polar", "Std-dev of the four quadrant areas", metric_polar_balance);
}

const std::vector<MetricInfo>& metric_registry() {
    static const std::vector<MetricInfo> registry = [] {
        std::vector<MetricInfo> r;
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

const std::unordered_map<std::string, const MetricInfo*>& metric_index() {
    static const std::unordered_map<std::string, const MetricInfo*> index = [] {
        std::unordered_map<std::string, const MetricInfo*> m;
        m.max_load_factor(1.0f);
        for (const MetricInfo& info : metric_registry())
            m.emplace(info.name, &info);  // a repeated name keeps its first record
        return m;
    }();
    return index;
}

FeatureMatrix compute_metrics(const std::vector<std::string>& names, const SeriesMap& data) {
    const Eigen::Index n = data.rows();
    const Eigen::Index k_count = static_cast<Eigen::Index>(names.size());
    if (n > 0 && k_count > 0 && n > std::numeric_limits<std::int64_t>::max() / k_count)
        throw std::bad_alloc();

    // Allocated before any name is looked up: a request that cannot be held
    // fails before any kernel runs.
    FeatureMatrix result(n, k_count);

    for (Eigen::Index k = 0; k < k_count; ++k) {
        const std::string& name = names[static_cast<std::size_t>(k)];
        const auto& index = metric_index();
        const auto found = index.find(name);
        if (found == index.end())
            throw UnknownMetric(name);
        const Eigen::VectorXd column = found->second->fn(data);
        for (Eigen::Index i = 0; i < n; ++i)
            result(i, k) = column[i];
    }
    return result;
}

}  // namespace velkaron
