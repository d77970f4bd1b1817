// The Python module: list_metrics, compute and one C_ts_<name> per metric.
#include "catalogue/catalogue.h"
#include "module/names_caster.h"
#include "module/batch_caster.h"

#include <nanobind/eigen/dense.h>
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>

#include <stdexcept>
#include <string>

namespace nb = nanobind;

namespace {

// nanobind keeps its state for the interpreter that last ran a module body.
// CPython lets a legacy sub-interpreter import a module that declares no
// support for it; that import would leave the main interpreter's module
// pointing at state that dies with the sub-interpreter. So the body refuses
// to run anywhere but in the main interpreter, and puts back the main
// interpreter's state first.
decltype(nb::detail::internals) main_interpreter_state = nullptr;

void require_main_interpreter() {
    if (PyInterpreterState_Get() == PyInterpreterState_Main()) {
        main_interpreter_state = nb::detail::internals;
        return;
    }
    nb::detail::internals = main_interpreter_state;
    throw std::runtime_error(
        "_velkaron can only be imported in the main interpreter, not in a sub-interpreter");
}

// "Unknown metric: " and the whole name, NUL characters included.
void translate_unknown_metric(const std::exception_ptr& p, void*) {
    try {
        std::rethrow_exception(p);
    } catch (const velkaron::UnknownMetric& e) {
        const std::string message = "Unknown metric: " + e.name();
        nb::object text = nb::steal(PyUnicode_DecodeUTF8(
            message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
        if (text.is_valid()) PyErr_SetObject(PyExc_ValueError, text.ptr());
    }
}

// Between chunks of rows: a signal that arrived meanwhile (Ctrl-C) runs its
// Python handler now, and the exception it raises ends the call.
void raise_pending_signal() {
    if (PyErr_CheckSignals() != 0) throw nb::python_error();
}

// The module's functions pickle, copy and deep-copy as references to
// themselves (as NumPy's functions do), so they cross process boundaries:
// worker pools, Dask, scikit-learn's clone. A reducer that returns a str
// tells pickle and copy to look the object up by name in its __module__. The
// function type belongs to this module's own nanobind domain, so other
// extensions' functions keep their behaviour.
void pickle_functions_by_name(nb::module_& m) {
    nb::object function_type = nb::borrow(reinterpret_cast<PyObject*>(Py_TYPE(m.attr("compute").ptr())));
    nb::object by_name = nb::module_::import_("operator").attr("attrgetter")("__name__");
    nb::module_::import_("copyreg").attr("dispatch_table")[function_type] = by_name;
}

}  // namespace

NB_MODULE(_velkaron, m) {
    require_main_interpreter();

    m.doc() = "(Internal) Time-series features";

    m.def("list_metrics", &velkaron::list_metrics_impl,
          "List available metrics as (name, group, description) triples.");

    m.def("compute", &velkaron::compute_metrics, nb::arg("names"), nb::arg("data"),
          "Compute the named metrics, stacked column-wise into one matrix.");

    // Each per-metric function is bound to its kernel's walk over the rows
    // directly: no name lookup per call.
    for (const velkaron::MetricInfo& info : velkaron::metric_registry()) {
        const std::string name = "C_ts_" + info.name;
        m.def(name.c_str(), info.batch_fn, "Time-series metric");
    }

    velkaron::set_interrupt_check(raise_pending_signal);
    nb::register_exception_translator(translate_unknown_metric);
    pickle_functions_by_name(m);
}
