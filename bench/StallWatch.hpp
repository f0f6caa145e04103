// The longest time the event loop went without running a 5 ms timer, for the
// screen benchmarks' stalls of the main thread; counted from its making. With
// it, the main thread's own CPU time in that gap: on a busy machine a gap may
// be time the thread waited for a core, not work it did.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <ctime>

namespace vellorin::bench {

struct StallWatch {
    StallWatch() {
        clock.start();
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            const qint64 cpu = threadCPU();
            if (now - last > longest) {
                longest = now - last;
                longestCPU = cpu - lastCPU;
            }
            last = now;
            lastCPU = cpu;
        });
        timer.start();
        last = clock.nsecsElapsed();
        lastCPU = threadCPU();
    }
    // Nanoseconds of CPU the calling thread used so far.
    static qint64 threadCPU() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<qint64>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    }
    double longestMs() const { return static_cast<double>(longest) / 1e6; }
    double longestCPUMs() const { return static_cast<double>(longestCPU) / 1e6; }
    // Starts the longest stall again from now.
    void restart() {
        longest = longestCPU = 0;
        last = clock.nsecsElapsed();
        lastCPU = threadCPU();
    }
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    qint64 lastCPU = 0;
    qint64 longestCPU = 0;
};

} // namespace vellorin::bench
