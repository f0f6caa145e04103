// The audio of one conversation: the learner's microphone turned into wire
// chunks of 4,800 bytes (16-bit mono at 24 kHz, 100 ms), the teacher's PCM
// played with a 0.2 s preroll, a meter and a voice detector, and the
// half-duplex gate when the microphone is borrowed from a walk's listener.
//
// States: idle -> running (start) -> rebuilding (a route change) -> running
// or failed -> stopped (stop, or a start that threw); never restarted. The
// lock guards what the capture thread and the player's completions share
// with the main thread; it is never held while converting, scheduling,
// starting, stopping or calling out. Late completions and preroll timers are
// told apart by a generation that every flush and rebuild raises.
#pragma once

#include "live/dive/DiveAudioEngine.hpp"
#include "live/dive/DiveProtocol.hpp"
#include "live/speech/BufferSink.hpp"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace vellorin {

class SpeechListener;

class DiveAudioError : public std::runtime_error {
public:
    enum class Kind { noMicrophone, routeKeptChanging };
    explicit DiveAudioError(Kind kind);
    Kind kind;
    // The learner's text in the current teacher language.
    static std::string text(Kind kind);
    bool operator==(const DiveAudioError& other) const { return kind == other.kind; }
};

class DiveAudio : public QObject {
    Q_OBJECT
public:
    using OnMicrophone = std::function<void(const QByteArray& chunk)>;
    struct Dependencies {
        DiveAudioEngine::Factory engines = DiveAudioEngine::system();
        std::shared_ptr<SpeechClock> clock = SpeechClock::system();
        // How long a microphone route may take to settle.
        std::chrono::milliseconds settling{1200};
    };

    explicit DiveAudio(std::shared_ptr<SpeechListener> borrowing);
    DiveAudio(std::shared_ptr<SpeechListener> borrowing, Dependencies dependencies);
    ~DiveAudio() override;

    // Throws DiveAudioError(noMicrophone) or AudioInputError; after a throw
    // the instance is finished.
    void start(OnMicrophone onMicrophone);
    void play(const QByteArray& pcm16);
    void flush();
    void stop();

    bool isSpeaking() const;
    bool muted() const;
    void setMuted(bool value);
    float micLevelValue() const;
    std::optional<SpeechClock::TimePoint> lastVoice() const;
    bool halfDuplex() const;
    int rebuilds() const { return rebuildCount; }
    // Called on the main thread with the learner's text when a rebuild fails.
    std::function<void(const std::string&)> onFailure;

    static std::string explain(std::exception_ptr error);

    // The microphone's first channel alone, at the wire rate, as 16-bit samples.
    struct Converter {
        explicit Converter(AudioFormat from) : input(from), box(AudioFormat{DiveProtocol::sampleRate, 1}) {}
        AudioFormat input;
        ConverterBox box;
        // None for a buffer that gives no frames.
        std::optional<std::vector<int16_t>> convert(const AudioBuffer& buffer);
    };
    // None for a format without a rate or channels.
    static std::shared_ptr<Converter> wireConverter(AudioFormat from);
    // Output at `volume` (0 mutes, 1 is full); the microphone is not touched.
    void setOutputVolume(float volume);

    // The capture step, one microphone buffer, on the capture thread.
    void receive(const AudioBuffer& buffer);
    // The engine's route-change notice (main thread).
    void recoverFromConfigurationChange();
    // One tick of the borrowed microphone's watchdog (main thread).
    void checkBorrowedMicrophone();

private:
    void configureAndStart();
    void startOnBorrowedMicrophone();
    std::optional<AudioFormat> settledFormat();
    void schedule(std::vector<std::vector<float>> buffers);
    void teardownEngine();
    bool herVoiceIsInTheRoom(SpeechClock::TimePoint now) const;
    // Under the lock: scheduled audio whose playing has not been told and may still be going on.
    bool stillQueued(SpeechClock::TimePoint now) const;
    // Under the lock: forgets every buffer scheduled or waiting in the preroll; late completions of them no longer count.
    void dropQueued();
    static constexpr std::chrono::milliseconds drainMargin{250};
    void measure(const std::vector<int16_t>& samples);
    void noteFirstSeconds(const std::vector<int16_t>& samples);

    // Held shared by every capture callback while it runs, so the instance
    // is never destroyed under one.
    struct Liveness {
        std::shared_mutex lock;
        bool alive = true;
    };
    const std::shared_ptr<Liveness> liveness = std::make_shared<Liveness>();
    AudioInput::Tap capture();

    const std::shared_ptr<SpeechListener> borrowed;
    Dependencies dependencies;
    std::unique_ptr<DiveAudioEngine> engine;

    mutable std::mutex lock;
    std::shared_ptr<OnMicrophone> onMicrophone;
    std::shared_ptr<Converter> converter;
    std::vector<char> pendingMic;
    bool isMuted = false;
    bool running = false;
    int64_t queuedFrames = 0;
    uint64_t generation = 0;
    std::vector<std::vector<float>> preroll;
    int64_t prerollFrames = 0;
    bool prerolling = false;
    float micLevel = 0;
    struct FirstSent {
        int64_t frames = 0;
        double sumOfSquares = 0;
        bool logged = false;
    } firstSent;
    float voiceFloor = 0.01f;
    std::optional<SpeechClock::TimePoint> lastVoiceAt;
    int voiceStreak = 0;
    bool stopped = false;
    bool gateOn = false;
    std::optional<SpeechClock::TimePoint> lastSpokeAt;
    std::optional<SpeechClock::TimePoint> playingUntil;

    // Main thread only.
    int rebuildCount = 0;
    std::unique_ptr<QTimer> watchdog;
    int64_t watchedBuffers = -1;
    SpeechClock::TimePoint watchedSince;
};

} // namespace vellorin
