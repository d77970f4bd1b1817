// How a Python array becomes a SeriesMap.
//
// nanobind's own Eigen::Ref caster would do, with two exceptions that this
// caster settles before a kernel runs:
//  - a stride of 0 (a broadcast view) means "default stride" to Eigen::Ref,
//    so the kernels would read outside the caller's array;
//  - a float64 buffer whose address is not a multiple of 8 bytes would be read
//    through misaligned double loads.
// Both are copied into a compact float64 matrix owned by the caster for the
// duration of the call. NumPy arrays that nanobind cannot view at all (a
// non-native byte order, strides that are not whole elements, float16, long
// double) are converted to float64 by NumPy. Arrays outside host memory are
// refused.
#pragma once

#include "catalogue/catalogue.h"

#include <nanobind/eigen/dense.h>
#include <nanobind/nanobind.h>

#include <cstdint>
#include <cstring>

NAMESPACE_BEGIN(NB_NAMESPACE)
NAMESPACE_BEGIN(detail)

template <>
struct type_caster<velkaron::SeriesMap> {
    using Map = Eigen::Map<const velkaron::RowMatrix, 0, DStride>;
    using MapCaster = make_caster<Map>;

    static constexpr auto Name = MapCaster::Name;
    template <typename T_> using Cast = velkaron::SeriesMap;
    template <typename T_> static constexpr bool can_cast() { return true; }

    MapCaster caster;
    velkaron::RowMatrix compact;

    bool from_python(handle src, uint32_t flags, cleanup_list* cleanup) noexcept {
        // In place first; a float64 copy only for arrays of another dtype.
        const uint32_t exact = flags & ~(uint32_t) cast_flags::convert;
        if (!caster.from_python_(src, exact, cleanup)) {
            if (!(flags & (uint32_t) cast_flags::convert))
                return false;
            if (!caster.from_python_(src, flags, cleanup) && !from_numpy_copy(src, exact, cleanup))
                return false;
        }
        return caster.caster.value.device_type() == device::cpu::value;
    }

    bool from_numpy_copy(handle src, uint32_t flags, cleanup_list* cleanup) noexcept {
        if (!cleanup) return false;
        try {
            if (!hasattr(src, "dtype") || !hasattr(src, "astype")) return false;
            object dtype = src.attr("dtype");
            if (!hasattr(dtype, "kind")) return false;
            str kind(dtype.attr("kind"));
            const char* k = kind.c_str();
            if (k[0] == '\0' || k[1] != '\0' || std::strchr("biuf", k[0]) == nullptr) return false;
            object copy = src.attr("astype")("float64");
            if (!caster.from_python_(copy, flags, cleanup)) return false;
            cleanup->append(copy.release().ptr());
            return true;
        } catch (...) {
            PyErr_Clear();
            return false;
        }
    }

    operator velkaron::SeriesMap() {
        const auto& a = caster.caster.value;
        const Eigen::Index rows = (Eigen::Index) a.shape(0), cols = (Eigen::Index) a.shape(1);
        const int64_t row_stride = a.stride(0), col_stride = a.stride(1);
        const bool zero_stride = (rows > 1 && row_stride == 0) || (cols > 1 && col_stride == 0);
        const bool misaligned = reinterpret_cast<std::uintptr_t>(a.data()) % alignof(double) != 0;
        // An empty array has nothing to read, whatever its strides.
        if (rows == 0 || cols == 0 || (!zero_stride && !misaligned))
            return velkaron::SeriesMap(caster.operator Map());

        compact.resize(rows, cols);  // std::bad_alloc -> MemoryError
        const char* base = reinterpret_cast<const char*>(a.data());
        for (Eigen::Index i = 0; i < rows; ++i)
            for (Eigen::Index j = 0; j < cols; ++j)
                std::memcpy(&compact(i, j),
                            base + (i * row_stride + j * col_stride) * (int64_t) sizeof(double),
                            sizeof(double));
        return velkaron::SeriesMap(compact);
    }
};

NAMESPACE_END(detail)
NAMESPACE_END(NB_NAMESPACE)
