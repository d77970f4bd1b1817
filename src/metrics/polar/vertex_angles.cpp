#include "metrics/polar/vertex_angles.h"

#include "metrics/interrupt.h"

#include <algorithm>
#include <cmath>

namespace velkaron {

namespace {

using Eigen::Index;

constexpr Index KEPT_ANGLES = Index(1) << 16;
// Angles between two interrupt checks while a table is built: a few
// milliseconds of sines and cosines.
constexpr Index BUILD_PIECE = Index(1) << 17;

// The tables of the call running on this thread, and the small table the
// thread's last call left (at most 1 MiB a thread).
thread_local AngleTables* in_scope = nullptr;
thread_local std::shared_ptr<const VertexAngles> left_by_last_call;

bool small(const VertexAngles& table) { return static_cast<Index>(table.cos.size()) <= KEPT_ANGLES; }

std::shared_ptr<const VertexAngles> build_vertex_angles(Index t) {
    auto a = std::make_shared<VertexAngles>();
    // Reserved, not resized: zeroing a long table first would be a stretch
    // of its own that no interrupt check breaks (half a second for 10^8
    // angles); its pages are touched piece by piece as it fills.
    a->cos.reserve(static_cast<std::size_t>(t));
    a->sin.reserve(static_cast<std::size_t>(t));
    const double td = static_cast<double>(t);
    for (Index j0 = 0; j0 < t; j0 += BUILD_PIECE) {
        if (j0 > 0) check_interrupt();
        const Index j1 = std::min(t, j0 + BUILD_PIECE);
        for (Index j = j0; j < j1; ++j) {
            // (j * 2pi) / T, not j * (2pi / T): the two differ in the last bit.
            const double theta = (static_cast<double>(j) * TWO_PI) / td;
            a->cos.push_back(std::cos(theta));
            a->sin.push_back(std::sin(theta));
        }
    }
    return a;
}

}  // namespace

AngleScope::AngleScope(AngleTables& tables) : tables_(tables), outer_(in_scope) {
    if (!tables_.last) tables_.last = std::move(left_by_last_call);
    left_by_last_call = nullptr;
    in_scope = &tables_;
}

AngleScope::~AngleScope() {
    in_scope = outer_;
    if (tables_.last && small(*tables_.last)) left_by_last_call = tables_.last;
    tables_.last = nullptr;
}

KeepLargeAngles::KeepLargeAngles(AngleTables& tables, bool keep) : tables_(tables), keep_(keep) {
    if (keep_) tables_.keep_large = true;
}

KeepLargeAngles::~KeepLargeAngles() {
    if (!keep_) return;
    tables_.keep_large = false;
    if (tables_.last && !small(*tables_.last)) tables_.last = nullptr;
}

std::shared_ptr<const VertexAngles> vertex_angles(Index t) {
    AngleTables* tables = in_scope;
    if (!tables) return build_vertex_angles(t);
    if (tables->last && static_cast<Index>(tables->last->cos.size()) == t) return tables->last;
    tables->last = nullptr;  // before the new table is built: never two tables kept at once
    std::shared_ptr<const VertexAngles> table = build_vertex_angles(t);
    if (tables->keep_large || small(*table)) tables->last = table;
    return table;
}

}  // namespace velkaron
