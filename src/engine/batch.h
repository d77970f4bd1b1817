// The input of compute and of every C_ts_<name>: N series of T samples,
// handed to the kernels a chunk of rows at a time.
#pragma once

#include "metrics/kernel.h"

#include <functional>
#include <optional>

namespace velkaron {

// An array the kernels can read is viewed in place. One that must first be
// converted to float64 or compacted (another dtype, a broadcast view, a
// misaligned buffer) is read one chunk at a time into a buffer, so no copy of
// the whole array is made.
class Batch {
public:
    // Writes rows first .. first + count - 1 into out, already count x cols.
    using Reader = std::function<void(Eigen::Index first, Eigen::Index count, RowMatrix& out)>;

    explicit Batch(const SeriesMap& view) : rows_(view.rows()), cols_(view.cols()), view_(view) {}
    Batch(Eigen::Index rows, Eigen::Index cols, Reader read)
        : rows_(rows), cols_(cols), read_(std::move(read)) {}

    Eigen::Index rows() const { return rows_; }
    Eigen::Index cols() const { return cols_; }
    bool in_place() const { return view_.has_value(); }

    // Rows first .. first + count - 1: a view of the input, or their copy
    // in `buffer`.
    SeriesMap chunk(Eigen::Index first, Eigen::Index count, RowMatrix& buffer) const {
        if (view_) return view_->middleRows(first, count);
        buffer.resize(count, cols_);  // std::bad_alloc -> MemoryError
        if (count > 0 && cols_ > 0) read_(first, count, buffer);
        return SeriesMap(buffer);
    }

private:
    Eigen::Index rows_, cols_;
    std::optional<SeriesMap> view_;
    Reader read_;
};

}  // namespace velkaron
