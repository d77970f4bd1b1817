// compute and the C_ts_<name> functions: the kernels over a batch, a chunk of
// rows at a time.
#include "engine/engine.h"
#include "engine/plan.h"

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
// ends, by an exception too. A call of one chunk holds a large table only
// while the kernels that read it run, one after the other, so that one long
// row costs no more memory than one of its kernels needs.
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

// Whether a family's pass (alone: null), or the kernel of `alone`, reads the
// vertex-angle table: the polygon's vertices (area_ts alone needs only one
// sine) and its quadrants.
bool reads_angles(const Family* family, const MetricInfo* alone) {
    if (!family) return false;
    if (family->pass == &KernelTable::polar_quadrant_family) return true;
    return family->pass == &KernelTable::polar_shape_family && !(alone && alone->kernel == &KernelTable::metric_area_ts);
}

// --- short blocks of rows ---------------------------------------------------
//
// The lane kernels take ROW_BLOCK rows at a time in vector lanes and each row
// left over alone, at a few times the cost of a row in a block. So the rows
// of a chunk after its last whole block (a short block) run as one whole
// block when they are enough to pay for it: the last ROW_BLOCK rows of the
// chunk when it has that many (the rows before them are computed twice, to
// the same bits), else the rows and copies of the last one, whose values are
// dropped. Every lane is its own row in its own order, so a row's bits do not
// depend on the block, the lane or the rows beside it; the block starts at an
// even row, so the row pairs of std, skew and kurt are those of the whole
// call, and their unpaired last row (odd N) is computed alone, in sequential
// order, as the call computes it.

// How a kernel or a family's pass takes the rows.
struct LaneUse {
    Index block_from;  // the rows of a short block from which they run as a whole block (0: never)
    bool paired;       // keeps row pairs: an unpaired last row stays alone
};

// From how many rows a short block pays as a whole block, as measured at
// T = 750 with all 25 metrics on 1 to 15 rows: from 4 rows (the cheap
// families alone gain from 3 rows at four lanes, and lose more than that
// with 3 at two lanes), and at two lanes only a nearly full block for the
// polygon shape, whose fused multiply-adds go lane by lane there. Quantile
// selection and quadrant clipping take one row at a time in any case.
LaneUse lane_use(const Family* family, int lanes) {
    const auto pass = family ? family->pass : nullptr;
    if (lanes < 2 || pass == &KernelTable::basic_quantile_family || pass == &KernelTable::polar_quadrant_family)
        return {0, false};
    if (pass == &KernelTable::polar_shape_family) return {lanes >= 4 ? 4 : 7, false};
    return {4, pass == &KernelTable::basic_moment_family};
}

// A short block of fewer than ROW_BLOCK rows is copied (ROW_BLOCK x T) only
// while that is small beside the work; longer rows stay one at a time.
constexpr Index SHORT_BLOCK_COLUMNS = Index(1) << 13;

// The rows of a chunk and copies of its last row, ROW_BLOCK in all: made once
// per chunk, when a kernel first needs it.
class PaddedBlock {
public:
    explicit PaddedBlock(const SeriesMap& chunk) : chunk_(chunk) {}
    SeriesMap rows() {
        if (padded_.rows() == 0) {
            const Index n = chunk_.rows();
            padded_.resize(ROW_BLOCK, chunk_.cols());  // std::bad_alloc -> MemoryError
            padded_.topRows(n) = chunk_;
            padded_.bottomRows(ROW_BLOCK - n).rowwise() = chunk_.row(n - 1);
        }
        return SeriesMap(padded_);
    }

private:
    const SeriesMap& chunk_;
    RowMatrix padded_;
};

// Calls run(view, at) over the rows of `chunk` as `use` takes them: view
// holds rows at, at + 1, ... of the chunk (a padded block: ROW_BLOCK rows from
// at = 0, of which the first chunk.rows() are real), and run stores the
// values of all of view's rows from row `at` on. A later call may store a
// row again, with the same bits.
template <typename Run>
void by_lane_blocks(const SeriesMap& chunk, LaneUse use, PaddedBlock& padded, Run&& run) {
    const Index rows = chunk.rows();
    const Index odd = use.paired ? rows % 2 : 0;
    const Index paired = rows - odd;  // the unpaired last row apart
    const Index whole = paired / ROW_BLOCK * ROW_BLOCK;
    const Index left = paired - whole;
    const bool block = use.block_from > 0 && left >= use.block_from &&
                       (paired >= ROW_BLOCK || chunk.cols() <= SHORT_BLOCK_COLUMNS);
    if (!block) {
        run(chunk, Index(0));
        return;
    }
    if (whole > 0) run(SeriesMap(chunk.topRows(whole)), Index(0));
    if (paired >= ROW_BLOCK)
        run(SeriesMap(chunk.middleRows(paired - ROW_BLOCK, ROW_BLOCK)), paired - ROW_BLOCK);
    else
        run(padded.rows(), Index(0));
    if (odd) run(SeriesMap(chunk.middleRows(rows - 1, 1)), rows - 1);
}

// Rows i0 .. i0 + rows - 1 of the batch into the result: column k from
// values[column_of[k]], row by row, so the result (row-major) is written in
// order.
void write_rows(FeatureMatrix& result, RowTargets targets, Index i0, Index rows,
                const std::vector<Eigen::VectorXd>& values, const std::vector<std::size_t>& column_of) {
    const Index k_count = result.cols();
    std::vector<const double*> column(column_of.size());
    for (std::size_t k = 0; k < column.size(); ++k) column[k] = values[column_of[k]].data();
    rows = std::min(rows, targets.real - i0);
    for (Index i = 0; i < rows; ++i) {
        const Index target = targets.to ? targets.to[i0 + i] : targets.first + i0 + i;
        double* row = result.data() + target * k_count;
        for (std::size_t k = 0; k < column.size(); ++k) row[k] = column[k][i];
    }
}

// values[d]: metric distinct[d] over rows i0 .. i0 + rows - 1 of a batch of
// long rows (long_rows), each family of `distinct` in one pass. Unless the
// call holds the vertex-angle tables (`held`), those of a row's kernels that
// read one run one after the other and share it.
void long_rows_chunk(const Batch& x, Index i0, Index rows, const std::vector<const MetricInfo*>& distinct,
                     std::vector<Eigen::VectorXd>& values, bool held) {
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
        // Whether distinct[d] reads the angles, as its family's pass or alone.
        const auto reads = [&](std::size_t d) {
            const Family* family = distinct[d]->family;
            return reads_angles(family, family && members_of(family) >= 2 ? nullptr : distinct[d]);
        };
        std::size_t readers = 0;
        for (std::size_t d = 0; d < distinct.size(); ++d) readers += reads(d) ? 1 : 0;
        RowMatrix buffer;
        for (Index r = 0; r < rows; ++r) {
            const SeriesMap row = x.chunk(i0 + r, 1, buffer);
            done.clear();
            const auto run = [&](bool reading) {
                for (std::size_t d = 0; d < distinct.size(); ++d) {
                    const Family* family = distinct[d]->family;
                    if (reads(d) != reading || pieces_pass(family) ||
                        std::find(done.begin(), done.end(), family) != done.end())
                        continue;
                    if (family && members_of(family) >= 2)
                        (table.*(family->pass))(row, family_outputs(d, r).data());
                    else
                        values[d][r] = (table.*(distinct[d]->kernel))(row)[0];
                }
            };
            run(false);
            const AngleTableHold angles(!held && readers >= 2);
            run(true);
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
            long_rows_chunk(x, i0, rows, {&metric}, values, n > 1);
            r.segment(i0, rows) = values[0];
            if (i0 + rows < n) check_interrupt();
        }
        return r;
    }
    const LaneUse use = lane_use(metric.family, kernels().lanes);
    const AngleTableHold angles(n > step);
    Eigen::VectorXd r(n);
    for (Index i0 = 0; i0 < n; i0 += step) {
        const Index rows = std::min(step, n - i0);
        const SeriesMap chunk = x.chunk(i0, rows, buffer);
        PaddedBlock padded(chunk);
        by_lane_blocks(chunk, use, padded, [&](const SeriesMap& view, Index at) {
            const Eigen::VectorXd v = kernel(view);
            const Index kept = std::min(v.size(), rows - at);
            std::copy(v.data(), v.data() + kept, r.data() + i0 + at);
        });
        if (i0 + rows < n) check_interrupt();
    }
    return r;
}

MetricPlan plan_metrics(const std::vector<std::string>& names) {
    MetricPlan plan;
    // Every name is resolved before any kernel runs.
    std::vector<const MetricInfo*> wanted;
    wanted.reserve(names.size());
    for (const std::string& name : names) wanted.push_back(&find_metric(name));

    // Each distinct metric is computed once per chunk (column_of: its
    // place among them); a family with two or more of them requested runs
    // one pass for all of them.
    std::vector<const MetricInfo*>& distinct = plan.distinct;
    for (const MetricInfo* m : wanted) {
        const auto at = std::find(distinct.begin(), distinct.end(), m);
        plan.column_of.push_back(static_cast<std::size_t>(at - distinct.begin()));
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
    // The work on a chunk: the pass of each family in `shared`, then the
    // kernel of each other metric, those that read the vertex-angle table
    // last, one after the other, so that they can share it.
    std::vector<MetricPlan::Job>& jobs = plan.jobs;
    for (const Family* family : shared) jobs.push_back({family, 0, reads_angles(family, nullptr)});
    for (std::size_t d = 0; d < distinct.size(); ++d)
        if (!by_family[d]) jobs.push_back({nullptr, d, reads_angles(distinct[d]->family, distinct[d])});
    std::stable_partition(jobs.begin(), jobs.end(), [](const MetricPlan::Job& job) { return !job.reads; });
    plan.readers = std::count_if(jobs.begin(), jobs.end(), [](const MetricPlan::Job& job) { return job.reads; });
    return plan;
}

// The result of n rows and the plan's K columns; std::bad_alloc when its
// size overflows.
FeatureMatrix feature_matrix(Index n, const MetricPlan& plan) {
    const Index k_count = static_cast<Index>(plan.column_of.size());
    if (n > 0 && k_count > 0 && n > std::numeric_limits<std::int64_t>::max() / k_count) throw std::bad_alloc();
    return FeatureMatrix(n, k_count);
}

void compute_rows(const MetricPlan& plan, const Batch& data, FeatureMatrix& result, RowTargets targets) {
    const std::vector<const MetricInfo*>& distinct = plan.distinct;
    const std::vector<MetricPlan::Job>& jobs = plan.jobs;
    const Index n = data.rows();
    // A chunk of rows at a time, every metric on it while it is in cache.
    const KernelTable& table = kernels();
    const bool long_chunks = long_rows(data);
    const Index step = long_chunks ? ROW_PIECE_ROWS : chunk_rows(data.cols(), COMPUTE_CHUNK_SAMPLES);
    const bool held = long_chunks ? n > 1 : n > step;
    const AngleTableHold angles(held);
    std::vector<Eigen::VectorXd> values(distinct.size());
    std::vector<double*> out;
    RowMatrix buffer;
    for (Index i0 = 0; i0 < n; i0 += step) {
        const Index rows = std::min(step, n - i0);
        if (long_chunks) {
            long_rows_chunk(data, i0, rows, distinct, values, held);
            write_rows(result, targets, i0, rows, values, plan.column_of);
            if (i0 + rows < n) check_interrupt();
            continue;
        }
        const SeriesMap chunk = data.chunk(i0, rows, buffer);
        PaddedBlock padded(chunk);
        // Room for a padded block's values.
        for (Eigen::VectorXd& v : values) v.resize(std::max(rows, ROW_BLOCK));
        const auto run = [&](const MetricPlan::Job& job) {
            if (const Family* family = job.family) {
                by_lane_blocks(chunk, lane_use(family, table.lanes), padded, [&](const SeriesMap& view, Index at) {
                    out.assign(family->size, nullptr);
                    for (std::size_t d = 0; d < distinct.size(); ++d)
                        if (distinct[d]->family == family) out[distinct[d]->member] = values[d].data() + at;
                    (table.*(family->pass))(view, out.data());
                });
                return;
            }
            const MetricFn kernel = table.*(distinct[job.d]->kernel);
            by_lane_blocks(chunk, lane_use(distinct[job.d]->family, table.lanes), padded,
                           [&](const SeriesMap& view, Index at) {
                               const Eigen::VectorXd v = kernel(view);
                               std::copy(v.data(), v.data() + v.size(), values[job.d].data() + at);
                           });
        };
        auto job = jobs.begin();
        for (; job != jobs.end() && !job->reads; ++job) run(*job);
        {
            // A table too long to be kept between calls is built once for
            // the readers of the chunk and let go after them: the memory of
            // one reader's table, no other work beside it.
            const AngleTableHold angles_for_readers(!held && plan.readers >= 2);
            for (; job != jobs.end(); ++job) run(*job);
        }
        write_rows(result, targets, i0, rows, values, plan.column_of);
        if (i0 + rows < n) check_interrupt();
    }
}

FeatureMatrix compute_metrics(const std::vector<std::string>& names, const Batch& data) {
    const MetricPlan plan = plan_metrics(names);
    FeatureMatrix result = feature_matrix(data.rows(), plan);
    compute_rows(plan, data, result, RowTargets());
    return result;
}

}  // namespace velkaron
