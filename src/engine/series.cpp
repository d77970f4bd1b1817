// compute_series: series of any length, each a run of samples of one array,
// with the bits each has in a pair of rows of its own, or, asked for, in a
// batch of one row.
#include "engine/engine.h"
#include "engine/plan.h"

#include "metrics/interrupt.h"
#include "metrics/polar/vertex_angles.h"
#include "metrics/side_by_side.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace velkaron {

namespace {

using Eigen::Index;

// One series: its length, its first sample and its place in the list.
struct Series {
    Index length;
    Index start;
    Index at;
};

[[noreturn]] void refuse_series(Index i, const std::string& why) {
    throw std::invalid_argument("series " + std::to_string(i) + ": " + why);
}

}  // namespace

// The step is at least 1, and every series reads samples inside the array:
// 0 <= start, 0 <= length and,
// for a series that reads any, start + step * (length - 1) < size (without
// overflow); a series of length 0 starts at most at the end.
void check_series(const SeriesList& list, Index size) {
    if (list.step < 1) throw std::invalid_argument("step must be at least 1, not " + std::to_string(list.step));
    for (Index i = 0; i < list.count; ++i) {
        const Index start = list.starts[i], length = list.lengths[i];
        if (start < 0) refuse_series(i, "start " + std::to_string(start) + " is negative");
        if (length < 0) refuse_series(i, "length " + std::to_string(length) + " is negative");
        const bool inside = length == 0 ? start <= size
                                        : start < size && (length - 1) <= (size - 1 - start) / list.step;
        if (!inside)
            refuse_series(i, "start " + std::to_string(start) + ", length " + std::to_string(length) + " at step " +
                                 std::to_string(list.step) + " reads past the " + std::to_string(size) +
                                 " samples");
    }
}

namespace {

// Copies `count` samples of `samples` from position `from` at a spacing of
// `step` into out.
void gather(const Batch& samples, Index from, Index step, Index count, double* out, std::vector<double>& span) {
    if (const SeriesMap* view = samples.view()) {
        const Index stride = view->innerStride() * step;
        const double* p = view->data() + from * view->innerStride();
        if (stride == 1) {  // a plain copy, done a vector at a time
            std::copy(p, p + count, out);
            return;
        }
        for (Index j = 0; j < count; ++j) out[j] = p[j * stride];
        return;
    }
    if (step == 1) {
        samples.read(0, from, from + count, out);
        return;
    }
    // Read through the converting reader a span at a time, every step-th
    // sample kept: bounded scratch whatever the step.
    constexpr Index SPAN = Index(1) << 16;
    Index j = 0;
    while (j < count) {
        const Index take = std::min(count - j, std::max<Index>(1, SPAN / step));
        const Index begin = from + j * step;
        const Index end = begin + (take - 1) * step + 1;
        span.resize(static_cast<std::size_t>(end - begin));
        samples.read(0, begin, end, span.data());
        for (Index k = 0; k < take; ++k) out[j + k] = span[static_cast<std::size_t>(k * step)];
        j += take;
    }
}

// The `count` series from `series` (sorted by length) a length at a time:
// each length's series as the rows of one batch, read a chunk of rows at a
// time from the samples, the plan's values to the plan's columns in the
// result (`columns`: the result column of each; null: the plan's own). An
// odd count gets a copy of its last series, so that every series is summed
// as one of a pair.
void by_length(const MetricPlan& plan, const std::size_t* columns, const Batch& samples, Index step,
               const Series* series, std::size_t count, FeatureMatrix& result, AngleTables& tables,
               RowScratch& scratch) {
    std::vector<Index> targets(count);
    for (std::size_t i = 0; i < count; ++i) targets[i] = series[i].at;
    std::vector<double> span;
    for (std::size_t g0 = 0; g0 < count;) {
        std::size_t g1 = g0;
        while (g1 < count && series[g1].length == series[g0].length) ++g1;
        const Index real = static_cast<Index>(g1 - g0);
        const Series* group = series + g0;
        const Batch rows(real + real % 2, group->length,
                         [&samples, &span, group, real, step](Index first, Index count, Index begin, Index end,
                                                              double* out, Index ld) {
                             for (Index i = 0; i < count; ++i) {
                                 const Series& s = group[std::min(first + i, real - 1)];
                                 gather(samples, s.start + step * begin, step, end - begin, out + i * ld, span);
                             }
                         });
        RowTargets to;
        to.to = targets.data() + g0;
        to.real = real;
        to.columns = columns;
        compute_rows(plan, rows, result, to, tables, scratch);
        g0 = g1;
        if (g0 < count) check_interrupt();
    }
}

// The metrics of `plan` that a pass over series side by side computes at the
// level in use (metrics/side_by_side.h): those of a family with such a pass,
// and those of no family with one of their own.
std::vector<bool> side_by_side_metrics(const MetricPlan& plan) {
    std::vector<bool> side(plan.distinct.size(), false);
    if (level_in_use().lanes < 2) return side;  // one lane: nothing to gain
    for (std::size_t d = 0; d < side.size(); ++d) {
        const Family* family = plan.distinct[d]->family;
        side[d] = family ? family->side_by_side(kernels()) != nullptr
                         : plan.distinct[d]->side_by_side(kernels()) != nullptr;
    }
    return side;
}

// The names and result columns of the plan's columns whose metric is (or is
// not) in `side`.
struct Columns {
    std::vector<std::string> names;
    std::vector<std::size_t> at;
};

Columns columns_where(const MetricPlan& plan, const std::vector<bool>& side, bool wanted) {
    Columns c;
    for (std::size_t k = 0; k < plan.column_of.size(); ++k) {
        const std::size_t d = plan.column_of[k];
        if (side[d] != wanted) continue;
        c.names.push_back(plan.distinct[d]->name);
        c.at.push_back(k);
    }
    return c;
}

// The metrics of `side` for the ROW_BLOCK series from `block` (sorted by
// length), whose samples `buffer` takes and whose angle tables are
// `angles` (null for passes that read none): each family's pass over them
// side by side into values[d] for metric d, written to their columns, every
// NaN the quiet NaN but a sample passed on.
void side_by_side(const MetricPlan& plan, const std::vector<bool>& side, const std::vector<const Family*>& families,
                  const Batch& samples, Index step, const Series* block, const VertexAngles* const* angles,
                  RowMatrix& buffer, std::vector<double>& span, std::vector<std::array<double, ROW_BLOCK>>& values,
                  FeatureMatrix& result) {
    const std::vector<const MetricInfo*>& distinct = plan.distinct;
    std::vector<double*> out;
    Index lengths[ROW_BLOCK];
    for (Index r = 0; r < ROW_BLOCK; ++r) {
        lengths[r] = block[r].length;
        gather(samples, block[r].start, step, block[r].length, buffer.data() + r * buffer.cols(), span);
    }
    const SideBySide x{buffer.data(), buffer.cols(), lengths, angles};
    for (const Family* family : families) {
        out.assign(family->size, nullptr);
        for (std::size_t d = 0; d < distinct.size(); ++d)
            if (side[d] && distinct[d]->family == family) out[distinct[d]->member] = values[d].data();
        family->side_by_side(kernels())(x, out.data());
    }
    for (std::size_t d = 0; d < distinct.size(); ++d)
        if (side[d] && !distinct[d]->family) {
            double* const alone[] = {values[d].data()};
            distinct[d]->side_by_side(kernels())(x, alone);
        }
    const Index k_count = result.cols();
    for (std::size_t k = 0; k < plan.column_of.size(); ++k) {
        const std::size_t d = plan.column_of[k];
        if (!side[d]) continue;
        const double* from = values[d].data();
        const bool as_given = distinct[d]->passes_samples_on;
        for (Index r = 0; r < ROW_BLOCK; ++r) {
            double* to = result.data() + block[r].at * k_count + static_cast<Index>(k);
            if (as_given)
                *to = from[r];
            else
                copy_quiet_nans(from + r, 1, to);
        }
    }
}

// The vertex-angle tables a walk over the lengths holds: those of the
// lengths of the block of series side by side in hand (at most ROW_BLOCK,
// 2^13 angles each), so that each length's table is built once per call
// though eight lengths need theirs at once.
struct HeldTables {
    std::vector<std::shared_ptr<const VertexAngles>> held;

    const VertexAngles* find(Index t) const {
        for (const auto& table : held)
            if (static_cast<Index>(table->cos.size()) == t) return table.get();
        return nullptr;
    }
    // The table of t, built (and kept as the call's last) when not held.
    const VertexAngles* of(Index t) {
        if (const VertexAngles* table = find(t)) return table;
        held.push_back(vertex_angles(t));
        return held.back().get();
    }
    // Lets go of the tables of lengths below t.
    void drop_below(Index t) {
        held.erase(std::remove_if(held.begin(), held.end(),
                                  [t](const auto& table) { return static_cast<Index>(table->cos.size()) < t; }),
                   held.end());
    }
    // Makes the held table of t the call's last, so that the kernels of a
    // group of length t find it.
    void lend(Index t, AngleTables& tables) const {
        for (const auto& table : held)
            if (static_cast<Index>(table->cos.size()) == t) tables.last = table;
    }
};

// values[d] for metric d of `plan` over the one row `row`, as compute_rows
// computes the row of a batch of one (rows of a piece's length at most, which
// it takes whole): each job on the row alone, every NaN the quiet NaN but a
// sample passed on. Without compute_rows' set-up, which costs more than the
// passes over a short row.
void one_row(const MetricPlan& plan, const SeriesMap& row, std::vector<double>& values, std::vector<double*>& out) {
    const KernelTable& table = kernels();
    const std::vector<const MetricInfo*>& distinct = plan.distinct;
    values.resize(distinct.size());
    for (const MetricPlan::Job& job : plan.jobs) {
        if (const Family* family = job.family) {
            out.assign(family->size, nullptr);
            for (std::size_t d = 0; d < distinct.size(); ++d)
                if (distinct[d]->family == family) out[distinct[d]->member] = &values[d];
            family->pass(table)(row, out.data());
        } else {
            values[job.d] = distinct[job.d]->kernel(table)(row)[0];
        }
    }
    for (std::size_t d = 0; d < distinct.size(); ++d)
        if (!distinct[d]->passes_samples_on) copy_quiet_nans(&values[d], 1, &values[d]);
}

// The series asked for as the unpaired last row of an odd batch: the
// metrics of the families that sum rows in pairs (std, skew, kurt) computed
// again over their paired values, each series as the one row of a batch, so
// summed in the order of such a row. The other metrics have the same bits
// paired or not.
void unpaired_again(const MetricPlan& plan, const Batch& samples, const SeriesList& list, FeatureMatrix& result,
                    AngleTables& tables) {
    if (!list.unpaired) return;
    std::vector<bool> paired(plan.distinct.size());
    for (std::size_t d = 0; d < paired.size(); ++d)
        paired[d] = plan.distinct[d]->family && plan.distinct[d]->family->paired;
    const Columns again = columns_where(plan, paired, true);
    if (again.names.empty()) return;
    const MetricPlan again_plan = plan_metrics(again.names);
    RowScratch scratch;
    std::vector<double> span, row, values;
    std::vector<double*> out;
    const Index k_count = result.cols();
    Index since_check = 0;
    for (Index i = 0; i < list.count; ++i) {
        if (!list.unpaired[i]) continue;
        const Index start = list.starts[i], length = list.lengths[i], step = list.step;
        if (length <= ROW_PIECE_COLUMNS) {
            row.resize(static_cast<std::size_t>(length));
            gather(samples, start, step, length, row.data(), span);
            one_row(again_plan, SeriesMap(Eigen::Map<const RowMatrix>(row.data(), 1, length)), values, out);
            double* to = result.data() + i * k_count;
            for (std::size_t k = 0; k < again.at.size(); ++k) to[again.at[k]] = values[again_plan.column_of[k]];
        } else {  // read a piece at a time, as compute_rows reads such a row
            const Batch one(1, length,
                            [&samples, &span, start, step](Index, Index, Index begin, Index end, double* to, Index) {
                                gather(samples, start + step * begin, step, end - begin, to, span);
                            });
            RowTargets to;
            to.first = i;
            to.columns = again.at.data();
            compute_rows(again_plan, one, result, to, tables, scratch);
        }
        since_check += length + 1;
        if (since_check >= INTERRUPT_PIECE_SAMPLES) {
            check_interrupt();
            since_check = 0;
        }
    }
}

}  // namespace

FeatureMatrix compute_series(const std::vector<std::string>& names, const Batch& samples, const SeriesList& list) {
    const MetricPlan plan = plan_metrics(names);
    check_series(list, samples.cols());
    FeatureMatrix result = feature_matrix(list.count, plan);

    // By length (each length's angle table built once), then by start (the
    // samples read in order).
    std::vector<Series> order(static_cast<std::size_t>(list.count));
    for (Index i = 0; i < list.count; ++i) order[static_cast<std::size_t>(i)] = {list.lengths[i], list.starts[i], i};
    std::sort(order.begin(), order.end(), [](const Series& a, const Series& b) {
        return a.length != b.length ? a.length < b.length : a.start != b.start ? a.start < b.start : a.at < b.at;
    });

    // One set of tables for the call: each length's table is built once, in
    // its group.
    AngleTables tables;
    const AngleScope scope(tables);

    // The series of the lengths that go side by side, in whole blocks of
    // neighbours in length, take the metrics of the families with a pass
    // over them there; every other metric, and those metrics of the other
    // series, a length at a time.
    const std::vector<bool> side = side_by_side_metrics(plan);
    const Series* all = order.data();
    const std::size_t n = order.size();
    constexpr std::size_t BLOCK = static_cast<std::size_t>(ROW_BLOCK);
    // The end of the group that starts at g0, and whether its series go side
    // by side: fewer than a block of them (a block of one length fills the
    // lanes already), of lengths the passes take side by side.
    const auto group_end = [&](std::size_t g0) {
        std::size_t g1 = g0;
        while (g1 < n && all[g1].length == all[g0].length) ++g1;
        return g1;
    };
    const auto few = [&](std::size_t g0, std::size_t g1) {
        return g1 - g0 < BLOCK && all[g0].length >= SIDE_BY_SIDE_MIN_LENGTH &&
               all[g0].length <= SIDE_BY_SIDE_MAX_LENGTH;
    };
    // Whole blocks of them: those before `cutoff` in the order.
    std::size_t count = 0;
    for (std::size_t g0 = 0; g0 < n;) {
        const std::size_t g1 = group_end(g0);
        if (few(g0, g1)) count += g1 - g0;
        g0 = g1;
    }
    count = count / BLOCK * BLOCK;
    if (count == 0 || std::none_of(side.begin(), side.end(), [](bool s) { return s; })) {
        RowScratch scratch;
        by_length(plan, nullptr, samples, list.step, all, n, result, tables, scratch);
        unpaired_again(plan, samples, list, result, tables);
        return result;
    }
    std::size_t cutoff = 0;
    for (std::size_t g0 = 0, taken = 0; taken < count;) {
        const std::size_t g1 = group_end(g0);
        if (few(g0, g1)) {
            cutoff = g0 + std::min(g1 - g0, count - taken);
            taken += cutoff - g0;
        }
        g0 = g1;
    }
    const Columns others = columns_where(plan, side, false);
    const MetricPlan others_plan = plan_metrics(others.names);
    std::vector<const Family*> families;
    bool reads = false;
    for (std::size_t d = 0; d < plan.distinct.size(); ++d) {
        const Family* family = plan.distinct[d]->family;
        if (side[d] && !family) reads = reads || plan.distinct[d]->angles;
        if (!side[d] || !family || std::find(families.begin(), families.end(), family) != families.end()) continue;
        families.push_back(family);
        reads = reads || family->angles;
    }

    // One walk up the lengths: each block of series side by side, then the
    // groups of every length up to its longest (the series in blocks: the
    // other metrics; the others: every metric), with the tables the block
    // holds lent to them.
    HeldTables held;
    RowScratch scratch, others_scratch;
    std::size_t done = 0;  // order[0, done): their groups run
    const auto groups_through = [&](Index longest) {
        while (done < n && all[done].length <= longest) {
            const std::size_t end = group_end(done);
            held.lend(all[done].length, tables);
            const std::size_t split = few(done, end) ? std::clamp(cutoff, done, end) : done;
            if (done < split && !others.names.empty())
                by_length(others_plan, others.at.data(), samples, list.step, all + done, split - done, result, tables,
                          others_scratch);
            if (split < end)
                by_length(plan, nullptr, samples, list.step, all + split, end - split, result, tables, scratch);
            done = end;
        }
    };
    Index longest_of_all = 0;
    for (std::size_t i = 0; i < cutoff; ++i) longest_of_all = std::max(longest_of_all, all[i].length);
    RowMatrix buffer(ROW_BLOCK, std::min(longest_of_all, SIDE_BY_SIDE_MAX_LENGTH));  // std::bad_alloc -> MemoryError
    std::vector<double> span;
    std::vector<std::array<double, ROW_BLOCK>> values(plan.distinct.size());
    Series block[ROW_BLOCK];
    const VertexAngles* angles[ROW_BLOCK] = {};
    std::size_t filled = 0;
    Index since_check = 0;
    for (std::size_t g0 = 0; g0 < cutoff;) {
        const std::size_t g1 = group_end(g0);
        for (std::size_t i = g0; i < std::min(g1, cutoff) && few(g0, g1); ++i) {
            block[filled++] = all[i];
            if (filled < BLOCK) continue;
            filled = 0;
            if (reads)
                for (Index r = 0; r < ROW_BLOCK; ++r) angles[r] = held.of(block[r].length);
            side_by_side(plan, side, families, samples, list.step, block, angles, buffer, span, values, result);
            const Index longest = block[ROW_BLOCK - 1].length;
            groups_through(longest);
            held.drop_below(longest);
            since_check += longest * ROW_BLOCK;
            if (since_check >= INTERRUPT_PIECE_SAMPLES) {
                check_interrupt();
                since_check = 0;
            }
        }
        g0 = g1;
    }
    groups_through(std::numeric_limits<Index>::max());
    unpaired_again(plan, samples, list, result, tables);
    return result;
}

}  // namespace velkaron
