// What every kernel reads and returns, and how a family of kernels shares
// one pass over the rows.
#pragma once

#include <Eigen/Core>

#include <cstddef>

namespace velkaron {

using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Read-only view of the input: row i is series i, column j is time step j,
// both reached through their strides (never assumed contiguous).
using SeriesMap = Eigen::Ref<const RowMatrix, 0, Eigen::Stride<Eigen::Dynamic, Eigen::Dynamic>>;

// Every kernel: reads the view, returns exactly rows() values.
using MetricFn = Eigen::VectorXd (*)(const SeriesMap&);

// A family: metrics that share work (one selection of each row's order
// statistics, one centring, one set of vertices, one clipping of each
// polygon). Its members are an enum class ending in `count`
// (metrics/families.h). One pass of its FamilyFn over the rows writes every
// wanted member's values, out[m] for member m (nullptr: not wanted), the
// very values of the members' own kernels.
using FamilyFn = void (*)(const SeriesMap& x, double* const* out);

template <typename Member>
inline constexpr std::size_t MEMBERS = static_cast<std::size_t>(Member::count);

// The outputs of one family pass, addressed by member; out + i: the same
// outputs from row i on (a member not wanted stays null).
template <typename Member>
struct MemberOutputs {
    double* at[MEMBERS<Member>];

    explicit MemberOutputs(double* const* out) {
        for (std::size_t m = 0; m < MEMBERS<Member>; ++m) at[m] = out[m];
    }
    MemberOutputs operator+(Eigen::Index i) const {
        MemberOutputs r = *this;
        for (double*& p : r.at)
            if (p) p += i;
        return r;
    }
    double* operator[](Member m) const { return at[static_cast<std::size_t>(m)]; }
};

// One member of a family alone: its values from the family's pass with no
// other member wanted.
template <typename Member>
Eigen::VectorXd family_member(FamilyFn pass, const SeriesMap& x, Member member) {
    Eigen::VectorXd r(x.rows());
    double* out[MEMBERS<Member>] = {};
    out[static_cast<std::size_t>(member)] = r.data();
    pass(x, out);
    return r;
}

}  // namespace velkaron
