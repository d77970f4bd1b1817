// The families of metrics (kernel.h: FamilyFn): one enum class each, whose
// members are the names of the family's metrics in metrics.def, in catalogue
// order, then `count`. The catalogue files each metric under its member; the
// family's pass writes out[member]. A family's size is its member count
// (kernel.h: MEMBERS).
//
// While a family's enum is written, VELKARON_IN_<family>(name) adds the name
// for that family and nothing for every other. A new family is one more
// VELKARON_IN_ line and one more enum here.
#pragma once

namespace velkaron {

#define VELKARON_IN_NoFamily(name)
#define VELKARON_IN_Reductions(name)
#define VELKARON_IN_Differences(name)
#define VELKARON_IN_Moments(name)
#define VELKARON_IN_Quantiles(name)
#define VELKARON_IN_Shape(name)
#define VELKARON_IN_Quadrants(name)

// basic: one pass over each row.
#undef VELKARON_IN_Reductions
#define VELKARON_IN_Reductions(name) name,
#define VELKARON_METRIC(name, group, description, family, kernel, table, nan) VELKARON_IN_##family(name)
enum class Reductions {
#include "metrics/metrics.def"
    count
};
#undef VELKARON_IN_Reductions
#define VELKARON_IN_Reductions(name)

// basic: one pass over each row's first differences.
#undef VELKARON_IN_Differences
#define VELKARON_IN_Differences(name) name,
#define VELKARON_METRIC(name, group, description, family, kernel, table, nan) VELKARON_IN_##family(name)
enum class Differences {
#include "metrics/metrics.def"
    count
};
#undef VELKARON_IN_Differences
#define VELKARON_IN_Differences(name)

// basic: one centring of each row and one pass of power sums.
#undef VELKARON_IN_Moments
#define VELKARON_IN_Moments(name) name,
#define VELKARON_METRIC(name, group, description, family, kernel, table, nan) VELKARON_IN_##family(name)
enum class Moments {
#include "metrics/metrics.def"
    count
};
#undef VELKARON_IN_Moments
#define VELKARON_IN_Moments(name)

// basic: one selection of each row's order statistics.
#undef VELKARON_IN_Quantiles
#define VELKARON_IN_Quantiles(name) name,
#define VELKARON_METRIC(name, group, description, family, kernel, table, nan) VELKARON_IN_##family(name)
enum class Quantiles {
#include "metrics/metrics.def"
    count
};
#undef VELKARON_IN_Quantiles
#define VELKARON_IN_Quantiles(name)

// polar: one vertex table and one set of vertices per row.
#undef VELKARON_IN_Shape
#define VELKARON_IN_Shape(name) name,
#define VELKARON_METRIC(name, group, description, family, kernel, table, nan) VELKARON_IN_##family(name)
enum class Shape {
#include "metrics/metrics.def"
    count
};
#undef VELKARON_IN_Shape
#define VELKARON_IN_Shape(name)

// polar: one clipping of each polygon to the four quadrants.
#undef VELKARON_IN_Quadrants
#define VELKARON_IN_Quadrants(name) name,
#define VELKARON_METRIC(name, group, description, family, kernel, table, nan) VELKARON_IN_##family(name)
enum class Quadrants {
#include "metrics/metrics.def"
    count
};
#undef VELKARON_IN_Quadrants
#define VELKARON_IN_Quadrants(name)

// The metrics of no family.
#undef VELKARON_IN_NoFamily
#define VELKARON_IN_NoFamily(name) name,
#define VELKARON_METRIC(name, group, description, family, kernel, table, nan) VELKARON_IN_##family(name)
enum class NoFamily {
#include "metrics/metrics.def"
    count
};
#undef VELKARON_IN_NoFamily
#define VELKARON_IN_NoFamily(name)

#undef VELKARON_IN_NoFamily
#undef VELKARON_IN_Reductions
#undef VELKARON_IN_Differences
#undef VELKARON_IN_Moments
#undef VELKARON_IN_Quantiles
#undef VELKARON_IN_Shape
#undef VELKARON_IN_Quadrants

}  // namespace velkaron
