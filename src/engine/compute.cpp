// compute and the C_ts_<name> functions: the kernels over a batch, a chunk of
// rows at a time.
#include "engine/engine.h"

#include "metrics/interrupt.h"
#include "metrics/polar/vertex_angles.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>

namespace velkaron {

namespace {

using Eigen::Index;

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

// A call of more than one chunk keeps the vertex-angle table of its T for
// all of them (the polar kernels ask for it once per chunk, and building it
// costs a sine and a cosine per sample); a large one is let go when the call
// ends, by an exception too. A call of one chunk keeps only a small table,
// so that one long row costs no more memory than its kernels need.
class AngleTableHold {
public:
    explicit AngleTableHold(bool hold) : hold_(hold) {
        if (hold_) hold_vertex_angles(true);
    }
    ~AngleTableHold() {
        if (hold_) hold_vertex_angles(false);
    }
    AngleTableHold(const AngleTableHold&) = delete;
    AngleTableHold& operator=(const AngleTableHold&) = delete;

private:
    bool hold_;
};

}  // namespace

Eigen::VectorXd compute_metric(const MetricInfo& metric, const Batch& x) {
    const MetricFn kernel = kernels().*metric.kernel;
    const Index n = x.rows();
    const Index step = chunk_rows(x.cols(), x.in_place() ? FUNCTION_CHUNK_SAMPLES : COMPUTE_CHUNK_SAMPLES);
    RowMatrix buffer;
    if (n <= step) return kernel(x.chunk(0, n, buffer));
    const AngleTableHold angles(true);
    Eigen::VectorXd r(n);
    for (Index i0 = 0; i0 < n; i0 += step) {
        const Index rows = std::min(step, n - i0);
        r.segment(i0, rows) = kernel(x.chunk(i0, rows, buffer));
        if (i0 + rows < n) check_interrupt();
    }
    return r;
}

FeatureMatrix compute_metrics(const std::vector<std::string>& names, const Batch& data) {
    // Every name is resolved before any kernel runs.
    std::vector<const MetricInfo*> wanted;
    wanted.reserve(names.size());
    for (const std::string& name : names) wanted.push_back(&find_metric(name));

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
    const KernelTable& table = kernels();
    const Index step = chunk_rows(data.cols(), COMPUTE_CHUNK_SAMPLES);
    const AngleTableHold angles(n > step);
    std::vector<Eigen::VectorXd> values(distinct.size());
    RowMatrix buffer;
    for (Index i0 = 0; i0 < n; i0 += step) {
        const Index rows = std::min(step, n - i0);
        const SeriesMap chunk = data.chunk(i0, rows, buffer);
        for (const Family* family : shared) {
            std::vector<double*> out(family->size, nullptr);
            for (std::size_t d = 0; d < distinct.size(); ++d) {
                if (distinct[d]->family != family) continue;
                values[d].resize(rows);
                out[distinct[d]->member] = values[d].data();
            }
            (table.*(family->pass))(chunk, out.data());
        }
        for (std::size_t d = 0; d < distinct.size(); ++d)
            if (!by_family[d]) values[d] = (table.*(distinct[d]->kernel))(chunk);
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
