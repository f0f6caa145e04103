#include "live/walk/WalkClock.hpp"

#include "live/speech/STTError.hpp"

#include <QObject>
#include <QTimer>
#include <qcoro/qcorosignal.h>

namespace vellorin {

namespace {

class SystemWalkClock : public WalkClock {
public:
    double now() const override {
        using namespace std::chrono;
        return duration<double>(system_clock::now().time_since_epoch()).count();
    }

    QCoro::Task<> sleep(std::chrono::milliseconds duration, std::stop_token stop) override {
        if (stop.stop_requested()) throw SpeechCancelled();
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        // A stop arrives on the main thread (the walk's), where the timer lives.
        // stop() runs on the main thread, where the timer lives: restarting it
        // at zero ends the pause at once.
        std::stop_callback wake(stop, [&timer] { timer.start(0); });
        timer.start(duration);
        co_await qCoro(&timer, &QTimer::timeout);
        if (stop.stop_requested()) throw SpeechCancelled();
    }
};

} // namespace

std::shared_ptr<WalkClock> WalkClock::system() { return std::make_shared<SystemWalkClock>(); }

} // namespace vellorin
