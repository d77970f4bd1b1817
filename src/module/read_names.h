// How the `names` argument becomes a std::vector<std::string>.
//
// Every str and bytes is refused, subclasses included (numpy.str_ is one): a
// single string is not a list of names. A list or tuple is read as it is, any
// other sequence as a tuple. An item that is not a str, or that cannot be
// encoded as UTF-8 (a lone surrogate), refuses the whole argument. An error
// raised by the caller's own code on the way (a sequence's __len__ or
// __getitem__) reaches the caller unchanged.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>
#include <string>
#include <vector>

namespace velkaron::module {

// The names, or nothing if the argument is not a sequence of str. Throws
// nanobind::python_error for an error raised while the sequence is read.
inline std::optional<std::vector<std::string>> read_names(nanobind::handle src) {
    namespace nb = nanobind;
    PyObject* o = src.ptr();
    if (PyUnicode_Check(o) || PyBytes_Check(o)) return std::nullopt;
    nb::object items;
    if (PyList_CheckExact(o) || PyTuple_CheckExact(o)) {
        items = nb::borrow(o);
    } else if (PySequence_Check(o)) {
        items = nb::steal(PySequence_Tuple(o));
        if (!items.is_valid()) throw nb::python_error();
    } else {
        return std::nullopt;
    }
    // Reading the items runs no Python code, so a list cannot change here.
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.ptr());
    PyObject** item = PySequence_Fast_ITEMS(items.ptr());
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t k = 0; k < n; ++k) {
        if (!PyUnicode_Check(item[k])) return std::nullopt;
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(item[k], &size);
        if (!utf8) {
            // CPython's own UnicodeEncodeError, or a MemoryError, which stays.
            if (PyErr_ExceptionMatches(PyExc_MemoryError)) throw nb::python_error();
            PyErr_Clear();
            return std::nullopt;
        }
        names.emplace_back(utf8, static_cast<std::size_t>(size));
    }
    return names;
}

}  // namespace velkaron::module
