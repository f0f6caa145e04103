// Stand-ins the conversation tests build sessions over: a clock moved by
// hand, an audio engine that plays nothing and lets the test feed its
// microphone, a link scripted event by event, and media controls that count.
#pragma once

#include "live/dive/DiveAudioEngine.hpp"
#include "live/dive/DiveLink.hpp"
#include "live/dive/DiveRemote.hpp"
#include "live/dive/DiveSession.hpp"
#include "tests/core/base/WaitFor.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>
#include <memory>
#include <vector>

namespace vellorin::test {

// The process's application object, whichever fixture made it first.
inline void diveApplication() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "live_dive_tests";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

inline bool runUntil(const std::function<bool()>& done, int milliseconds = 5000) {
    return testing_support::waitFor(done, milliseconds);
}

struct HandClock : SpeechClock {
    TimePoint at = TimePoint{} + std::chrono::hours(1);
    TimePoint now() const override { return at; }
    void advance(double seconds) {
        at += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    }
};

// What a fake engine did, kept by the test after the engine is gone.
struct EngineLog {
    AudioInput::Tap tap;
    AudioFormat route{48000, 1};
    bool failStart = false;
    std::vector<std::vector<float>> scheduled;
    std::vector<std::function<void()>> pending; // completions not yet run
    int starts = 0, stops = 0, playerStops = 0;
    std::function<void()> configurationChange;
    // Run as the engine stops, as the sound server's output runs the event loop while it goes.
    std::function<void()> whileStopping;
    bool voiceProcessing = false;
    // Off: every buffer counts as played the moment it is scheduled, and nothing is kept.
    bool keepScheduled = true;
    std::optional<std::chrono::steady_clock::time_point> firstScheduled;
    void playAll() {
        auto now = std::move(pending);
        pending.clear();
        for (auto& done : now) done();
    }
};

class FakeEngine final : public DiveAudioEngine {
public:
    explicit FakeEngine(std::shared_ptr<EngineLog> log) : log(std::move(log)) {}
    void setVoiceProcessing(bool on) override { log->voiceProcessing = on; }
    AudioInput::Route inputRoute() override { return {log->route, log->route}; }
    AudioFormat outputFormat() override { return {48000, 2}; }
    void installTap(AudioFormat, Tap tap) override { log->tap = std::move(tap); }
    void removeTap() override { log->tap = nullptr; }
    void start() override {
        if (log->failStart) throw AudioInputError("no device");
        ++log->starts;
        runningNow = true;
        log->configurationChange = [this] {
            if (onConfigurationChange) onConfigurationChange();
        };
    }
    void stop() override {
        ++log->stops;
        runningNow = false;
        if (log->whileStopping) log->whileStopping();
    }
    bool isRunning() const override { return runningNow; }
    void schedule(std::vector<float> samples, std::function<void()> played) override {
        if (!log->firstScheduled) log->firstScheduled = std::chrono::steady_clock::now();
        if (!log->keepScheduled) {
            played();
            return;
        }
        log->scheduled.push_back(std::move(samples));
        log->pending.push_back(std::move(played));
    }
    void play() override { playing = true; }
    void stopPlayer() override {
        ++log->playerStops;
        playing = false;
        log->playAll();
    }
    bool isPlaying() const override { return playing; }
    ~FakeEngine() override { log->configurationChange = nullptr; }

private:
    std::shared_ptr<EngineLog> log;
    bool runningNow = false;
    bool playing = false;
};

inline DiveAudio::Dependencies fakeAudio(std::shared_ptr<EngineLog> log, std::shared_ptr<SpeechClock> clock) {
    DiveAudio::Dependencies made;
    made.engines = [log] { return std::make_unique<FakeEngine>(log); };
    made.clock = std::move(clock);
    made.settling = std::chrono::milliseconds(100);
    return made;
}

// A link the test drives: events pushed by hand, calls counted.
class ScriptedLink final : public DiveLink {
public:
    std::shared_ptr<DiveEventStream> open(DiveCard card, std::optional<QByteArray> image, TeacherLanguage,
                                          std::optional<DiveWalk> walk) override {
        opened = card;
        picture = image;
        moment = walk;
        stream = std::make_shared<DiveEventStream>();
        return stream;
    }
    void send(QByteArray audio) override {
        ++chunks;
        if (keepSent) sent.push_back(std::move(audio));
    }
    void end() override { ++ends; }
    void cancel() override {
        ++cancels;
        if (stream && !closed) {
            closed = true;
            stream->push(DiveEvent::ended("connection", std::nullopt));
            stream->finish();
        }
    }
    void push(DiveEvent event) {
        if (closed) return;
        bool last = event.isFinal();
        stream->push(std::move(event));
        if (last) {
            closed = true;
            stream->finish();
        }
    }

    std::shared_ptr<DiveEventStream> stream;
    std::optional<DiveCard> opened;
    std::optional<QByteArray> picture;
    std::optional<DiveWalk> moment;
    std::vector<QByteArray> sent;
    bool keepSent = true;
    int64_t chunks = 0;
    int ends = 0, cancels = 0;
    bool closed = false;
};

struct CountingRemote final : DiveRemote {
    void claim(std::string title, std::string artist, std::function<void()> handler) override {
        claims.emplace_back(std::move(title), std::move(artist));
        command = std::move(handler);
    }
    void release() override {
        ++releases;
        command = nullptr;
    }
    std::vector<std::pair<std::string, std::string>> claims;
    std::function<void()> command;
    int releases = 0;
};

} // namespace vellorin::test
