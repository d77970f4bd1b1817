// The input of compute and of every C_ts_<name>: N series of T samples,
// handed to the kernels a chunk of rows at a time.
#pragma once

#include "metrics/interrupt.h"
#include "metrics/kernel.h"
#include "metrics/pieces.h"

#include <algorithm>
#include <functional>
#include <optional>

namespace velkaron {

// An array the kernels can read is viewed in place. One that must first be
// converted to float64 or compacted (another dtype, a broadcast view, a
// misaligned buffer) is read into a buffer a chunk of rows at a time, and
// few long rows a piece of samples at a time (metrics/pieces.h), so no copy
// of the whole array is made.
class Batch {
public:
    // Writes sample j of row first + i, for i < count and begin <= j < end,
    // to out[i * ld + j - begin].
    using Reader = std::function<void(Eigen::Index first, Eigen::Index count, Eigen::Index begin,
                                      Eigen::Index end, double* out, Eigen::Index ld)>;

    explicit Batch(const SeriesMap& view) : rows_(view.rows()), cols_(view.cols()), view_(view) {}
    Batch(Eigen::Index rows, Eigen::Index cols, Reader read)
        : rows_(rows), cols_(cols), read_(std::move(read)) {}

    Eigen::Index rows() const { return rows_; }
    Eigen::Index cols() const { return cols_; }
    bool in_place() const { return view_.has_value(); }

    // The input viewed in place, or null when it is read through a Reader.
    const SeriesMap* view() const { return view_ ? &*view_ : nullptr; }

    // Samples begin .. end - 1 of row `row` into out, of a batch that is not
    // in place.
    void read(Eigen::Index row, Eigen::Index begin, Eigen::Index end, double* out) const {
        read_(row, 1, begin, end, out, end - begin);
    }

    // Rows first .. first + count - 1 as a batch of their own (a worker
    // thread's share), viewed in place or read through this batch, which
    // must outlive it.
    Batch rows(Eigen::Index first, Eigen::Index count) const {
        if (view_) return Batch(SeriesMap(view_->middleRows(first, count)));
        return Batch(count, cols_, [this, first](Eigen::Index f, Eigen::Index c, Eigen::Index begin, Eigen::Index end,
                                                 double* out, Eigen::Index ld) { read_(first + f, c, begin, end, out, ld); });
    }

    // Rows first .. first + count - 1: a view of the input, or their copy
    // in `buffer`, read a piece of columns at a time with an interrupt check
    // between pieces.
    SeriesMap chunk(Eigen::Index first, Eigen::Index count, RowMatrix& buffer) const {
        if (view_) return view_->middleRows(first, count);
        buffer.resize(count, cols_);  // std::bad_alloc -> MemoryError
        if (count == 0 || cols_ == 0) return SeriesMap(buffer);
        const Eigen::Index step = std::max<Eigen::Index>(1, INTERRUPT_PIECE_SAMPLES / count);
        for (Eigen::Index begin = 0; begin < cols_; begin += step) {
            if (begin > 0) check_interrupt();
            read_(first, count, begin, std::min(cols_, begin + step), buffer.data() + begin, cols_);
        }
        return SeriesMap(buffer);
    }

    // Rows first .. first + count - 1 (a batch that is not in place), read a
    // piece of columns at a time.
    RowPieces pieces(Eigen::Index first, Eigen::Index count) const {
        const Reader& read = read_;
        return RowPieces(count, cols_, [&read, first, count](Eigen::Index begin, Eigen::Index end, RowMatrix& out) {
            read(first, count, begin, end, out.data(), out.cols());
            return SeriesMap(out);
        });
    }

private:
    Eigen::Index rows_, cols_;
    std::optional<SeriesMap> view_;
    Reader read_;
};

}  // namespace velkaron
