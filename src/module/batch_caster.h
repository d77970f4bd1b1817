// How a Python array becomes a Batch (catalogue.h).
//
// nanobind's own Eigen::Ref caster views float64 arrays in place. This caster
// settles what it would get wrong before a kernel runs:
//  - a stride of 0 (a broadcast view) means "default stride" to Eigen::Ref,
//    so the kernels would read outside the caller's array, and a float64
//    buffer whose address is not a multiple of 8 bytes would be read through
//    misaligned loads: both are compacted, a chunk of rows at a time;
//  - buffers exported without strides (ctypes does so, which is legal for a
//    C-contiguous buffer) are read through NumPy, as np.asarray reads them,
//    and so is every other object that offers only the buffer protocol;
//  - a masked array would be read with its hidden values as data: refused,
//    with a message that says what to pass instead;
//  - a DLPack producer that reports a negative extent, or memory outside the
//    host, is refused;
//  - errors raised while the argument is read (in __dlpack__, in a dtype
//    conversion) that are not the argument's fault, a KeyboardInterrupt or a
//    MemoryError, reach the caller unchanged (module/argument_error.h).
// A NumPy array of another real dtype (or of float64 that nanobind cannot
// view: a non-native byte order, strides that are not whole elements) is
// converted by NumPy a chunk of rows at a time, as astype would convert it. A
// subclass of ndarray, and any other producer, is converted whole by its own
// library (its astype), before the call.
#pragma once

#include "catalogue/catalogue.h"
#include "module/argument_error.h"

#include <nanobind/eigen/dense.h>
#include <nanobind/nanobind.h>

#include <cstdint>
#include <cstring>

NAMESPACE_BEGIN(NB_NAMESPACE)
NAMESPACE_BEGIN(detail)

template <>
struct type_caster<velkaron::Batch> {
    using Map = Eigen::Map<const velkaron::RowMatrix, 0, DStride>;
    using MapCaster = make_caster<Map>;

    static constexpr auto Name = MapCaster::Name;
    template <typename T_> using Cast = velkaron::Batch;
    template <typename T_> static constexpr bool can_cast() { return true; }

    MapCaster caster;
    object converted;  // a NumPy array read through NumPy's conversion, else unset
    velkaron::module::ArgumentError error;

    bool from_python(handle src, uint32_t flags, cleanup_list* cleanup) noexcept {
        try {
            return load(src, flags, cleanup);
        } catch (python_error& e) {
            return error.keep(e);
        } catch (...) {
            return false;
        }
    }

    // isinstance(o, <module>.<type_name>); false while that module is not
    // imported, since no such object can exist then.
    static bool is_instance_of_loaded(handle o, const char* module, const char* type_name) {
        object m = steal(PyImport_GetModule(str(module).ptr()));
        if (!m.is_valid()) {
            if (PyErr_Occurred()) throw python_error();
            return false;
        }
        const int found = PyObject_IsInstance(o.ptr(), getattr(m, type_name).ptr());
        if (found < 0) throw python_error();
        return found == 1;
    }

    bool load(handle src, uint32_t flags, cleanup_list* cleanup) {
        if (!cleanup) return false;  // nothing could keep a converted copy alive
        const uint32_t exact = flags & ~(uint32_t) cast_flags::convert;
        const bool convert = (flags & (uint32_t) cast_flags::convert) != 0;
        // An exact NumPy array, the common case, needs no look-up.
        if (std::strcmp(Py_TYPE(src.ptr())->tp_name, "numpy.ndarray") == 0)
            return load_numpy(src, flags, cleanup);
        if (is_instance_of_loaded(src, "numpy", "ndarray")) {
            if (is_instance_of_loaded(src, "numpy.ma", "MaskedArray")) {
                error.type_error(
                    "masked arrays are not accepted: their masked samples would be read as data. "
                    "Pass m.filled(np.nan) to read masked samples as NaN, or np.asarray(m) if the "
                    "hidden values are meant");
                return true;
            }
            return load_numpy(src, flags, cleanup);
        }
        // A DLPack producer is asked for its capsule here rather than by
        // nanobind, which would swallow any error its __dlpack__ raises.
        if (hasattr(src, "__dlpack__")) {
            object capsule = dlpack_capsule(src);
            if (capsule.is_valid() && caster.from_python_(capsule, exact, cleanup)) return accept();
            // Another dtype: converted through the producer's own library.
            return convert && caster.from_python_(src, flags, cleanup) &&
                   accept();
        }
        if (PyObject_CheckBuffer(src.ptr())) {
            object array = module_::import_("numpy").attr("asarray")(src);
            cleanup->append(array.inc_ref().ptr());
            return load_numpy(array, flags, cleanup);
        }
        return convert && caster.from_python_(src, flags, cleanup) &&
               accept();
    }

    // A NumPy array: in place when it holds float64 values nanobind can view,
    // otherwise converted to float64 by NumPy, for the real dtypes.
    bool load_numpy(handle src, uint32_t flags, cleanup_list* cleanup) {
        const uint32_t exact = flags & ~(uint32_t) cast_flags::convert;
        if (caster.from_python_(src, exact, cleanup)) return accept();
        if (!(flags & (uint32_t) cast_flags::convert)) return false;
        object dtype = src.attr("dtype");
        const std::string kind = str(dtype.attr("kind")).c_str();
        if (kind.size() != 1 || std::strchr("biuf", kind[0]) == nullptr) return false;
        if (std::strcmp(Py_TYPE(src.ptr())->tp_name, "numpy.ndarray") == 0) {
            if (cast<int>(src.attr("ndim")) != 2) return false;
            converted = borrow(src);
            return true;
        }
        object copy = src.attr("astype")("float64");
        if (!caster.from_python_(copy, exact, cleanup)) return false;
        cleanup->append(copy.release().ptr());
        return accept();
    }

    // __dlpack__() for a read-only consumer; a producer that refuses the
    // unversioned form (or predates max_version) is asked for the other.
    static object dlpack_capsule(handle src) {
        object method = src.attr("__dlpack__");
        PyObject* capsule = PyObject_CallNoArgs(method.ptr());
        if (!capsule && (PyErr_ExceptionMatches(PyExc_BufferError) ||
                         PyErr_ExceptionMatches(PyExc_TypeError))) {
            PyErr_Clear();
            object kwargs = dict();
            kwargs["max_version"] = make_tuple(dlpack::major_version, dlpack::minor_version);
            capsule = PyObject_Call(method.ptr(), nanobind::tuple().ptr(), kwargs.ptr());
        }
        if (!capsule) throw python_error();
        return steal(capsule);
    }

    // The viewed array is usable: on the host, with no negative extent.
    bool accept() const {
        const auto& a = caster.caster.value;
        return a.device_type() == device::cpu::value && a.ndim() == 2 &&
               (int64_t) a.shape(0) >= 0 && (int64_t) a.shape(1) >= 0;
    }

    operator velkaron::Batch() {
        error.throw_if_kept();
        if (converted.is_valid()) return converting_batch(converted);
        const auto& a = caster.caster.value;
        const Eigen::Index rows = (Eigen::Index) a.shape(0), cols = (Eigen::Index) a.shape(1);
        const int64_t row_stride = a.stride(0), col_stride = a.stride(1);
        const bool zero_stride = (rows > 1 && row_stride == 0) || (cols > 1 && col_stride == 0);
        const bool misaligned = reinterpret_cast<std::uintptr_t>(a.data()) % alignof(double) != 0;
        // An empty array has nothing to read, whatever its strides.
        if (rows == 0 || cols == 0 || (!zero_stride && !misaligned))
            return velkaron::Batch(velkaron::SeriesMap(caster.operator Map()));

        // Copied sample by sample (its strides are in elements).
        const char* base = reinterpret_cast<const char*>(a.data());
        return velkaron::Batch(rows, cols, [=](Eigen::Index first, Eigen::Index count, velkaron::RowMatrix& out) {
            for (Eigen::Index i = 0; i < count; ++i)
                for (Eigen::Index j = 0; j < cols; ++j)
                    std::memcpy(&out(i, j),
                                base + ((first + i) * row_stride + j * col_stride) * (int64_t) sizeof(double),
                                sizeof(double));
        });
    }

    // Rows of a 2-D NumPy array of a real dtype, converted by
    // numpy.copyto(out, rows, casting="unsafe"): the values astype("float64")
    // gives, written straight into the chunk's buffer.
    static velkaron::Batch converting_batch(handle array) {
        object shape = array.attr("shape");
        const Eigen::Index rows = cast<Eigen::Index>(shape[0]), cols = cast<Eigen::Index>(shape[1]);
        object copyto = module_::import_("numpy").attr("copyto");
        object source = borrow(array);
        return velkaron::Batch(rows, cols, [=](Eigen::Index first, Eigen::Index count, velkaron::RowMatrix& out) {
            object part = steal(PySequence_GetSlice(source.ptr(), (Py_ssize_t) first, (Py_ssize_t) (first + count)));
            if (!part.is_valid()) throw python_error();
            const size_t extent[2] = {(size_t) count, (size_t) cols};
            object into = ndarray<numpy, double>(out.data(), 2, extent).cast(rv_policy::reference);
            copyto(into, part, arg("casting") = "unsafe");
        });
    }
};

NAMESPACE_END(detail)
NAMESPACE_END(NB_NAMESPACE)
