// Work split into chunks, run on native threads while the interpreter lock
// is released: the one way the threads module runs the engine.
#pragma once

#include <Eigen/Core>

#include <functional>

namespace velkaron::threads {

// Runs work(c) once for every c in 0 .. chunks - 1 on min(n_threads, chunks)
// threads started for this call (each takes the next chunk not taken), with
// the interpreter lock released. The calling thread holds the lock on entry
// and on return; meanwhile it waits, taking the lock every WAIT_MS to run the
// handlers of signals that arrived (Ctrl-C). On an exception (a signal
// handler's, or a chunk's) every thread stops at its next chunk or interrupt
// check, all are joined, and the exception is rethrown here: a signal's
// first, else that of the lowest chunk that failed, as one thread running
// the chunks in order would have raised it. No thread outlives the call.
void run_chunks(Eigen::Index chunks, int n_threads, const std::function<void(Eigen::Index)>& work);

// How often the waiting thread checks for signals: Ctrl-C is heard within
// this and one interrupt piece of the workers.
constexpr int WAIT_MS = 50;

}  // namespace velkaron::threads
