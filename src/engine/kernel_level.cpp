// Which level's kernel table the engine calls, and which hypot the polar
// kernels use: both chosen once at import (the module passes VELKARON_LEVEL
// and VELKARON_HYPOT); the level is switched only by the test suite. Both
// follow the list of levels (metrics/kernel_table.h).
#include "engine/engine.h"
#include "metrics/polar/hypot.h"

#include <stdexcept>

namespace velkaron {

namespace {

const Level* in_use = &levels().front();

std::string level_names(const std::vector<const Level*>& list) {
    std::string s;
    for (const Level* level : list) s += (s.empty() ? "" : ", ") + std::string(level->name);
    return s;
}

// A table with a kernel the catalogue names missing is a build fault: refused
// rather than called through a null pointer.
void check_complete(const Level& level) {
    for (const MetricInfo& info : metric_registry()) {
        if (!info.kernel(*level.table) || (info.family && !info.family->pass(*level.table)))
            throw std::logic_error(std::string("the ") + level.name + " kernel table has no kernel for " +
                                   info.name);
    }
}

}  // namespace

const KernelTable& kernels() { return *in_use->table; }

const Level& level_in_use() { return *in_use; }

std::vector<const Level*> built_levels() {
    std::vector<const Level*> built;
    for (const Level& level : levels())
        if (level.table) built.push_back(&level);
    return built;
}

std::vector<const Level*> runnable_levels() {
    std::vector<const Level*> runnable;
    for (const Level* level : built_levels())
        if (level->runs_here()) runnable.push_back(level);
    return runnable;
}

void use_kernel_level(const std::string& name) {
    const std::vector<const Level*> runnable = runnable_levels();
    const Level* chosen = name.empty() ? runnable.back() : nullptr;  // the best this CPU runs
    for (const Level* level : runnable)
        if (name == level->name) chosen = level;
    if (!chosen) {
        const char* why = " is not a kernel level";
        for (const Level& level : levels())
            if (name == level.name) why = level.table ? " cannot run on this CPU" : " is not built into this module";
        throw std::invalid_argument("VELKARON_LEVEL=" + name + why + "; the accepted values here are: " +
                                    level_names(runnable));
    }
    check_complete(*chosen);
    in_use = chosen;
}

}  // namespace velkaron
