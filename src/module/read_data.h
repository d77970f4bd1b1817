// How the `data` argument becomes a Batch (engine/batch.h).
//
// float64 memory the kernels can read is viewed in place, through nanobind's
// ndarray (DLPack or the buffer protocol). This reader settles what a plain
// view would get wrong before a kernel runs:
//  - an exact NumPy array is recognised by its type object, never by a name
//    any class can copy, and every extent and stride, whoever reports it, is
//    checked before it is used: no negative extent, and no element address
//    that overflows; anything else is refused (TypeError);
//  - a stride of 0 (a broadcast view) would mean "default stride" to
//    Eigen::Ref, so the kernels would read outside the caller's array, and a
//    float64 buffer whose address is not a multiple of 8 bytes would be read
//    through misaligned loads: both are compacted, a chunk of rows (of long
//    rows, a piece of samples) at a time;
//  - buffers exported without strides (ctypes does so, which is legal for a
//    C-contiguous buffer) are read through NumPy, as np.asarray reads them,
//    and so is every other object that offers only the buffer protocol;
//  - a masked array would be read with its hidden values as data: refused,
//    with a message that says what to pass instead;
//  - memory outside the host is refused;
//  - an error raised by the caller's own code while the argument is read (in
//    __dlpack__, in a subclass's astype or dtype) reaches the caller
//    unchanged. A BufferError from __dlpack__ is the protocol's way of saying
//    "cannot export": the argument is refused.
// A NumPy array of another real dtype (or of float64 that cannot be viewed:
// a non-native byte order, strides that are not whole elements) is converted
// by NumPy a chunk of rows (of long rows, a piece of samples) at a time, as
// astype would convert it. A subclass of ndarray is converted whole by its
// own astype, and any other producer by its own library (through nanobind's
// conversion), before the call.
#pragma once

#include "engine/batch.h"

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

namespace velkaron::module {

namespace nb = nanobind;

// A read-only two-dimensional float64 array, on any device.
using Array = nb::ndarray<const double, nb::ndim<2>>;

inline constexpr const char* MASKED_ARRAY_REFUSED =
    "masked arrays are not accepted: their masked samples would be read as data. "
    "Pass m.filled(np.nan) to read masked samples as NaN, or np.asarray(m) if the "
    "hidden values are meant";

// <module>.<name> if that module is imported, else nothing: while it is not,
// no instance of its types can exist.
inline nb::object loaded_attr(const char* module, const char* name) {
    nb::object m = nb::steal(PyImport_GetModule(nb::str(module).ptr()));
    if (!m.is_valid()) {
        if (PyErr_Occurred()) throw nb::python_error();
        return nb::object();
    }
    return m.attr(name);
}

// numpy.ndarray, or nothing while NumPy is not imported. Looked up once and
// kept for the process (a third of the time of a small call otherwise); only
// a static type, made by C code, is taken, never a class of the same name.
inline nb::handle ndarray_type() {
    static PyObject* type = nullptr;  // a reference never released, as NumPy is never unloaded
    if (!type) {
        nb::object found = loaded_attr("numpy", "ndarray");
        if (found.is_valid() && PyType_Check(found.ptr()) &&
            !(((PyTypeObject*) found.ptr())->tp_flags & Py_TPFLAGS_HEAPTYPE))
            type = found.release().ptr();
    }
    return type;
}

inline bool is_instance(nb::handle o, nb::handle type) {
    if (!type.is_valid()) return false;
    const int found = PyObject_IsInstance(o.ptr(), type.ptr());
    if (found < 0) throw nb::python_error();
    return found == 1;
}

// a * b for a, b >= 0, false if it does not fit in 64 bits.
inline bool multiply(int64_t a, int64_t b, int64_t& out) {
    if (a != 0 && b > std::numeric_limits<int64_t>::max() / a) return false;
    out = a * b;
    return true;
}

// Byte offsets of every element of a rows x cols array (both > 0) with
// these strides (in elements) fit in 64 bits.
inline bool addressable(int64_t rows, int64_t cols, int64_t row_stride, int64_t col_stride) {
    constexpr int64_t lowest = std::numeric_limits<int64_t>::min();
    if (row_stride == lowest || col_stride == lowest) return false;
    int64_t down = 0, across = 0, bytes = 0;
    return multiply(rows - 1, row_stride < 0 ? -row_stride : row_stride, down) &&
           multiply(cols - 1, col_stride < 0 ? -col_stride : col_stride, across) &&
           down <= std::numeric_limits<int64_t>::max() - across &&
           multiply(down + across, (int64_t) sizeof(double), bytes);
}

// The batch over a viewed array, or nothing if its extents, strides or device
// cannot be read. `array` keeps the memory alive; it must outlive the batch.
inline std::optional<Batch> view_batch(const Array& array) {
    if (array.device_type() != nb::device::cpu::value) return std::nullopt;
    const int64_t rows = (int64_t) array.shape(0), cols = (int64_t) array.shape(1);
    if (rows < 0 || cols < 0) return std::nullopt;
    using Map = Eigen::Map<const RowMatrix, 0, Eigen::Stride<Eigen::Dynamic, Eigen::Dynamic>>;
    // An empty array has nothing to read, whatever its strides.
    if (rows == 0 || cols == 0)
        return Batch(SeriesMap(Map(array.data(), rows, cols, Eigen::Stride<Eigen::Dynamic, Eigen::Dynamic>(cols, 1))));
    const int64_t row_stride = array.stride(0), col_stride = array.stride(1);
    if (!addressable(rows, cols, row_stride, col_stride)) return std::nullopt;
    // A stride along an axis of extent 1 reads nothing: one that does.
    const int64_t inner = cols == 1 ? 1 : col_stride;
    const int64_t outer = rows == 1 ? cols * inner : row_stride;
    const bool zero_stride = outer == 0 || inner == 0;
    const bool misaligned = reinterpret_cast<std::uintptr_t>(array.data()) % alignof(double) != 0;
    if (!zero_stride && !misaligned)
        return Batch(SeriesMap(Map(array.data(), rows, cols, Eigen::Stride<Eigen::Dynamic, Eigen::Dynamic>(outer, inner))));

    // Copied sample by sample (its strides are in elements).
    const char* base = reinterpret_cast<const char*>(array.data());
    return Batch(rows, cols, [=](Eigen::Index first, Eigen::Index count, Eigen::Index begin, Eigen::Index end,
                                 double* out, Eigen::Index ld) {
        for (Eigen::Index i = 0; i < count; ++i)
            for (Eigen::Index j = begin; j < end; ++j)
                std::memcpy(out + i * ld + (j - begin),
                            base + ((first + i) * row_stride + j * col_stride) * (int64_t) sizeof(double),
                            sizeof(double));
    });
}

// A non-negative extent read from Python, or -1.
inline int64_t extent_of(nb::handle value) {
    if (!PyLong_Check(value.ptr())) return -1;
    const long long v = PyLong_AsLongLong(value.ptr());
    if (v == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return -1;
    }
    return v < 0 ? -1 : (int64_t) v;
}

// Rows of a 2-D NumPy array of a real dtype, converted by
// numpy.copyto(out, rows, casting="unsafe"): the values astype("float64")
// gives, written straight into the chunk's buffer.
inline std::optional<Batch> converting_batch(nb::handle array) {
    if (extent_of(array.attr("ndim")) != 2) return std::nullopt;
    nb::object shape = array.attr("shape");
    if (!PyTuple_Check(shape.ptr()) || PyTuple_GET_SIZE(shape.ptr()) != 2) return std::nullopt;
    const int64_t rows = extent_of(PyTuple_GET_ITEM(shape.ptr(), 0));
    const int64_t cols = extent_of(PyTuple_GET_ITEM(shape.ptr(), 1));
    if (rows < 0 || cols < 0) return std::nullopt;
    nb::object copyto = nb::module_::import_("numpy").attr("copyto");
    nb::object source = nb::borrow(array);
    return Batch(rows, cols, [=](Eigen::Index first, Eigen::Index count, Eigen::Index begin, Eigen::Index end,
                                 double* out, Eigen::Index ld) {
        // Also called from worker threads (src/threads), which do not hold
        // the interpreter lock.
        nb::gil_scoped_acquire gil;
        const auto range = [](Eigen::Index from, Eigen::Index to) {
            nb::object slice = nb::steal(PySlice_New(nb::int_(from).ptr(), nb::int_(to).ptr(), nullptr));
            if (!slice.is_valid()) throw nb::python_error();
            return slice;
        };
        nb::object part = nb::steal(
            PyObject_GetItem(source.ptr(), nb::make_tuple(range(first, first + count), range(begin, end)).ptr()));
        if (!part.is_valid()) throw nb::python_error();
        const size_t extent[2] = {(size_t) count, (size_t) (end - begin)};
        const int64_t strides[2] = {(int64_t) ld, 1};
        nb::object into =
            nb::ndarray<nb::numpy, double>(out, 2, extent, nb::handle(), strides).cast(nb::rv_policy::reference);
        copyto(into, part, nb::arg("casting") = "unsafe");
    });
}

// A NumPy array (exact: its type is numpy.ndarray itself): in place when it
// holds float64 values that can be viewed, otherwise converted to float64 by
// NumPy, for the real dtypes.
inline std::optional<Batch> read_numpy(nb::handle src, bool exact, Array& keep) {
    if (nb::try_cast(src, keep, false)) return view_batch(keep);
    nb::object kind = src.attr("dtype").attr("kind");
    if (!PyUnicode_Check(kind.ptr()) || PyUnicode_GetLength(kind.ptr()) != 1 ||
        std::strchr("biuf", (int) PyUnicode_ReadChar(kind.ptr(), 0)) == nullptr)
        return std::nullopt;
    if (exact) return converting_batch(src);
    nb::object copy = src.attr("astype")("float64");
    if (nb::try_cast(copy, keep, false)) return view_batch(keep);
    return std::nullopt;
}

// __dlpack__() for a read-only consumer; a producer that refuses the
// unversioned form (or predates max_version) is asked for the other. Nothing
// if it cannot export (BufferError).
inline nb::object dlpack_capsule(nb::handle method) {
    PyObject* capsule = PyObject_CallNoArgs(method.ptr());
    if (!capsule && (PyErr_ExceptionMatches(PyExc_BufferError) ||
                     PyErr_ExceptionMatches(PyExc_TypeError))) {
        PyErr_Clear();
        nb::dict kwargs;
        kwargs["max_version"] = nb::make_tuple(nb::dlpack::major_version, nb::dlpack::minor_version);
        capsule = PyObject_Call(method.ptr(), nb::tuple().ptr(), kwargs.ptr());
    }
    if (!capsule) {
        if (!PyErr_ExceptionMatches(PyExc_BufferError)) throw nb::python_error();
        PyErr_Clear();
        return nb::object();
    }
    return nb::steal(capsule);
}

// obj.<name>, or nothing if it has no such attribute; any other error raised
// while it is looked up (a property's) reaches the caller.
inline nb::object optional_attr(nb::handle o, const char* name) {
    PyObject* value = PyObject_GetAttrString(o.ptr(), name);
    if (value) return nb::steal(value);
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw nb::python_error();
    PyErr_Clear();
    return nb::object();
}

// The batch of `src`, or nothing if it is not an array this module reads.
// `keep` holds the viewed array (and a converted copy, if one was made) for
// as long as the batch is used. Throws nanobind::python_error for an error
// raised by the caller's code, nanobind::type_error for a masked array.
inline std::optional<Batch> read_data(nb::handle src, Array& keep) {
    const nb::handle ndarray = ndarray_type();
    if (ndarray.is_valid() && (PyObject*) Py_TYPE(src.ptr()) == ndarray.ptr())
        return read_numpy(src, true, keep);
    if (is_instance(src, ndarray)) {
        if (is_instance(src, loaded_attr("numpy.ma", "MaskedArray"))) throw nb::type_error(MASKED_ARRAY_REFUSED);
        return read_numpy(src, false, keep);
    }
    // A DLPack producer is asked for its capsule here rather than by
    // nanobind, which would take any error its __dlpack__ raises for a
    // refusal.
    if (nb::object method = optional_attr(src, "__dlpack__"); method.is_valid()) {
        nb::object capsule = dlpack_capsule(method);
        if (!capsule.is_valid()) return std::nullopt;
        if (nb::try_cast(capsule, keep, false)) return view_batch(keep);
        // Another dtype: converted through the producer's own library.
        if (nb::try_cast(src, keep, true)) return view_batch(keep);
        return std::nullopt;
    }
    if (PyObject_CheckBuffer(src.ptr())) {
        nb::object array = nb::module_::import_("numpy").attr("asarray")(src);
        return read_numpy(array, true, keep);
    }
    return std::nullopt;
}

}  // namespace velkaron::module
