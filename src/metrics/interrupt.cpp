/*
 * Keeps one process-wide hook, replaced by each set; while null, checks do nothing.
 */
#include "metrics/interrupt.h"

namespace velkaron {

namespace {
InterruptCheck interrupt_check = nullptr;
}

void set_interrupt_check(InterruptCheck check) { interrupt_check = check; }

void check_interrupt() {
    if (interrupt_check) interrupt_check();
}

}  // namespace velkaron
