// The metric catalogue: the shared types of every kernel, the ordered table of
// metrics, its name index and the batch evaluation behind `compute`.
#pragma once

#include <Eigen/Core>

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

struct MetricInfo {
    std::string name;
    std::string group;
    std::string description;
    MetricFn fn;        // the kernel: one pass over the rows it is given
    MetricFn batch_fn;  // fn over chunks of the rows, interruptible between them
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
FeatureMatrix compute_metrics(const std::vector<std::string>& names, const SeriesMap& data);

}  // namespace velkaron
