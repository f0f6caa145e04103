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

#include <fcntl.h>
#include <unistd.h>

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
                longestAt = last;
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
    // The file stays open for the thread: opening it at every tick cost the
    // main thread a tenth of its time in a session.
    static qint64 threadQueued() {
        struct Open {
            int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
            ~Open() {
                if (fd >= 0) ::close(fd);
            }
        };
        thread_local const Open stats;
        char text[96];
        const ssize_t got = stats.fd < 0 ? -1 : ::pread(stats.fd, text, sizeof text - 1, 0);
        if (got <= 0) return 0;
        text[got] = '\0';
        long long running = 0, waiting = 0;
        if (std::sscanf(text, "%lld %lld", &running, &waiting) != 2) waiting = 0;
        return waiting;
    }
    double longestMs() const { return static_cast<double>(longest) / 1e6; }
    double longestCPUMs() const { return static_cast<double>(longestCPU) / 1e6; }
    double longestQueuedMs() const { return static_cast<double>(longestQueued) / 1e6; }
    // When the longest stall began, in seconds since the watch was made or restarted.
    double longestAtSeconds() const { return static_cast<double>(longestAt - started) / 1e9; }
    // Starts the longest stall again from now.
    void restart() {
        longest = longestCPU = longestQueued = longestAt = 0;
        last = started = clock.nsecsElapsed();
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
    qint64 longestAt = 0;
    qint64 started = 0;
};

} // namespace vellorin::bench
