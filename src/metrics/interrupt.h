// The interrupt hook shared by the engine and the kernels. The engine calls
// it between chunks of rows; a kernel that walks one long row calls it
// between pieces of that row, so Ctrl-C is heard within a fraction of a
// second whatever the shape. It may throw to stop the evaluation (the module
// raises a pending KeyboardInterrupt so). The kernels know nothing of Python.
//
// A worker thread (src/threads) must not call Python: while it holds a
// StopFlag, check_interrupt on that thread reads the flag in place of the
// hook, and throws Stopped once the flag is set.
#pragma once

#include <atomic>

namespace velkaron {

using InterruptCheck = void (*)();
void set_interrupt_check(InterruptCheck check);

// Runs the hook, if one is set, or on a thread that holds a StopFlag, throws
// Stopped when its flag is set.
void check_interrupt();

// What check_interrupt throws on a worker whose stop flag is set: the work is
// abandoned, its caller reports why.
struct Stopped {};

// For its lifetime, check_interrupt on this thread reads `stop`.
class StopFlag {
public:
    explicit StopFlag(const std::atomic<bool>& stop);
    ~StopFlag();
    StopFlag(const StopFlag&) = delete;
    StopFlag& operator=(const StopFlag&) = delete;

private:
    const std::atomic<bool>* outer_;
};

// Samples a kernel may read between two checks (a piece): 7 to 13 ms of work
// for the slowest kernels (the quantiles, 6 to 12 ns a sample), so a Ctrl-C
// is heard within a fraction of a second, and the check costs nothing beside.
constexpr long long INTERRUPT_PIECE_SAMPLES = 1LL << 20;

}  // namespace velkaron
