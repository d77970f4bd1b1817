// What the engine does with a list of names, shared by `compute` and the
// series entry (engine/series.cpp): the plan of the passes and kernels run
// on every chunk of rows, and the run of that plan over a batch.
#pragma once

#include "catalogue/catalogue.h"
#include "engine/batch.h"
#include "engine/engine.h"
#include "metrics/polar/vertex_angles.h"

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

namespace velkaron {

struct MetricPlan {
    // A pass of a family with two or more of its members wanted, or the
    // kernel of distinct[d] alone (family null); `reads`: it reads the
    // vertex-angle table.
    struct Job {
        const Family* family;
        std::size_t d;
        bool reads;
    };
    std::vector<const MetricInfo*> distinct;  // each wanted metric once, in order of first request
    std::vector<std::size_t> column_of;       // column k: the values of distinct[column_of[k]]
    std::vector<Job> jobs;                    // those that read the angles last
    std::ptrdiff_t readers = 0;               // jobs that read the angles
};

// The plan of `names`; UnknownMetric for a name outside the catalogue,
// before anything runs.
MetricPlan plan_metrics(const std::vector<std::string>& names);

// The result of n rows and the plan's columns; std::bad_alloc when its size
// does not fit.
FeatureMatrix feature_matrix(Eigen::Index n, const MetricPlan& plan);

// Where the rows of a batch go in the result: row r of the batch to row
// first + r, or, with `to`, to row to[r]; rows from `real` on (copies that
// fill a pair) are computed and dropped.
struct RowTargets {
    Eigen::Index first = 0;
    const Eigen::Index* to = nullptr;
    Eigen::Index real = std::numeric_limits<Eigen::Index>::max();
    const std::size_t* columns = nullptr;  // the plan's column k to result column columns[k] (null: k)
};

// Every NaN a metric gives is the one quiet NaN, +0x7FF8000000000000, but
// for those that pass a sample on (MetricInfo::passes_samples_on: min and
// max return a NaN first sample as it is). IEEE arithmetic leaves open
// which operand's NaN an operation returns (x86: the first's) and the sign
// of a NaN it makes (set on x86, clear on ARM), and a compiler may swap the
// operands of + and * in the lanes and not in the one-row code.
//
// from[0 .. count - 1] copied to `to` (which may be `from`), each NaN made
// the quiet NaN.
void copy_quiet_nans(const double* from, Eigen::Index count, double* to);

// What compute_rows keeps between its calls for one plan (the series
// entry's many small groups): each metric's values of a chunk, and the copy
// of a chunk read into a buffer.
struct RowScratch {
    std::vector<Eigen::VectorXd> values;
    RowMatrix buffer;
};

// The plan over every row of `data`, a chunk of rows at a time, with an
// interrupt check between chunks; each row's values go to its target row of
// `result`. `tables`: the call's vertex-angle tables, in scope
// (metrics/polar/vertex_angles.h: AngleScope); `scratch`: buffers it
// reuses.
void compute_rows(const MetricPlan& plan, const Batch& data, FeatureMatrix& result, RowTargets targets,
                  AngleTables& tables, RowScratch& scratch);
// The same with buffers of its own.
void compute_rows(const MetricPlan& plan, const Batch& data, FeatureMatrix& result, RowTargets targets,
                  AngleTables& tables);

}  // namespace velkaron
