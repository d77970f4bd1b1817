// compute and the C_ts_<name> functions: the kernels over a batch, a chunk of
// rows at a time.
#include "engine/engine.h"

#include "metrics/basic/basic.h"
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

// A batch read into a buffer whose rows are longer than a piece
// (metrics/pieces.h) is read ROW_PIECE_ROWS rows at a time (chunks still
// start at even rows): the families whose passes take rows a piece at a time
// (reductions, differences, moments) never see a row whole, and the others,
// whose kernels keep a buffer of a row's length anyway (order statistics,
// vertices), see one converted row at a time.
bool long_rows(const Batch& x) { return !x.in_place() && x.cols() > ROW_PIECE_COLUMNS; }

// The pass of `family` over rows read a piece at a time, or null. At the
// baseline level whatever the level in use: the same bits, and reading the
// input bounds the time.
using PiecesFn = void (*)(const RowPieces&, double* const*);

PiecesFn pieces_pass(const Family* family) {
    if (!family) return nullptr;
    if (family->pass == &KernelTable::basic_reduction_family) return baseline::basic_reduction_pieces;
    if (family->pass == &KernelTable::basic_difference_family) return baseline::basic_difference_pieces;
    if (family->pass == &KernelTable::basic_moment_family) return baseline::basic_moment_pieces;
    return nullptr;
}

// Rows i0 .. i0 + rows - 1 of the result: column k from values[column_of[k]],
// row by row, so the result (row-major) is written in order.
void write_rows(FeatureMatrix& result, Index i0, Index rows, const std::vector<Eigen::VectorXd>& values,
                const std::vector<std::size_t>& column_of) {
    const Index k_count = result.cols();
    std::vector<const double*> column(column_of.size());
    for (std::size_t k = 0; k < column.size(); ++k) column[k] = values[column_of[k]].data();
    for (Index i = 0; i < rows; ++i) {
        double* row = result.data() + (i0 + i) * k_count;
        for (std::size_t k = 0; k < column.size(); ++k) row[k] = column[k][i];
    }
}

// values[d]: metric distinct[d] over rows i0 .. i0 + rows - 1 of a batch of
// long rows (long_rows), each family of `distinct` in one pass.
void long_rows_chunk(const Batch& x, Index i0, Index rows, const std::vector<const MetricInfo*>& distinct,
                     std::vector<Eigen::VectorXd>& values) {
    const KernelTable& table = kernels();
    for (Eigen::VectorXd& v : values) v.resize(rows);
    const auto members_of = [&distinct](const Family* family) {
        return std::count_if(distinct.begin(), distinct.end(),
                             [family](const MetricInfo* m) { return m->family == family; });
    };
    // Each family once, its wanted members' values from row r on.
    std::vector<const Family*> done;
    const auto family_outputs = [&](std::size_t d, Index r) {
        const Family* family = distinct[d]->family;
        std::vector<double*> out(family->size, nullptr);
        for (std::size_t e = d; e < distinct.size(); ++e)
            if (distinct[e]->family == family) out[distinct[e]->member] = values[e].data() + r;
        done.push_back(family);
        return out;
    };
    const bool whole_rows = std::any_of(distinct.begin(), distinct.end(),
                                        [](const MetricInfo* m) { return !pieces_pass(m->family); });
    // The rows whole first: a row that cannot be held fails the call before
    // the passes in pieces run.
    if (whole_rows) {
        RowMatrix buffer;
        for (Index r = 0; r < rows; ++r) {
            const SeriesMap row = x.chunk(i0 + r, 1, buffer);
            done.clear();
            for (std::size_t d = 0; d < distinct.size(); ++d) {
                const Family* family = distinct[d]->family;
                if (pieces_pass(family) || std::find(done.begin(), done.end(), family) != done.end()) continue;
                if (family && members_of(family) >= 2)
                    (table.*(family->pass))(row, family_outputs(d, r).data());
                else
                    values[d][r] = (table.*(distinct[d]->kernel))(row)[0];
            }
            if (r + 1 < rows) check_interrupt();
        }
    }
    done.clear();
    const RowPieces pieces = x.pieces(i0, rows);
    for (std::size_t d = 0; d < distinct.size(); ++d) {
        const PiecesFn pass = pieces_pass(distinct[d]->family);
        if (pass && std::find(done.begin(), done.end(), distinct[d]->family) == done.end())
            pass(pieces, family_outputs(d, 0).data());
    }
}

}  // namespace

Eigen::VectorXd compute_metric(const MetricInfo& metric, const Batch& x) {
    const MetricFn kernel = kernels().*metric.kernel;
    const Index n = x.rows();
    const Index step = chunk_rows(x.cols(), x.in_place() ? FUNCTION_CHUNK_SAMPLES : COMPUTE_CHUNK_SAMPLES);
    RowMatrix buffer;
    if (long_rows(x)) {
        const AngleTableHold angles(n > 1);
        Eigen::VectorXd r(n);
        std::vector<Eigen::VectorXd> values(1);
        for (Index i0 = 0; i0 < n; i0 += ROW_PIECE_ROWS) {
            const Index rows = std::min(ROW_PIECE_ROWS, n - i0);
            long_rows_chunk(x, i0, rows, {&metric}, values);
            r.segment(i0, rows) = values[0];
            if (i0 + rows < n) check_interrupt();
        }
        return r;
    }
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
    const bool long_chunks = long_rows(data);
    const Index step = long_chunks ? ROW_PIECE_ROWS : chunk_rows(data.cols(), COMPUTE_CHUNK_SAMPLES);
    const AngleTableHold angles(long_chunks ? n > 1 : n > step);
    std::vector<Eigen::VectorXd> values(distinct.size());
    RowMatrix buffer;
    for (Index i0 = 0; i0 < n; i0 += step) {
        const Index rows = std::min(step, n - i0);
        if (long_chunks) {
            long_rows_chunk(data, i0, rows, distinct, values);
            write_rows(result, i0, rows, values, column_of);
            if (i0 + rows < n) check_interrupt();
            continue;
        }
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
        write_rows(result, i0, rows, values, column_of);
        if (i0 + rows < n) check_interrupt();
    }
    return result;
}

}  // namespace velkaron
