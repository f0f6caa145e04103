// The longest time the event loop went without running a 5 ms timer, for the
// screen benchmarks' stalls of the main thread; counted from its making. With
// it, the main thread's own CPU time in that gap and the time it was ready to
// run but waited for a core: on a busy machine a gap may be time the thread
// waited for a core, not work it did. What is left of the gap is time the
// thread was blocked (a sync of a file, a wait for another thread).
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>

namespace vellorin::bench {

struct StallWatch {
    StallWatch() {
        clock.start();
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            const qint64 cpu = threadCPU();
            const qint64 queued = threadQueued();
            if (now - last > longest) {
                longest = now - last;
                longestCPU = cpu - lastCPU;
                longestQueued = queued - lastQueued;
            }
            last = now;
            lastCPU = cpu;
            lastQueued = queued;
        });
        timer.start();
        last = clock.nsecsElapsed();
        lastCPU = threadCPU();
        lastQueued = threadQueued();
    }
    // Nanoseconds of CPU the calling thread used so far.
    static qint64 threadCPU() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<qint64>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    }
    // Nanoseconds the calling thread was ready to run but waited for a core, so
    // far (the scheduler's own count); 0 where the system does not keep it.
    static qint64 threadQueued() {
        FILE* stats = std::fopen("/proc/thread-self/schedstat", "r");
        if (!stats) return 0;
        long long running = 0, waiting = 0;
        if (std::fscanf(stats, "%lld %lld", &running, &waiting) != 2) waiting = 0;
        std::fclose(stats);
        return waiting;
    }
    double longestMs() const { return static_cast<double>(longest) / 1e6; }
    double longestCPUMs() const { return static_cast<double>(longestCPU) / 1e6; }
    double longestQueuedMs() const { return static_cast<double>(longestQueued) / 1e6; }
    // Starts the longest stall again from now.
    void restart() {
        longest = longestCPU = longestQueued = 0;
        last = clock.nsecsElapsed();
        lastCPU = threadCPU();
        lastQueued = threadQueued();
    }
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    qint64 lastCPU = 0;
    qint64 longestCPU = 0;
    qint64 lastQueued = 0;
    qint64 longestQueued = 0;
};

} // namespace vellorin::bench
