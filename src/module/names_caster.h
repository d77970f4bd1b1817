// How the `names` argument becomes a std::vector<std::string>.
//
// nanobind's own sequence caster would do, but it takes a str subclass (such
// as numpy.str_) for a sequence of characters, and it reports every error it
// meets while reading the sequence (a KeyboardInterrupt in __getitem__, a
// MemoryError) as a wrong argument type. This one refuses every str and bytes,
// subclasses included, and lets those errors through.
#pragma once

#include "module/argument_error.h"

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <string>
#include <vector>

NAMESPACE_BEGIN(NB_NAMESPACE)
NAMESPACE_BEGIN(detail)

template <>
struct type_caster<std::vector<std::string>> {
    using Value = std::vector<std::string>;
    static constexpr auto Name = io_name("collections.abc.Sequence", "list") + const_name("[") +
                                 make_caster<std::string>::Name + const_name("]");
    template <typename T_> using Cast = movable_cast_t<T_>;
    template <typename T_> static constexpr bool can_cast() { return true; }

    Value value;
    velkaron::module::ArgumentError error;

    bool from_python(handle src, uint32_t, cleanup_list*) noexcept {
        PyObject* o = src.ptr();
        // One string is not a list of names, whatever its type.
        if (PyUnicode_Check(o) || PyBytes_Check(o)) return false;
        // A list or tuple is read as it is, any other sequence as a tuple.
        object items;
        if (PyList_CheckExact(o) || PyTuple_CheckExact(o)) {
            items = borrow(o);
        } else if (PySequence_Check(o)) {
            items = steal(PySequence_Tuple(o));
            if (!items.is_valid()) return error.keep_current();
        } else {
            return false;
        }
        // Reading the items runs no Python code, so a list cannot change here.
        const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.ptr());
        PyObject** item = PySequence_Fast_ITEMS(items.ptr());
        try {
            value.clear();
            value.reserve(static_cast<std::size_t>(n));
            for (Py_ssize_t k = 0; k < n; ++k) {
                if (!PyUnicode_Check(item[k])) return false;
                Py_ssize_t size = 0;
                const char* utf8 = PyUnicode_AsUTF8AndSize(item[k], &size);
                if (!utf8) return error.keep_current();  // not encodable: refused
                value.emplace_back(utf8, static_cast<std::size_t>(size));
            }
        } catch (const std::bad_alloc&) {
            PyErr_NoMemory();
            return error.keep_current();
        }
        return true;
    }

    explicit operator Value*() { error.throw_if_kept(); return &value; }
    explicit operator Value&() { error.throw_if_kept(); return value; }
    explicit operator Value&&() { error.throw_if_kept(); return std::move(value); }
};

NAMESPACE_END(detail)
NAMESPACE_END(NB_NAMESPACE)
