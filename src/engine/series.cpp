// compute_series: series of any length, each a run of samples of one array,
// with the bits each has in a pair of rows of its own.
#include "engine/engine.h"
#include "engine/plan.h"

#include "metrics/interrupt.h"
#include "metrics/side_by_side.h"

#include <algorithm>
#include <array>
#include <limits>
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

// Every series reads samples inside the array: 0 <= start, 0 <= length and,
// for a series that reads any, start + step * (length - 1) < size (without
// overflow); a series of length 0 starts at most at the end.
void check_series(const SeriesList& list, Index size) {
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

// Copies `count` samples of `samples` from position `from` at a spacing of
// `step` into out.
void gather(const Batch& samples, Index from, Index step, Index count, double* out, std::vector<double>& span) {
    if (const SeriesMap* view = samples.view()) {
        const Index stride = view->innerStride() * step;
        const double* p = view->data() + from * view->innerStride();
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

// The series `series` (count of them, sorted by length) a length at a time: each length's
// series as the rows of one batch, read a chunk of rows at a time from the
// samples, the plan's values to the plan's columns in the result (`columns`:
// the result column of each; null: the plan's own). An odd count gets a copy
// of its last series, so that every series is summed as one of a pair.
void by_length(const MetricPlan& plan, const std::size_t* columns, const Batch& samples, Index step,
               const Series* series, std::size_t count, FeatureMatrix& result, AngleTables& tables) {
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
        compute_rows(plan, rows, result, to, tables);
        g0 = g1;
        if (g0 < count) check_interrupt();
    }
}

// The metrics of `plan` that a pass over series side by side computes at the
// level in use (metrics/side_by_side.h): those of a family with such a pass
// that reads no angle table (each length's table is built in its group).
std::vector<bool> side_by_side_metrics(const MetricPlan& plan) {
    std::vector<bool> side(plan.distinct.size(), false);
    if (level_in_use().lanes < 2) return side;  // one lane: nothing to gain
    for (std::size_t d = 0; d < side.size(); ++d) {
        const Family* family = plan.distinct[d]->family;
        side[d] = family && !family->angles && family->side_by_side(kernels());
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

// The metrics of `side` for the blocks of ROW_BLOCK series from `together`
// (count of them, a multiple of ROW_BLOCK, sorted by length): each block gathered into a buffer, each family's pass
// over it side by side, its values written to their columns, every NaN the
// quiet NaN but a sample passed on.
void side_by_side(const MetricPlan& plan, const std::vector<bool>& side, const Batch& samples, Index step,
                  const Series* together, std::size_t count, FeatureMatrix& result) {
    const std::vector<const MetricInfo*>& distinct = plan.distinct;
    std::vector<const Family*> families;
    for (std::size_t d = 0; d < distinct.size(); ++d)
        if (side[d] && std::find(families.begin(), families.end(), distinct[d]->family) == families.end())
            families.push_back(distinct[d]->family);
    std::vector<std::array<double, ROW_BLOCK>> values(distinct.size());
    std::vector<double*> out;
    RowMatrix buffer(ROW_BLOCK, count == 0 ? 0 : together[count - 1].length);  // std::bad_alloc -> MemoryError
    std::vector<double> span;
    const Index k_count = result.cols();
    Index since_check = 0;
    for (std::size_t b = 0; b < count; b += static_cast<std::size_t>(ROW_BLOCK)) {
        const Series* block = together + b;
        Index lengths[ROW_BLOCK];
        for (Index r = 0; r < ROW_BLOCK; ++r) {
            lengths[r] = block[r].length;
            gather(samples, block[r].start, step, block[r].length, buffer.data() + r * buffer.cols(), span);
        }
        const SideBySide x{buffer.data(), buffer.cols(), lengths};
        for (const Family* family : families) {
            out.assign(family->size, nullptr);
            for (std::size_t d = 0; d < distinct.size(); ++d)
                if (side[d] && distinct[d]->family == family) out[distinct[d]->member] = values[d].data();
            family->side_by_side(kernels())(x, out.data());
        }
        for (std::size_t k = 0; k < plan.column_of.size(); ++k) {
            const std::size_t d = plan.column_of[k];
            if (!side[d]) continue;
            const bool as_given = passes_samples_on(*distinct[d]);
            for (Index r = 0; r < ROW_BLOCK; ++r) {
                double* to = result.data() + block[r].at * k_count + static_cast<Index>(k);
                if (as_given)
                    *to = values[d][static_cast<std::size_t>(r)];
                else
                    copy_quiet_nans(values[d].data() + r, 1, to);
            }
        }
        since_check += lengths[ROW_BLOCK - 1] * ROW_BLOCK;
        if (since_check >= INTERRUPT_PIECE_SAMPLES && b + static_cast<std::size_t>(ROW_BLOCK) < count) {
            check_interrupt();
            since_check = 0;
        }
    }
}

}  // namespace

FeatureMatrix compute_series(const std::vector<std::string>& names, const Batch& samples, const SeriesList& list) {
    const MetricPlan plan = plan_metrics(names);
    if (list.step < 1) throw std::invalid_argument("step must be at least 1, not " + std::to_string(list.step));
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
    const std::size_t first = static_cast<std::size_t>(
        std::lower_bound(order.begin(), order.end(), SIDE_BY_SIDE_MIN_LENGTH,
                         [](const Series& s, Index t) { return s.length < t; }) - order.begin());
    const std::size_t last = static_cast<std::size_t>(
        std::upper_bound(order.begin(), order.end(), SIDE_BY_SIDE_MAX_LENGTH,
                         [](Index t, const Series& s) { return t < s.length; }) - order.begin());
    constexpr std::size_t BLOCK = static_cast<std::size_t>(ROW_BLOCK);
    const std::size_t in_blocks = (last - first) / BLOCK * BLOCK;
    if (in_blocks == 0 || std::none_of(side.begin(), side.end(), [](bool s) { return s; })) {
        by_length(plan, nullptr, samples, list.step, all, n, result, tables);
        return result;
    }
    const Columns others = columns_where(plan, side, false);
    if (!others.names.empty())
        by_length(plan_metrics(others.names), others.at.data(), samples, list.step, all, n, result, tables);
    const Columns sides = columns_where(plan, side, true);
    const MetricPlan apart = plan_metrics(sides.names);
    by_length(apart, sides.at.data(), samples, list.step, all, first, result, tables);
    const std::size_t after = first + in_blocks;
    by_length(apart, sides.at.data(), samples, list.step, all + after, n - after, result, tables);
    side_by_side(plan, side, samples, list.step, all + first, in_blocks, result);
    return result;
}

}  // namespace velkaron
