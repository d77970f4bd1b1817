/*
 * Hands out chunk numbers from a shared counter to a set of native threads while the calling
 * thread waits for them without the interpreter lock. A chunk's exception, a failed thread start
 * or a Python signal handler's error raises one shared stop flag, which the workers read between
 * chunks. The caller sleeps until the count of running workers is zero, joins them, and only then
 * rethrows.
 */
#include "threads/run_chunks.h"

#include "metrics/interrupt.h"

#include <nanobind/nanobind.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace nb = nanobind;

namespace velkaron::threads {

namespace {

using Eigen::Index;

// What the threads of one call share.
struct Run {
    Run(const std::function<void(Index)>& w, Index n) : work(w), chunks(n) {}

    // A reference, not a copy: it holds because the workers are joined before run_chunks returns.
    const std::function<void(Index)>& work;
    Index chunks;
    std::atomic<Index> next{0};
    std::atomic<bool> stop{false};
    std::mutex mutex;  // guards the members below
    std::condition_variable finished;
    int running = 0;
    std::exception_ptr error;
    Index error_chunk = std::numeric_limits<Index>::max();

    // The lowest chunk number wins; -1, for a failed thread start, beats them all.
    void fail(Index chunk, std::exception_ptr e) {
        std::lock_guard<std::mutex> lock(mutex);
        if (chunk < error_chunk) {
            error = std::move(e);
            error_chunk = chunk;
        }
        stop = true;
    }
};

void worker(Run& run) {
    {
        const StopFlag hears(run.stop);
        while (!run.stop.load(std::memory_order_relaxed)) {
            // Each number goes to one thread. The counter may pass the end: two threads on 3
            // chunks leave it at 5.
            const Index c = run.next.fetch_add(1);
            if (c >= run.chunks) break;
            try {
                run.work(c);
            } catch (const Stopped&) {
                break;
            } catch (...) {
                run.fail(c, std::current_exception());
            }
        }
    }
    std::lock_guard<std::mutex> lock(run.mutex);
    --run.running;
    run.finished.notify_all();
}

}  // namespace

void run_chunks(Index chunks, int n_threads, const std::function<void(Index)>& work) {
    Run run(work, chunks);
    // 8 threads asked for 3 chunks give 3, and 0 asked gives 1; with no chunks none start and work
    // is not called.
    const int count = static_cast<int>(std::min<Index>(std::max(n_threads, 1), chunks));
    std::exception_ptr signal;
    {
        nb::gil_scoped_release unlocked;
        std::vector<std::thread> threads;
        threads.reserve(static_cast<std::size_t>(count));
        try {
            for (int t = 0; t < count; ++t) {
                {
                    // Counted before the start, or a quick worker could count itself out first.
                    std::lock_guard<std::mutex> lock(run.mutex);
                    ++run.running;
                }
                try {
                    threads.emplace_back(worker, std::ref(run));
                } catch (...) {
                    std::lock_guard<std::mutex> lock(run.mutex);
                    --run.running;
                    throw;
                }
            }
        } catch (...) {
            // No thread could be started (std::system_error): those that
            // were stop, and the call fails as that chunk would.
            run.fail(-1, std::current_exception());
        }
        std::unique_lock<std::mutex> lock(run.mutex);
        while (run.running > 0) {
            if (run.finished.wait_for(lock, std::chrono::milliseconds(WAIT_MS), [&run] { return run.running == 0; }))
                break;
            if (signal) continue;
            // Released while a signal handler runs, so that workers can still finish and count
            // themselves out.
            lock.unlock();
            {
                nb::gil_scoped_acquire locked;
                if (PyErr_CheckSignals() != 0) {
                    try {
                        throw nb::python_error();
                    } catch (...) {
                        signal = std::current_exception();
                    }
                    run.stop = true;
                }
            }
            lock.lock();
        }
        lock.unlock();
        // A zero count does not mean the threads have exited, and they use run, which lives on
        // this stack.
        for (std::thread& t : threads) t.join();
    }
    if (signal) std::rethrow_exception(signal);
    if (run.error) std::rethrow_exception(run.error);
}

}  // namespace velkaron::threads
