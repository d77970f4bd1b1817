// The Python module: list_metrics, compute and one C_ts_<name> per metric.
#include "catalogue/catalogue.h"
#include "module/series_caster.h"

#include <nanobind/eigen/dense.h>
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>

#include <string>

namespace nb = nanobind;

NB_MODULE(_velkaron, m) {
    m.doc() = "(Internal) Time-series features";

    m.def("list_metrics", &velkaron::list_metrics_impl,
          "List available metrics as (name, group, description) triples.");

    m.def("compute", &velkaron::compute_metrics, nb::arg("names"), nb::arg("data"),
          "Compute the named metrics, stacked column-wise into one matrix.");

    // Each per-metric function is bound to its kernel directly: no name lookup
    // per call.
    for (const velkaron::MetricInfo& info : velkaron::metric_registry()) {
        const std::string name = "C_ts_" + info.name;
        m.def(name.c_str(), info.fn, "Time-series metric");
    }
}
