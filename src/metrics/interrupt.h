// The interrupt hook shared by the engine and the kernels. The engine calls
// it between chunks of rows; a kernel that walks one long row calls it
// between pieces of that row, so Ctrl-C is heard within a fraction of a
// second whatever the shape. It may throw to stop the evaluation (the module
// raises a pending KeyboardInterrupt so). The kernels know nothing of Python.
#pragma once

namespace velkaron {

using InterruptCheck = void (*)();
void set_interrupt_check(InterruptCheck check);

// Runs the hook, if one is set.
void check_interrupt();

// Samples a kernel may read between two checks (a piece): 7 to 13 ms of work
// for the slowest kernels (the quantiles, 6 to 12 ns a sample), so a Ctrl-C
// is heard within a fraction of a second, and the check costs nothing beside.
constexpr long long INTERRUPT_PIECE_SAMPLES = 1LL << 20;

}  // namespace velkaron
