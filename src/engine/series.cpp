// compute_series: series of any length, each a run of samples of one array,
// with the bits each has in a pair of rows of its own.
#include "engine/engine.h"
#include "engine/plan.h"

#include "metrics/interrupt.h"

#include <algorithm>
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
    std::vector<Index> targets(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) targets[i] = order[i].at;

    // Each length's series as the rows of one batch, read a chunk of rows
    // at a time from the samples; an odd count gets a copy of its last
    // series, so that every series is summed as one of a pair.
    // One set of tables for the call: each length's table is built once, in
    // its group.
    AngleTables tables;
    const AngleScope scope(tables);
    std::vector<double> span;
    for (std::size_t g0 = 0; g0 < order.size();) {
        std::size_t g1 = g0;
        while (g1 < order.size() && order[g1].length == order[g0].length) ++g1;
        const Index real = static_cast<Index>(g1 - g0);
        const Series* group = order.data() + g0;
        const Index step = list.step;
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
        compute_rows(plan, rows, result, to, tables);
        g0 = g1;
        if (g0 < order.size()) check_interrupt();
    }
    return result;
}

}  // namespace velkaron
