/*
 * Sends each interrupt check to the calling thread's stop flag if it has one, otherwise to the one
 * hook shared by all threads.
 */
#include "metrics/interrupt.h"

namespace velkaron {

namespace {
InterruptCheck interrupt_check = nullptr;
thread_local const std::atomic<bool>* stop_flag = nullptr;
}  // namespace

void set_interrupt_check(InterruptCheck check) { interrupt_check = check; }

void check_interrupt() {
    if (stop_flag) {
        if (stop_flag->load(std::memory_order_relaxed)) throw Stopped();
        return;
    }
    if (interrupt_check) interrupt_check();
}

// Keeps the previous flag so that nested StopFlags restore it, innermost first.
StopFlag::StopFlag(const std::atomic<bool>& stop) : outer_(stop_flag) { stop_flag = &stop; }
StopFlag::~StopFlag() { stop_flag = outer_; }

}  // namespace velkaron
