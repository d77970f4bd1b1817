// The threads module (velkaron._parallel): the engine's compute over chunks
// of rows on native threads, with the interpreter lock released. It is built
// from the same objects as _velkaron (CMakeLists.txt), and gives its bits:
// every chunk is a whole multiple of 8 rows, so the row pairs of std, skew
// and kurt and the engine's blocks of rows fall where they fall in one call,
// and an unpaired last row stays the last row of the last chunk.
#include "engine/engine.h"
#include "engine/plan.h"
#include "metrics/polar/vertex_angles.h"
#include "module/read_data.h"
#include "module/read_names.h"
#include "module/read_series.h"
#include "threads/run_chunks.h"

#include <nanobind/eigen/dense.h>
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace nb = nanobind;

namespace {

using Eigen::Index;
using velkaron::module::Array;

// Samples per chunk of a thread's work: the engine's own chunk (256 KiB of
// float64, a quarter of a millisecond of all 25 metrics), so that calls of
// a few chunks already share out among threads (bench/threads.py
// --threshold), and the chunk's set-up, a few microseconds, is little beside
// its work. Rounded down to a multiple of 8 rows, at least 8.
constexpr Index CHUNK_SAMPLES = Index(1) << 15;

Index chunk_rows(Index t) { return std::max<Index>(8, (CHUNK_SAMPLES / std::max<Index>(t, 1)) & ~Index(7)); }

const char* const COMPUTE_SIGNATURE =
    "def compute(names: collections.abc.Sequence[str], data: "
    "numpy.ndarray[dtype=float64, shape=(*, *), writable=False], n_threads: int) -> "
    "numpy.ndarray[dtype=float64, shape=(*, *), order='C']";

velkaron::FeatureMatrix compute(nb::handle names, nb::handle data, int n_threads) {
    std::optional<std::vector<std::string>> wanted = velkaron::module::read_names(names);
    if (!wanted) throw nb::type_error("compute(): names must be a sequence of str");
    Array keep;
    std::optional<velkaron::Batch> batch = velkaron::module::read_data(data, keep);
    if (!batch) throw nb::type_error("compute(): data must be a 2-D array of real numbers");
    // Every name resolved, and the result made, before any thread starts.
    const velkaron::MetricPlan plan = velkaron::plan_metrics(*wanted);
    velkaron::FeatureMatrix result = velkaron::feature_matrix(batch->rows(), plan);
    const Index step = chunk_rows(batch->cols());
    const Index n = batch->rows();
    velkaron::threads::run_chunks((n + step - 1) / step, n_threads, [&](Index c) {
        const Index first = c * step;
        velkaron::RowTargets targets;
        targets.first = first;
        // A small angle table (at most 2^16 angles) stays with the thread
        // from one chunk to its next; a larger one is built per chunk.
        velkaron::AngleTables tables;
        const velkaron::AngleScope scope(tables);
        velkaron::compute_rows(plan, batch->rows(first, std::min(step, n - first)), result, targets, tables);
    });
    return result;
}

// Samples per run of a series list (whole series): 2 MB of float64, a few
// milliseconds of work, so that each run's own set-up (its plan, its sort by
// length, its result) is little beside it; at 10^8 samples 2^18 gave 3.6
// times one thread on four, 2^16 about 3.2 (bench/threads.py, from_long).
constexpr Index SERIES_CHUNK_SAMPLES = Index(1) << 18;

const char* const COMPUTE_SERIES_SIGNATURE =
    "def compute_series(names: collections.abc.Sequence[str], samples: numpy.ndarray[dtype=float64, shape=(*)], "
    "starts: numpy.ndarray[dtype=int64, shape=(*)], lengths: numpy.ndarray[dtype=int64, shape=(*)], step: int, "
    "n_threads: int, unpaired: numpy.ndarray[dtype=bool, shape=(*)] | None = None) -> "
    "numpy.ndarray[dtype=float64, shape=(*, *), order='C']";

// _velkaron._compute_series on threads: the list cut into runs of whole
// series, each with its own flags of `unpaired`. Each series' values are its
// own (those of its paired or unpaired row, whatever the series beside it),
// so a run gives each the bits of the whole call.
velkaron::FeatureMatrix compute_series(nb::handle names, nb::handle samples, nb::handle starts, nb::handle lengths,
                                       nb::handle step, int n_threads, nb::handle unpaired) {
    velkaron::module::SeriesArguments args;
    if (!velkaron::module::read_series_arguments(names, samples, starts, lengths, step, unpaired, args))
        throw nb::type_error("compute_series(): incompatible function arguments");
    // The refusals of the one-thread call, in its order, before any thread.
    const velkaron::MetricPlan plan = velkaron::plan_metrics(args.names);
    const velkaron::SeriesList list = args.list();
    velkaron::check_series(list, args.samples->cols());
    velkaron::FeatureMatrix result = velkaron::feature_matrix(list.count, plan);
    std::vector<Index> bounds{0};
    Index samples_in_run = 0;
    for (Index i = 0; i < list.count; ++i) {
        samples_in_run += std::max<Index>(list.lengths[i], 1);
        if (samples_in_run >= SERIES_CHUNK_SAMPLES || i + 1 == list.count) {
            bounds.push_back(i + 1);
            samples_in_run = 0;
        }
    }
    const velkaron::Batch& from = *args.samples;
    velkaron::threads::run_chunks(static_cast<Index>(bounds.size()) - 1, n_threads, [&](Index c) {
        const Index a = bounds[c], b = bounds[c + 1];
        const velkaron::SeriesList run{list.starts + a, list.lengths + a, b - a, list.step,
                                       list.unpaired ? list.unpaired + a : nullptr};
        result.middleRows(a, b - a) = velkaron::compute_series(args.names, from, run);
    });
    return result;
}

// "Unknown metric: " and the whole name, as _velkaron words it.
void translate_unknown_metric(const std::exception_ptr& p, void*) {
    try {
        std::rethrow_exception(p);
    } catch (const velkaron::UnknownMetric& e) {
        const std::string message = "Unknown metric: " + e.name();
        nb::object text =
            nb::steal(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
        if (text.is_valid()) PyErr_SetObject(PyExc_ValueError, text.ptr());
    }
}

}  // namespace

NB_MODULE(_parallel, m) {
    // The same level and hypot as _velkaron, from the same settings (which
    // _velkaron, imported first by the package, has checked).
    const char* level = std::getenv("VELKARON_LEVEL");
    velkaron::use_kernel_level(level ? level : "");
    velkaron::use_hypot(std::getenv("VELKARON_HYPOT"));

    m.doc() = "(Internal) The engine's compute on native threads";
    m.def("compute", &compute, nb::arg("names"), nb::arg("data"), nb::arg("n_threads"), nb::sig(COMPUTE_SIGNATURE),
          "Compute the named metrics as _velkaron.compute does, the rows shared out among n_threads threads "
          "that run without the interpreter lock.");
    m.def("compute_series", &compute_series, nb::arg("names"), nb::arg("samples"), nb::arg("starts"),
          nb::arg("lengths"), nb::arg("step"), nb::arg("n_threads"), nb::arg("unpaired").none() = nb::none(),
          nb::sig(COMPUTE_SERIES_SIGNATURE),
          "_velkaron._compute_series on n_threads threads that run without the interpreter lock: the same "
          "values, the series shared out in runs of whole series.");
    m.def("_use_kernel_level", &velkaron::use_kernel_level, nb::arg("level"),
          "Switch the kernel level in use (for the test suite); '' is the best this CPU runs.");
    nb::register_exception_translator(translate_unknown_metric);
}
