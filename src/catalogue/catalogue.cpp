#include "catalogue/catalogue.h"

#include "metrics/basic/basic.h"
#include "metrics/polar/polar.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <unordered_map>

namespace velkaron {

namespace {

using Eigen::Index;

InterruptCheck interrupt_check = nullptr;

void check_interrupt() {
    if (interrupt_check) interrupt_check();
}

// Rows per chunk for about `samples` samples of T each: a multiple of 8, so
// chunks start at even rows (the row pairs of std, skew and kurt stay whole,
// and with them every bit) and hold whole blocks of interleaved rows.
Index chunk_rows(Index t, Index samples) {
    return std::max<Index>(8, (samples / std::max<Index>(t, 1)) & ~Index(7));
}

// compute: every requested metric on one chunk while it is in cache (about
// 256 KiB of samples, which stay in the second-level cache of most CPUs
// beside the metrics' own buffers; 1 MiB was no faster). A batch read into a
// buffer takes chunks of this size for a single metric too.
constexpr Index COMPUTE_CHUNK_SAMPLES = Index(1) << 15;
// C_ts_<name> on an array viewed in place: one metric, one pass; chunks only
// to hear an interrupt (about 16 MiB of samples: tens of milliseconds for the
// slowest kernel).
constexpr Index FUNCTION_CHUNK_SAMPLES = Index(1) << 21;

template <MetricFn Kernel>
Eigen::VectorXd by_chunks(const Batch& x) {
    const Index n = x.rows();
    const Index step = chunk_rows(x.cols(), x.in_place() ? FUNCTION_CHUNK_SAMPLES : COMPUTE_CHUNK_SAMPLES);
    RowMatrix buffer;
    if (n <= step) return Kernel(x.chunk(0, n, buffer));
    Eigen::VectorXd r(n);
    for (Index i0 = 0; i0 < n; i0 += step) {
        const Index rows = std::min(step, n - i0);
        r.segment(i0, rows) = Kernel(x.chunk(i0, rows, buffer));
        if (i0 + rows < n) check_interrupt();
    }
    return r;
}

template <MetricFn Kernel>
void add(std::vector<MetricInfo>& registry, const char* name, const char* group, const char* description,
         const Family* family = nullptr, int member = 0) {
    registry.push_back(MetricInfo{name, group, description, Kernel, by_chunks<Kernel>, family, member});
}

constexpr Family REDUCTIONS{basic_reduction_family, 7};
constexpr Family DIFFERENCES{basic_difference_family, 2};
constexpr Family MOMENTS{basic_moment_family, 3};
constexpr Family QUANTILES{basic_quantile_family, 4};
constexpr Family SHAPE{polar_shape_family, 3};
constexpr Family QUADRANTS{polar_quadrant_family, 5};

// The order of these two tables is public: it is the order of list_metrics()
// and of the module's C_ts_<name> functions.
void register_basic_metrics(std::vector<MetricInfo>& r) {
    add<metric_max>(r, "max", "basic", "Maximum value", &REDUCTIONS, 0);
    add<metric_min>(r, "min", "basic", "Minimum value", &REDUCTIONS, 1);
    add<metric_mean>(r, "mean", "basic", "Arithmetic mean", &REDUCTIONS, 2);
    add<metric_median>(r, "median", "basic", "Median (second quartile)", &QUANTILES, 0);
    add<metric_sum>(r, "sum", "basic", "Sum of values", &REDUCTIONS, 3);
    add<metric_std>(r, "std", "basic", "Sample standard deviation (ddof=1)", &MOMENTS, 0);
    add<metric_skew>(r, "skew", "basic", "Adjusted Fisher-Pearson skewness", &MOMENTS, 1);
    add<metric_kurt>(r, "kurt", "basic", "Kurtosis (Pearson, non-excess)", &MOMENTS, 2);
    add<metric_amplitude>(r, "amplitude", "basic", "Range (max - min)", &REDUCTIONS, 4);
    add<metric_fslope>(r, "fslope", "basic", "Maximum absolute first difference", &DIFFERENCES, 0);
    add<metric_abs_sum>(r, "abs_sum", "basic", "Sum of absolute values", &REDUCTIONS, 5);
    add<metric_amd>(r, "amd", "basic", "Mean absolute first difference", &DIFFERENCES, 1);
    add<metric_mse>(r, "mse", "basic", "Mean power spectrum (sum of squares)", &REDUCTIONS, 6);
    add<metric_fqr>(r, "fqr", "basic", "First quartile (Q1)", &QUANTILES, 1);
    add<metric_tqr>(r, "tqr", "basic", "Third quartile (Q3)", &QUANTILES, 2);
    add<metric_iqr>(r, "iqr", "basic", "Interquartile range (Q3 - Q1)", &QUANTILES, 3);
}

void register_polar_metrics(std::vector<MetricInfo>& r) {
    add<metric_area_ts>(r, "area_ts", "polar", "Area of the polar-plot polygon", &SHAPE, 0);
    add<metric_angle>(r, "angle", "polar", "Phase angle of the maximum");
    add<metric_gyration_radius>(r, "gyration_radius", "polar", "Mean vertex distance to the centroid", &SHAPE, 1);
    add<metric_csi>(r, "csi", "polar", "Cell shape index (perimeter^2 / 4*pi*area)", &SHAPE, 2);
    add<metric_area_q1>(r, "area_q1", "polar", "Polygon area in quadrant 1 (upper-right)", &QUADRANTS, 0);
    add<metric_area_q2>(r, "area_q2", "polar", "Polygon area in quadrant 2 (upper-left)", &QUADRANTS, 1);
    add<metric_area_q3>(r, "area_q3", "polar", "Polygon area in quadrant 3 (lower-left)", &QUADRANTS, 2);
    add<metric_area_q4>(r, "area_q4", "polar", "Polygon area in quadrant 4 (lower-right)", &QUADRANTS, 3);
    add<metric_polar_balance>(r, "polar_balance", "polar", "Std-dev of the four quadrant areas", &QUADRANTS, 4);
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

void set_interrupt_check(InterruptCheck check) { interrupt_check = check; }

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

FeatureMatrix compute_metrics(const std::vector<std::string>& names, const Batch& data) {
    // Every name is resolved before any kernel runs.
    const auto& index = metric_index();
    std::vector<const MetricInfo*> wanted;
    wanted.reserve(names.size());
    for (const std::string& name : names) {
        const auto found = index.find(name);
        if (found == index.end()) throw UnknownMetric(name);
        wanted.push_back(found->second);
    }

    const Index n = data.rows();
    const Index k_count = static_cast<Index>(wanted.size());
    if (n > 0 && k_count > 0 && n > std::numeric_limits<std::int64_t>::max() / k_count)
        throw std::bad_alloc();
    FeatureMatrix result(n, k_count);

    // Each distinct metric is computed once per chunk (column_of: its
    // place among them); a family with two or more of them requested runs
    // one pass for all of them.
    std::vector<const MetricInfo*> distinct;
    std::vector<std::size_t> column_of;
    for (const MetricInfo* m : wanted) {
        const auto at = std::find(distinct.begin(), distinct.end(), m);
        column_of.push_back(static_cast<std::size_t>(at - distinct.begin()));
        if (at == distinct.end()) distinct.push_back(m);
    }
    std::vector<const Family*> shared;
    std::vector<bool> by_family(distinct.size(), false);  // computed by a pass in `shared`
    for (std::size_t d = 0; d < distinct.size(); ++d) {
        const Family* family = distinct[d]->family;
        if (!family) continue;
        const auto members = std::count_if(distinct.begin(), distinct.end(),
                                           [family](const MetricInfo* m) { return m->family == family; });
        if (members < 2) continue;
        by_family[d] = true;
        if (std::find(shared.begin(), shared.end(), family) == shared.end()) shared.push_back(family);
    }

    // A chunk of rows at a time, every metric on it while it is in cache.
    const Index step = chunk_rows(data.cols(), COMPUTE_CHUNK_SAMPLES);
    std::vector<Eigen::VectorXd> values(distinct.size());
    RowMatrix buffer;
    for (Index i0 = 0; i0 < n; i0 += step) {
        const Index rows = std::min(step, n - i0);
        const SeriesMap chunk = data.chunk(i0, rows, buffer);
        for (const Family* family : shared) {
            std::vector<double*> out(static_cast<std::size_t>(family->size), nullptr);
            for (std::size_t d = 0; d < distinct.size(); ++d) {
                if (distinct[d]->family != family) continue;
                values[d].resize(rows);
                out[static_cast<std::size_t>(distinct[d]->member)] = values[d].data();
            }
            family->fn(chunk, out.data());
        }
        for (std::size_t d = 0; d < distinct.size(); ++d)
            if (!by_family[d]) values[d] = distinct[d]->fn(chunk);
        // Row by row, so the result (row-major) is written in order.
        std::vector<const double*> column(static_cast<std::size_t>(k_count));
        for (std::size_t k = 0; k < column.size(); ++k) column[k] = values[column_of[k]].data();
        for (Index i = 0; i < rows; ++i) {
            double* row = result.data() + (i0 + i) * k_count;
            for (std::size_t k = 0; k < column.size(); ++k) row[k] = column[k][i];
        }
        if (i0 + rows < n) check_interrupt();
    }
    return result;
}

}  // namespace velkaron
