// The metric catalogue: the shared types of every kernel, the ordered table of
// metrics, its name index and the batch evaluation behind `compute`.
#pragma once

#include <Eigen/Core>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace velkaron {

using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Read-only view of the input: row i is series i, column j is time step j,
// both reached through their strides (never assumed contiguous).
using SeriesMap = Eigen::Ref<const RowMatrix, 0, Eigen::Stride<Eigen::Dynamic, Eigen::Dynamic>>;

// Result of `compute`: one row per series, one column per requested name.
using FeatureMatrix = RowMatrix;

// Every kernel: reads the view, returns exactly rows() values.
using MetricFn = Eigen::VectorXd (*)(const SeriesMap&);

// The input of compute and of every C_ts_<name>: N series of T samples,
// handed to the kernels a chunk of rows at a time. An array the kernels can
// read is viewed in place. One that must first be converted to float64 or
// compacted (another dtype, a broadcast view, a misaligned buffer) is read
// one chunk at a time into a buffer, so no copy of the whole array is made.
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

// A kernel's walk over a whole batch: the C_ts_<name> functions.
using BatchFn = Eigen::VectorXd (*)(const Batch&);

// Metrics that share work (one selection of each row's order statistics,
// one centring, one set of vertices, one clipping of each polygon): when
// compute is asked for two or more members of a family, one
// pass of its FamilyFn over the rows writes every wanted member's values,
// out[m] for member m (nullptr: not wanted), the very values of the
// members' own kernels.
using FamilyFn = void (*)(const SeriesMap& x, double* const* out);

struct Family {
    FamilyFn fn;
    int size;  // members 0 .. size - 1
};

// One member of a family alone: its values from the family's pass with no
// other member wanted.
template <int Size>
Eigen::VectorXd family_member(FamilyFn pass, const SeriesMap& x, int member) {
    Eigen::VectorXd r(x.rows());
    double* out[Size] = {};
    out[member] = r.data();
    pass(x, out);
    return r;
}

struct MetricInfo {
    std::string name;
    std::string group;
    std::string description;
    MetricFn fn;        // the kernel: one pass over the rows it is given
    BatchFn batch_fn;   // fn over chunks of the rows, interruptible between them
    const Family* family = nullptr;
    int member = 0;     // its place in the family
};

// Called between chunks of rows by every evaluation that has more than one
// chunk: it may throw to stop the evaluation (the module raises a pending
// KeyboardInterrupt so). The catalogue and the kernels know nothing of Python.
using InterruptCheck = void (*)();
void set_interrupt_check(InterruptCheck check);

// A name outside the catalogue: a ValueError "Unknown metric: <name>" in
// Python. The name may hold NUL characters, which what() (a C string) would
// cut short, so the module builds the message from name().
class UnknownMetric : public std::invalid_argument {
public:
    explicit UnknownMetric(const std::string& name)
        : std::invalid_argument("Unknown metric: " + name), name_(name) {}
    const std::string& name() const noexcept { return name_; }

private:
    std::string name_;
};

using MetricTriple = std::tuple<std::string, std::string, std::string>;

const std::vector<MetricInfo>& metric_registry();

std::vector<MetricTriple> list_metrics_impl();
FeatureMatrix compute_metrics(const std::vector<std::string>& names, const Batch& data);

}  // namespace velkaron
