// The list of levels (metrics/levels.h) as the engine chooses among them:
// made in metrics/levels.cpp, without the list of metrics, so that the
// engine does not depend on it.
#pragma once

#include <vector>

namespace velkaron {

struct KernelTable;        // metrics/kernel_table.h
enum class HypotForm;      // metrics/polar/hypot.h

// A level of the list: its name (VELKARON_LEVEL, show_config), its table
// (null where this build does not hold it), the rows in one of its vectors,
// whether its lanes give the library's hypot bit for bit on every pair
// (xs[i], ys[i]) computed by `form` (metrics/polar/hypot.h), and whether
// this CPU runs it.
struct Level {
    const char* name;
    const KernelTable* table;
    int lanes;
    bool (*check_hypot)(HypotForm form, const std::vector<double>& xs, const std::vector<double>& ys);
    bool (*runs_here)();
};

// Every level, built or not, in order of preference: the baseline first and
// the best last, as show_config lists them (metrics/levels.cpp).
const std::vector<Level>& levels();

}  // namespace velkaron
