// How the arguments of the series entry (samples, starts, lengths, step,
// unpaired)
// become the engine's Batch of one row and SeriesList. Shared by _velkaron
// and the threads module.
#pragma once

#include "engine/engine.h"
#include "module/read_data.h"
#include "module/read_names.h"

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velkaron::module {

using Positions = nb::ndarray<const std::int64_t, nb::ndim<1>, nb::c_contig>;

// A 1-D NumPy array of integers as int64, contiguous, or nothing if `src`
// is not one. An unsigned value beyond the int64 range becomes the largest
// int64, which no array reaches: refused as past the samples, not as
// negative.
inline std::optional<Positions> read_positions(nb::handle src) {
    if (!is_instance(src, ndarray_type()) || extent_of(src.attr("ndim")) != 1)
        return std::nullopt;
    nb::object dtype = src.attr("dtype");
    const std::string kind = nb::cast<std::string>(dtype.attr("kind"));
    if (kind != "i" && kind != "u") return std::nullopt;
    nb::module_ np = nb::module_::import_("numpy");
    nb::object values = nb::borrow(src);
    if (kind == "u" && nb::cast<std::int64_t>(dtype.attr("itemsize")) == 8)
        values = np.attr("minimum")(values, np.attr("uint64")(std::numeric_limits<std::int64_t>::max()));
    values = np.attr("ascontiguousarray")(values, nb::arg("dtype") = "int64");
    Positions out;
    if (!nb::try_cast(values, out, false)) return std::nullopt;
    return out;
}

using Flags = nb::ndarray<const bool, nb::ndim<1>, nb::c_contig>;

// A 1-D NumPy array of bool, contiguous, or nothing if `src` is not one.
inline std::optional<Flags> read_flags(nb::handle src) {
    if (!is_instance(src, ndarray_type()) || extent_of(src.attr("ndim")) != 1 ||
        nb::cast<std::string>(src.attr("dtype").attr("kind")) != "b")
        return std::nullopt;
    nb::object values = nb::module_::import_("numpy").attr("ascontiguousarray")(src);
    Flags out;
    if (!nb::try_cast(values, out, false)) return std::nullopt;
    return out;
}

// The samples: a 1-D array the module reads, as the one row of a batch.
inline std::optional<Batch> read_samples(nb::handle src, Array& keep) {
    nb::object array = nb::borrow(src);
    if (!is_instance(src, ndarray_type())) {
        // Another producer (DLPack, the buffer protocol) through NumPy,
        // which views it where it can.
        if (!optional_attr(src, "__dlpack__").is_valid() && !PyObject_CheckBuffer(src.ptr()))
            return std::nullopt;
        array = nb::module_::import_("numpy").attr("asarray")(src);
    }
    if (extent_of(array.attr("ndim")) != 1) return std::nullopt;
    // A view of one row: no copy.
    nb::object row = nb::steal(PyObject_GetItem(array.ptr(), nb::make_tuple(nb::none(), nb::ellipsis()).ptr()));
    if (!row.is_valid()) throw nb::python_error();
    return read_data(row, keep);
}

// The arguments read: the names, the samples (kept alive by `keep`), the
// positions as int64, the step and the series asked for unpaired (none
// when `has_unpaired` is false).
struct SeriesArguments {
    std::vector<std::string> names;
    Array keep;
    std::optional<Batch> samples;
    Positions starts, lengths;
    Eigen::Index step = 1;
    Flags unpaired;
    bool has_unpaired = false;

    SeriesList list() const {
        return SeriesList{starts.data(), lengths.data(), (Eigen::Index) starts.shape(0), step,
                          has_unpaired ? unpaired.data() : nullptr};
    }
};

// False when an argument is not one the entry accepts (the caller refuses
// them all, as nanobind would); std::invalid_argument when starts and lengths,
// or unpaired and starts, differ in size; nanobind::python_error for an error of the caller's code.
inline bool read_series_arguments(nb::handle names, nb::handle samples, nb::handle starts, nb::handle lengths,
                                  nb::handle step, nb::handle unpaired, SeriesArguments& out) {
    std::optional<std::vector<std::string>> wanted = read_names(names);
    if (!wanted) return false;
    out.names = std::move(*wanted);
    std::optional<Batch> batch = read_samples(samples, out.keep);
    if (!batch) return false;
    out.samples.emplace(std::move(*batch));  // a Batch is built, not assigned
    std::optional<Positions> first = read_positions(starts);
    std::optional<Positions> count = read_positions(lengths);
    if (!first || !count || !PyLong_Check(step.ptr())) return false;
    std::optional<Flags> flags;
    if (!unpaired.is_none() && !(flags = read_flags(unpaired))) return false;
    if (first->shape(0) != count->shape(0))
        throw std::invalid_argument("starts and lengths differ in size: " + std::to_string(first->shape(0)) + " and " +
                                    std::to_string(count->shape(0)));
    if (flags && flags->shape(0) != first->shape(0))
        throw std::invalid_argument("unpaired and starts differ in size: " + std::to_string(flags->shape(0)) +
                                    " and " + std::to_string(first->shape(0)));
    // A step beyond the int64 range is taken as its nearest end, which the
    // engine refuses (below 1) or which reaches one sample per series.
    int overflow = 0;
    long long by = PyLong_AsLongLongAndOverflow(step.ptr(), &overflow);
    if (by == -1 && PyErr_Occurred()) throw nb::python_error();
    if (overflow != 0) by = overflow > 0 ? std::numeric_limits<long long>::max() : std::numeric_limits<long long>::min();
    out.starts = *first;
    out.lengths = *count;
    out.step = (Eigen::Index) by;
    if (flags) {
        out.unpaired = *flags;
        out.has_unpaired = true;
    }
    return true;
}

}  // namespace velkaron::module
