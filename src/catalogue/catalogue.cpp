#include "catalogue/catalogue.h"

#include <unordered_map>

namespace velkaron {

namespace {

using K = KernelTable;

constexpr Family REDUCTIONS{&K::basic_reduction_family, MEMBERS<Reductions>};
constexpr Family DIFFERENCES{&K::basic_difference_family, MEMBERS<Differences>};
constexpr Family MOMENTS{&K::basic_moment_family, MEMBERS<Moments>};
constexpr Family QUANTILES{&K::basic_quantile_family, MEMBERS<Quantiles>};
constexpr Family SHAPE{&K::polar_shape_family, MEMBERS<Shape>};
constexpr Family QUADRANTS{&K::polar_quadrant_family, MEMBERS<Quadrants>};

// A member's type names its family.
constexpr const Family* family_of(Reductions) { return &REDUCTIONS; }
constexpr const Family* family_of(Differences) { return &DIFFERENCES; }
constexpr const Family* family_of(Moments) { return &MOMENTS; }
constexpr const Family* family_of(Quantiles) { return &QUANTILES; }
constexpr const Family* family_of(Shape) { return &SHAPE; }
constexpr const Family* family_of(Quadrants) { return &QUADRANTS; }

void add(std::vector<MetricInfo>& registry, const char* name, const char* group, const char* description,
         MetricFn K::*kernel) {
    registry.push_back(MetricInfo{name, group, description, kernel, nullptr, 0});
}

template <typename Member>
void add(std::vector<MetricInfo>& registry, const char* name, const char* group, const char* description,
         MetricFn K::*kernel, Member member) {
    registry.push_back(
        MetricInfo{name, group, description, kernel, family_of(member), static_cast<std::size_t>(member)});
}

// The order of these two tables is public: it is the order of list_metrics()
// and of the module's C_ts_<name> functions.
void register_basic_metrics(std::vector<MetricInfo>& r) {
    add(r, "max", "basic", "Maximum value", &K::metric_max, Reductions::max);
    add(r, "min", "basic", "Minimum value", &K::metric_min, Reductions::min);
    add(r, "mean", "basic", "Arithmetic mean", &K::metric_mean, Reductions::mean);
    add(r, "median", "basic", "Median (second quartile)", &K::metric_median, Quantiles::median);
    add(r, "sum", "basic", "Sum of values", &K::metric_sum, Reductions::sum);
    add(r, "std", "basic", "Sample standard deviation (ddof=1)", &K::metric_std, Moments::std);
    add(r, "skew", "basic", "Adjusted Fisher-Pearson skewness", &K::metric_skew, Moments::skew);
    add(r, "kurt", "basic", "Kurtosis (Pearson, non-excess)", &K::metric_kurt, Moments::kurt);
    add(r, "amplitude", "basic", "Range (max - min)", &K::metric_amplitude, Reductions::amplitude);
    add(r, "fslope", "basic", "Maximum absolute first difference", &K::metric_fslope, Differences::fslope);
    add(r, "abs_sum", "basic", "Sum of absolute values", &K::metric_abs_sum, Reductions::abs_sum);
    add(r, "amd", "basic", "Mean absolute first difference", &K::metric_amd, Differences::amd);
    add(r, "mse", "basic", "Mean power spectrum (sum of squares)", &K::metric_mse, Reductions::mse);
    add(r, "fqr", "basic", "First quartile (Q1)", &K::metric_fqr, Quantiles::fqr);
    add(r, "tqr", "basic", "Third quartile (Q3)", &K::metric_tqr, Quantiles::tqr);
    add(r, "iqr", "basic", "Interquartile range (Q3 - Q1)", &K::metric_iqr, Quantiles::iqr);
}

void register_polar_metrics(std::vector<MetricInfo>& r) {
    add(r, "area_ts", "polar", "Area of the polar-plot polygon", &K::metric_area_ts, Shape::area_ts);
    add(r, "angle", "polar", "Phase angle of the maximum", &K::metric_angle);
    add(r, "gyration_radius", "polar", "Mean vertex distance to the centroid", &K::metric_gyration_radius,
        Shape::gyration_radius);
    add(r, "csi", "polar", "Cell shape index (perimeter^2 / 4*pi*area)", &K::metric_csi, Shape::csi);
    add(r, "area_q1", "polar", "Polygon area in quadrant 1 (upper-right)", &K::metric_area_q1, Quadrants::area_q1);
    add(r, "area_q2", "polar", "Polygon area in quadrant 2 (upper-left)", &K::metric_area_q2, Quadrants::area_q2);
    add(r, "area_q3", "polar", "Polygon area in quadrant 3 (lower-left)", &K::metric_area_q3, Quadrants::area_q3);
    add(r, "area_q4", "polar", "Polygon area in quadrant 4 (lower-right)", &K::metric_area_q4, Quadrants::area_q4);
    add(r, "polar_balance", "polar", "Std-dev of the four quadrant areas", &K::metric_polar_balance,
        Quadrants::polar_balance);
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

}  // namespace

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

const MetricInfo& find_metric(const std::string& name) {
    const auto& index = metric_index();
    const auto found = index.find(name);
    if (found == index.end()) throw UnknownMetric(name);
    return *found->second;
}

}  // namespace velkaron
