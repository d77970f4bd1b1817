// Which level's kernel table the engine calls, and which hypot the polar
// kernels use: both chosen once at import (the module passes VELKARON_LEVEL
// and VELKARON_HYPOT); the level is switched only by the test suite.
#include "engine/engine.h"
#include "metrics/polar/hypot.h"

#include <stdexcept>

namespace velkaron {

namespace {

const KernelTable* in_use = &baseline::KERNEL_TABLE;

std::string level_list(const std::vector<const KernelTable*>& tables) {
    std::string s;
    for (const KernelTable* t : tables) s += (s.empty() ? "" : ", ") + std::string(t->level);
    return s;
}

// A table with a kernel the catalogue names missing is a build fault: refused
// rather than called through a null pointer.
void check_complete(const KernelTable& table) {
    for (const MetricInfo& info : metric_registry()) {
        if (!(table.*info.kernel) || (info.family && !(table.*(info.family->pass))))
            throw std::logic_error(std::string("the ") + table.level + " kernel table has no kernel for " +
                                   info.name);
    }
}

}  // namespace

const KernelTable& kernels() { return *in_use; }

std::vector<const KernelTable*> built_levels() {
#if defined(VELKARON_HAS_V3)
    return {&baseline::KERNEL_TABLE, &v3::KERNEL_TABLE};
#else
    return {&baseline::KERNEL_TABLE};
#endif
}

std::vector<const KernelTable*> runnable_levels() {
    std::vector<const KernelTable*> runnable{&baseline::KERNEL_TABLE};
#if defined(VELKARON_HAS_V3)
    if (cpu_has_v3()) runnable.push_back(&v3::KERNEL_TABLE);
#endif
    return runnable;
}

void use_kernel_level(const std::string& level) {
    const std::vector<const KernelTable*> runnable = runnable_levels();
    const KernelTable* chosen = level.empty() ? runnable.back() : nullptr;
    for (const KernelTable* t : runnable)
        if (level == t->level) chosen = t;
    if (!chosen) {
        const char* why = level == "baseline" || level == "x86-64-v3" ? " is not built into this module"
                                                                         : " is not a kernel level";
        for (const KernelTable* t : built_levels())
            if (level == t->level) why = " cannot run on this CPU";
        throw std::invalid_argument("VELKARON_LEVEL=" + level + why + "; the accepted values here are: " +
                                    level_list(runnable));
    }
    check_complete(*chosen);
    in_use = chosen;
}

void use_hypot(const char* setting) { choose_hypot(setting); }

}  // namespace velkaron
