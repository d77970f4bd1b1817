// compute and the C_ts_<name> functions: the kernels over a batch, a chunk of
// rows at a time.
#include "engine/engine.h"
#include "engine/plan.h"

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
// ends, by an exception too. A call of one chunk keeps a large table only
// while the kernels that read it run, one after the other, so that one long
// row costs no more memory than one of its kernels needs
// (metrics/polar/vertex_angles.h: AngleTables).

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
PiecesFn pieces_pass(const Family* family) {
    return family ? family->pieces(*levels().front().table) : nullptr;
}

// Whether a family's pass (alone: null), or the kernel of `alone`, reads the
// vertex-angle table (metrics.def: `angles`).
bool reads_angles(const Family* family, const MetricInfo* alone) {
    return alone ? alone->angles : family && family->angles;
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

// From how many rows a short block pays as a whole block: each family's
// line of metrics.def, measured at T = 750 with all 25 metrics on 1 to 15
// rows. A kernel of no family takes blocks as the cheap families do, from 4
// rows; at one lane every row goes alone.
constexpr Index NO_FAMILY_BLOCK_FROM = 4;

LaneUse lane_use(const Family* family, int lanes) {
    // At one lane every row goes alone, but a family that sums rows in pairs
    // still needs the copy that fills an odd group's pair (the series entry).
    if (lanes < 2) return {0, family != nullptr && family->paired};
    if (!family) return {NO_FAMILY_BLOCK_FROM, false};
    return {lanes >= 4 ? family->blocks_from_4 : family->blocks_from_2, family->paired};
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

// The rows of a chunk of values[d] (distinct[d] over the chunk), their NaNs
// made the quiet NaN but for the metrics that pass a sample on.
void quiet_nans(std::vector<Eigen::VectorXd>& values, Index rows, const std::vector<const MetricInfo*>& distinct) {
    for (std::size_t d = 0; d < distinct.size(); ++d)
        if (!distinct[d]->passes_samples_on) copy_quiet_nans(values[d].data(), rows, values[d].data());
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
        for (std::size_t k = 0; k < column.size(); ++k) row[targets.columns ? targets.columns[k] : k] = column[k][i];
    }
}

// The family whose pass a job runs, or that of the metric it computes alone.
const Family* family_of(const MetricPlan& plan, const MetricPlan::Job& job) {
    return job.family ? job.family : plan.distinct[job.d]->family;
}

// values[d]: metric plan.distinct[d] over rows i0 .. i0 + rows - 1 of a batch
// of long rows (long_rows), the plan's jobs on each row, those with a pass
// over pieces on all the rows together. Unless the call holds the
// vertex-angle tables (`held`), the jobs of a row that read one run one
// after the other and share it.
void long_rows_chunk(const Batch& x, Index i0, Index rows, Index real, const MetricPlan& plan,
                     std::vector<Eigen::VectorXd>& values, AngleTables& tables, bool held) {
    const KernelTable& table = kernels();
    const std::vector<const MetricInfo*>& distinct = plan.distinct;
    for (Eigen::VectorXd& v : values) v.resize(rows);
    // A job's outputs from row r on: every wanted member of its family (a
    // family's pass), or its one metric's member.
    const auto outputs = [&](const MetricPlan::Job& job, Index r) {
        std::vector<double*> out(family_of(plan, job)->size, nullptr);
        for (std::size_t d = 0; d < distinct.size(); ++d)
            if (job.family ? distinct[d]->family == job.family : d == job.d)
                out[distinct[d]->member] = values[d].data() + r;
        return out;
    };
    const auto whole = [&](const MetricPlan::Job& job) { return !pieces_pass(family_of(plan, job)); };
    const std::ptrdiff_t readers = std::count_if(plan.jobs.begin(), plan.jobs.end(),
                                                 [&](const MetricPlan::Job& job) { return job.reads && whole(job); });
    // The rows whole first, one at a time (copies that fill a pair, from
    // row `real` on, need none): a row that cannot be held fails the call
    // before the passes in pieces run.
    if (std::any_of(plan.jobs.begin(), plan.jobs.end(), whole)) {
        RowMatrix buffer;
        for (Index r = 0; r < real; ++r) {
            const SeriesMap row = x.chunk(i0 + r, 1, buffer);
            const auto run = [&](bool reading) {
                for (const MetricPlan::Job& job : plan.jobs) {
                    if (job.reads != reading || !whole(job)) continue;
                    if (job.family)
                        job.family->pass(table)(row, outputs(job, r).data());
                    else
                        values[job.d][r] = distinct[job.d]->kernel(table)(row)[0];
                }
            };
            run(false);
            const KeepLargeAngles angles(tables, !held && readers >= 2);
            run(true);
            if (r + 1 < real) check_interrupt();
        }
    }
    const RowPieces pieces = x.pieces(i0, rows);
    for (const MetricPlan::Job& job : plan.jobs)
        if (const PiecesFn pass = pieces_pass(family_of(plan, job))) pass(pieces, outputs(job, 0).data());
}

// The plan of metrics already resolved.
MetricPlan plan_of(const std::vector<const MetricInfo*>& wanted) {
    MetricPlan plan;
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

}  // namespace

// from[0 .. count - 1] copied to `to` (which may be `from`), each NaN made
// the quiet NaN: one select a value, which the compiler vectorizes, so the
// values without NaN cost no more than the copy.
void copy_quiet_nans(const double* from, Index count, double* to) {
    for (Index j = 0; j < count; ++j) to[j] = from[j] != from[j] ? std::numeric_limits<double>::quiet_NaN() : from[j];
}

Eigen::VectorXd compute_metric(const MetricInfo& metric, const Batch& x) {
    const MetricFn kernel = metric.kernel(kernels());
    const Index n = x.rows();
    const Index step = chunk_rows(x.cols(), x.in_place() ? FUNCTION_CHUNK_SAMPLES : COMPUTE_CHUNK_SAMPLES);
    const bool as_given = metric.passes_samples_on;
    RowMatrix buffer;
    AngleTables tables;
    const AngleScope scope(tables);
    if (long_rows(x)) {
        const KeepLargeAngles angles(tables, n > 1);
        Eigen::VectorXd r(n);
        std::vector<Eigen::VectorXd> values(1);
        const MetricPlan plan = plan_of({&metric});
        for (Index i0 = 0; i0 < n; i0 += ROW_PIECE_ROWS) {
            const Index rows = std::min(ROW_PIECE_ROWS, n - i0);
            long_rows_chunk(x, i0, rows, rows, plan, values, tables, n > 1);
            if (as_given)
                r.segment(i0, rows) = values[0];
            else
                copy_quiet_nans(values[0].data(), rows, r.data() + i0);
            if (i0 + rows < n) check_interrupt();
        }
        return r;
    }
    const LaneUse use = lane_use(metric.family, level_in_use().lanes);
    const KeepLargeAngles angles(tables, n > step);
    Eigen::VectorXd r(n);
    for (Index i0 = 0; i0 < n; i0 += step) {
        const Index rows = std::min(step, n - i0);
        const SeriesMap chunk = x.chunk(i0, rows, buffer);
        PaddedBlock padded(chunk);
        by_lane_blocks(chunk, use, padded, [&](const SeriesMap& view, Index at) {
            const Eigen::VectorXd v = kernel(view);
            const Index kept = std::min(v.size(), rows - at);
            if (as_given)
                std::copy(v.data(), v.data() + kept, r.data() + i0 + at);
            else
                copy_quiet_nans(v.data(), kept, r.data() + i0 + at);
        });
        if (i0 + rows < n) check_interrupt();
    }
    return r;
}

MetricPlan plan_metrics(const std::vector<std::string>& names) {
    // Every name is resolved before any kernel runs.
    std::vector<const MetricInfo*> wanted;
    wanted.reserve(names.size());
    for (const std::string& name : names) wanted.push_back(&find_metric(name));
    return plan_of(wanted);
}

// The result of n rows and the plan's K columns; std::bad_alloc when its
// size overflows.
FeatureMatrix feature_matrix(Index n, const MetricPlan& plan) {
    const Index k_count = static_cast<Index>(plan.column_of.size());
    if (n > 0 && k_count > 0 && n > std::numeric_limits<std::int64_t>::max() / k_count) throw std::bad_alloc();
    return FeatureMatrix(n, k_count);
}

void compute_rows(const MetricPlan& plan, const Batch& data, FeatureMatrix& result, RowTargets targets,
                  AngleTables& tables, RowScratch& scratch) {
    const std::vector<const MetricInfo*>& distinct = plan.distinct;
    const std::vector<MetricPlan::Job>& jobs = plan.jobs;
    const Index n = data.rows();
    // A chunk of rows at a time, every metric on it while it is in cache.
    const KernelTable& table = kernels();
    const int lanes = level_in_use().lanes;
    const bool long_chunks = long_rows(data);
    const Index step = long_chunks ? ROW_PIECE_ROWS : chunk_rows(data.cols(), COMPUTE_CHUNK_SAMPLES);
    const bool held = long_chunks ? n > 1 : n > step;
    const KeepLargeAngles angles(tables, held);
    std::vector<Eigen::VectorXd>& values = scratch.values;
    values.resize(distinct.size());
    std::vector<double*> out;
    RowMatrix& buffer = scratch.buffer;
    for (Index i0 = 0; i0 < n; i0 += step) {
        const Index rows = std::min(step, n - i0);
        if (long_chunks) {
            long_rows_chunk(data, i0, rows, std::min(rows, targets.real - i0), plan, values, tables, held);
            quiet_nans(values, rows, distinct);
            write_rows(result, targets, i0, rows, values, plan.column_of);
            if (i0 + rows < n) check_interrupt();
            continue;
        }
        const SeriesMap whole = data.chunk(i0, rows, buffer);
        // The copies that fill a pair (rows from targets.real on) are only
        // for the passes that sum rows in pairs; the others skip them.
        const SeriesMap real(whole.topRows(std::min(rows, targets.real - i0)));
        PaddedBlock padded_whole(whole), padded_real(real);
        // Room for a padded block's values.
        for (Eigen::VectorXd& v : values) v.resize(std::max(rows, ROW_BLOCK));
        // Runs `run` over the rows a job of `family` takes.
        const auto over_rows = [&](const Family* family, auto&& run) {
            const LaneUse use = lane_use(family, lanes);
            if (use.paired)
                by_lane_blocks(whole, use, padded_whole, run);
            else
                by_lane_blocks(real, use, padded_real, run);
        };
        const auto run = [&](const MetricPlan::Job& job) {
            if (const Family* family = job.family) {
                over_rows(family, [&](const SeriesMap& view, Index at) {
                    out.assign(family->size, nullptr);
                    for (std::size_t d = 0; d < distinct.size(); ++d)
                        if (distinct[d]->family == family) out[distinct[d]->member] = values[d].data() + at;
                    family->pass(table)(view, out.data());
                });
                return;
            }
            const MetricFn kernel = distinct[job.d]->kernel(table);
            over_rows(distinct[job.d]->family, [&](const SeriesMap& view, Index at) {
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
            const KeepLargeAngles angles_for_readers(tables, !held && plan.readers >= 2);
            for (; job != jobs.end(); ++job) run(*job);
        }
        quiet_nans(values, rows, distinct);
        write_rows(result, targets, i0, rows, values, plan.column_of);
        if (i0 + rows < n) check_interrupt();
    }
}

void compute_rows(const MetricPlan& plan, const Batch& data, FeatureMatrix& result, RowTargets targets,
                  AngleTables& tables) {
    RowScratch scratch;
    compute_rows(plan, data, result, targets, tables, scratch);
}

FeatureMatrix compute_metrics(const std::vector<std::string>& names, const Batch& data) {
    const MetricPlan plan = plan_metrics(names);
    FeatureMatrix result = feature_matrix(data.rows(), plan);
    AngleTables tables;
    const AngleScope scope(tables);
    compute_rows(plan, data, result, RowTargets(), tables);
    return result;
}

}  // namespace velkaron
