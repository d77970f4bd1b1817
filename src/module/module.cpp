// The Python module: list_metrics, compute and one C_ts_<name> per metric.
#include "engine/engine.h"
#include "module/read_data.h"
#include "module/read_names.h"
#include "module/read_series.h"

#include <nanobind/eigen/dense.h>
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace nb = nanobind;

namespace {

using velkaron::module::Array;

// The signatures Python shows: `names` as a sequence of str, `data` as a
// read-only float64 matrix (what every accepted argument becomes).
constexpr const char* ARRAY_IN = "numpy.ndarray[dtype=float64, shape=(*, *), writable=False]";
const std::string COMPUTE_SIGNATURE =
    std::string("def compute(names: collections.abc.Sequence[str], data: ") + ARRAY_IN +
    ") -> numpy.ndarray[dtype=float64, shape=(*, *), order='C']";

std::string metric_signature(const std::string& function) {
    return "def " + function + "(arg: " + ARRAY_IN +
           ", /) -> numpy.ndarray[dtype=float64, shape=(*), order='C']";
}

// The TypeError of an argument that is not accepted, worded as nanobind
// words its own.
[[noreturn]] void refuse(const std::string& function, const std::string& signature,
                         std::initializer_list<nb::handle> args) {
    std::string message = function +
                          "(): incompatible function arguments. The following argument types are "
                          "supported:\n    1. " +
                          signature.substr(4) + "\n\nInvoked with types: ";
    const char* separator = "";
    for (nb::handle a : args) {
        message += separator;
        message += nb::inst_name(a).c_str();
        separator = ", ";
    }
    throw nb::type_error(message.c_str());
}

velkaron::FeatureMatrix compute(nb::handle names, nb::handle data) {
    std::optional<std::vector<std::string>> wanted = velkaron::module::read_names(names);
    if (!wanted) refuse("compute", COMPUTE_SIGNATURE, {names, data});
    Array keep;
    std::optional<velkaron::Batch> batch = velkaron::module::read_data(data, keep);
    if (!batch) refuse("compute", COMPUTE_SIGNATURE, {names, data});
    return velkaron::compute_metrics(*wanted, *batch);
}

const std::string COMPUTE_SERIES_SIGNATURE =
    "def _compute_series(names: collections.abc.Sequence[str], samples: numpy.ndarray[shape=(*)], "
    "starts: numpy.ndarray[shape=(*)], lengths: numpy.ndarray[shape=(*)], step: int = 1, "
    "unpaired: numpy.ndarray[dtype=bool, shape=(*)] | None = None) -> "
    "numpy.ndarray[dtype=float64, shape=(*, *), order='C']";

velkaron::FeatureMatrix compute_series(nb::handle names, nb::handle samples, nb::handle starts, nb::handle lengths,
                                       nb::handle step, nb::handle unpaired) {
    velkaron::module::SeriesArguments args;
    if (!velkaron::module::read_series_arguments(names, samples, starts, lengths, step, unpaired, args))
        refuse("_compute_series", COMPUTE_SERIES_SIGNATURE, {names, samples, starts, lengths, step, unpaired});
    return velkaron::compute_series(args.names, *args.samples, args.list());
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

// The value of environment variable `name`, or null when it is unset. A
// value that is not UTF-8 fails the import (ImportError, not the
// UnicodeDecodeError its message would raise), naming the variable and
// showing its bytes as Python writes them.
const char* setting(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return nullptr;
    const nb::object text = nb::steal(PyUnicode_DecodeUTF8(value, (Py_ssize_t) std::strlen(value), "strict"));
    if (text.is_valid()) return value;
    PyErr_Clear();
    const nb::object bytes = nb::steal(PyBytes_FromString(value));
    if (!bytes.is_valid()) throw nb::python_error();
    throw std::invalid_argument(std::string(name) + " is not valid UTF-8: " + nb::repr(bytes).c_str());
}

// The kernel level: VELKARON_LEVEL at import (unset or empty: the best level
// this CPU runs). A bad value makes the import fail, naming the accepted ones.
void choose_kernel_level() {
    const char* requested = setting("VELKARON_LEVEL");
    velkaron::use_kernel_level(requested ? requested : "");
}

// The polar kernels' hypot: VELKARON_HYPOT=libm at import forces the math
// library; unset, lanes when they agree with it.
void choose_hypot() { velkaron::use_hypot(setting("VELKARON_HYPOT")); }

nb::dict build_config() {
    nb::dict facts;
    for (const auto& [key, text] : velkaron::build_config()) facts[key.c_str()] = text;
    return facts;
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

// The module's body is nanobind's, defined below; its initialisation
// function is this file's (at the end).
#define PyInit__velkaron nanobind_init__velkaron
NB_MODULE(_velkaron, m) {
    choose_kernel_level();
    choose_hypot();

    m.doc() = "(Internal) Time-series features";

    m.def("list_metrics", &velkaron::list_metrics_impl,
          "List available metrics as (name, group, description) triples.");

    m.def("compute", &compute, nb::arg("names"), nb::arg("data"), nb::sig(COMPUTE_SIGNATURE.c_str()),
          "Compute the named metrics, stacked column-wise into one matrix.");

    // Each per-metric function holds its kernel's walk over the rows: no
    // name lookup per call.
    for (const velkaron::MetricInfo& info : velkaron::metric_registry()) {
        const std::string name = "C_ts_" + info.name;
        const std::string signature = metric_signature(name);
        m.def(
            name.c_str(),
            [metric = &info, name, signature](nb::handle data) {
                Array keep;
                std::optional<velkaron::Batch> batch = velkaron::module::read_data(data, keep);
                if (!batch) refuse(name, signature, {data});
                return velkaron::compute_metric(*metric, *batch);
            },
            nb::sig(signature.c_str()), "Time-series metric");
    }

    // Private: what this build is and runs (velkaron.show_config() prints
    // it), and the suite's way to run every level in one process.
    m.def("_build_config", &build_config, "Build facts: version, compiler, options, kernel levels, math library.");
    m.def("_compute_series", &compute_series, nb::arg("names"), nb::arg("samples"), nb::arg("starts"),
          nb::arg("lengths"), nb::arg("step") = 1, nb::arg("unpaired").none() = nb::none(),
          nb::sig(COMPUTE_SERIES_SIGNATURE.c_str()),
          "Compute the named metrics of series of any length, one row per series, stacked column-wise.\n\n"
          "Series i is lengths[i] samples of the 1-D array samples, from samples[starts[i]] at a spacing of\n"
          "step samples; series may overlap and come in any order. Each row has the bits of row 0 of\n"
          "compute(names, numpy.stack([s, s])) for that series s, or, where the 1-D bool array unpaired\n"
          "(one per series) is True, those of row 0 of compute(names, s[None, :]).");
    m.def("_use_kernel_level", &velkaron::use_kernel_level, nb::arg("level"),
          "Switch the kernel level in use (for the test suite); '' is the best this CPU runs.");

    velkaron::set_interrupt_check(raise_pending_signal);
    nb::register_exception_translator(translate_unknown_metric);
    pickle_functions_by_name(m);
}
#undef PyInit__velkaron

namespace {

// nanobind keeps its state for the interpreter that last ran a module body,
// and CPython lets a legacy sub-interpreter import a module that declares no
// support for it (the declaration binds isolated ones only). Such an import
// would leave the main interpreter's functions with state that dies with the
// sub-interpreter, so it is refused before nanobind's body runs. The check is
// in the execution step, which runs in the importing interpreter (CPython
// 3.13 runs every PyInit_ function in the main one).
int (*nanobind_exec)(PyObject*) = nullptr;

int exec_in_main_interpreter(PyObject* m) {
    if (PyInterpreterState_Get() != PyInterpreterState_Main()) {
        PyErr_SetString(PyExc_ImportError,
                        "_velkaron can only be imported in the main interpreter, not in a sub-interpreter");
        return -1;
    }
    return nanobind_exec(m);
}

}  // namespace

// nanobind's module definition, its execution step behind the check above.
extern "C" NB_EXPORT PyObject* PyInit__velkaron(void) {
    PyObject* def = nanobind_init__velkaron();
    if (!def) return nullptr;
    for (PyModuleDef_Slot* slot = reinterpret_cast<PyModuleDef*>(def)->m_slots; slot && slot->slot; ++slot) {
        if (slot->slot == Py_mod_exec && slot->value != reinterpret_cast<void*>(&exec_in_main_interpreter)) {
            nanobind_exec = reinterpret_cast<int (*)(PyObject*)>(slot->value);
            slot->value = reinterpret_cast<void*>(&exec_in_main_interpreter);
        }
    }
    if (!nanobind_exec) {
        PyErr_SetString(PyExc_ImportError, "_velkaron: the module definition has no execution step");
        return nullptr;
    }
    return def;
}
