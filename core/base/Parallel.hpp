// Work split over the machine's cores for the few steps of a load that are
// long and cut into independent pieces (logs, card groups). The core has no
// event loop or thread pool of its own, so each call starts its workers and
// joins them before it returns: nothing runs beside the caller afterwards.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <sched.h>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

namespace vellorin::Parallel {

// How many workers a job of `items` should use: one per `itemsPerWorker`,
// at least one, at most the usable cores (and 8, past which a load's
// memory traffic, not its computing, sets the pace), divided by `sharers`
// when that many jobs run at once.
// The cores this process may run on: those of its affinity mask (a program
// started under `taskset` gets only those), else every core.
inline size_t usableCores() {
    static const size_t cores = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
            return static_cast<size_t>(CPU_COUNT(&set));
        return static_cast<size_t>(std::max(1u, std::thread::hardware_concurrency()));
    }();
    return cores;
}

inline size_t workersFor(size_t items, size_t itemsPerWorker, size_t sharers = 1) {
    const size_t cores = std::clamp<size_t>(usableCores(), 1, 8);
    return std::clamp<size_t>(items / std::max<size_t>(itemsPerWorker, 1), 1,
                              std::max<size_t>(cores / std::max<size_t>(sharers, 1), 1));
}

// How many of `jobs` run side by side share out the cores: all of them on
// four cores or more, and none on fewer, where a job left with one core
// finished last while the cores of the others waited (the load's bundle
// beside its review logs, on two cores).
inline size_t sharersOfCores(size_t jobs) { return usableCores() >= 4 ? jobs : 1; }

// Runs work(i) for every i below `count`, each on its own thread (the
// caller's thread runs i = 0), and returns once all have ended. The
// exception of the lowest i that threw is rethrown; the others are dropped.
// When the system gives no more threads, the caller runs the rest itself.
template <class Work> void forEach(size_t count, Work&& work) {
    if (count == 0) return;
    std::vector<std::exception_ptr> failures(count);
    const auto run = [&work, &failures](size_t i) {
        try {
            work(i);
        } catch (...) {
            failures[i] = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> workers;
        workers.reserve(count - 1);
        size_t started = 1;
        try {
            for (; started < count; ++started)
                workers.emplace_back(run, started);
        } catch (const std::system_error&) {
        }
        run(0);
        for (size_t i = started; i < count; ++i)
            run(i);
    }
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
}

// How many pieces `items` are cut into for `workers`: several a worker, so
// that a worker slowed by another program, or by a core taken from it, holds
// up a small piece rather than a whole share; one for a single worker.
inline size_t piecesFor(size_t items, size_t workers) {
    constexpr size_t piecesPerWorker = 8;
    return workers <= 1 ? std::min<size_t>(items, 1) : std::min(items, workers * piecesPerWorker);
}

// Runs work(p) for every p below `pieces` on `workers` threads (the caller's
// one of them), each taking the next piece not yet taken as it is free, and
// returns once all have ended; work(p, w) is also told the worker w below
// `workers` that runs it, for what each worker keeps for itself. The exception
// of the lowest piece that threw is rethrown; the others are dropped.
template <class Work> void forPieces(size_t pieces, size_t workers, Work&& work) {
    std::atomic<size_t> next{0};
    std::mutex failing;
    size_t failedPiece = pieces;
    std::exception_ptr failure;
    forEach(std::min(std::max<size_t>(workers, 1), pieces), [&](size_t worker) {
        for (size_t p; (p = next.fetch_add(1, std::memory_order_relaxed)) < pieces;) {
            try {
                if constexpr (std::is_invocable_v<Work&, size_t, size_t>) {
                    work(p, worker);
                } else {
                    work(p);
                }
            } catch (...) {
                std::lock_guard hold(failing);
                if (p < failedPiece) {
                    failedPiece = p;
                    failure = std::current_exception();
                }
            }
        }
    });
    if (failure) std::rethrow_exception(failure);
}

// Runs work(begin, end) over `items` cut into piecesFor(items, workers) ranges
// of about equal size, in pieces as forPieces hands them out.
template <class Work> void forRanges(size_t items, size_t workers, Work&& work) {
    const size_t ranges = piecesFor(items, workers);
    forPieces(ranges, workers, [&](size_t range) { work(items * range / ranges, items * (range + 1) / ranges); });
}

} // namespace vellorin::Parallel
