// One opened microphone with on-device recognition: capture, the buffer
// sink, the recognizer of each language, and listening turns.
//
// A walk prepares one listener, starts capture once, says which languages and
// which speech it expects, deafens the sink while the tutor speaks, and runs
// one turn per answer. A listener can instead play recorded takes into its
// sink, one per turn, in real time (the hearing self-tests and the tests).
//
// States: made (not capturing) -> capturing (startCapture) -> stopped
// (shutdown) -> capturing again. A turn: setting up -> ticking (playing ->
// listening) -> ending -> draining -> returned or thrown. Callers never
// overlap turns; the listener's own fields are touched from one thread (the
// main thread) only, buffers arrive on the capture thread.
#pragma once

#include "live/speech/AudioBuffer.hpp"
#include "live/speech/AudioInput.hpp"
#include "live/speech/BufferSink.hpp"
#include "live/speech/Hearing.hpp"
#include "live/speech/RecordedTake.hpp"
#include "live/speech/SpeechRecognizer.hpp"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace vellorin {

struct ListenResult {
    std::string transcript;            // trimmed; empty when nothing was said
    std::optional<double> onsetSeconds; // to the first recognized words
    double totalSeconds = 0;           // until the turn decided to end
    bool microphoneStopped = false;    // no audio for 1.5 s
    bool spoken = false;               // words, or a confirmed voice
    std::optional<Verification> verification; // how the final text was decided
};

class Recordings;

class SpeechListener {
public:
    // One turn's input for a listener fed from files.
    using Take = RecordedTake;

    // What a listener is built over; tests replace the clock and the engine.
    struct Dependencies {
        std::shared_ptr<SpeechClock> clock = SpeechClock::system();
        AudioInput::Factory engines = AudioInput::soundServer();
    };

    using Duration = std::chrono::milliseconds;
    using OnUpdate = std::function<void(const std::string& transcript)>;
    // The caller's playback; it must return soon after `stop` is requested.
    using WhileSpeaking = std::function<QCoro::Task<>(std::stop_token stop)>;
    using InterruptIf = std::function<bool(const std::string& transcript)>;

    // The listener of a real walk over the microphone, heard in the teacher
    // language. The context strings, when given, are the speech expected
    // until expectSpeech says otherwise. Throws STTError.
    static QCoro::Task<std::shared_ptr<SpeechListener>> prepare(std::vector<std::string> contextStrings);
    // A listener over recordings, heard as `language`. Throws STTError.
    static QCoro::Task<std::shared_ptr<SpeechListener>> prepare(std::vector<Take> takes, std::string language);

    SpeechListener(Hearing home, std::vector<Take> takes, Dependencies dependencies);
    SpeechListener(Hearing home, Dependencies dependencies);
    ~SpeechListener();
    SpeechListener(const SpeechListener&) = delete;
    SpeechListener& operator=(const SpeechListener&) = delete;

    // Opens (or reopens) the microphone; idempotent while it runs. Throws
    // STTError::microphoneUnavailable or AudioInputError.
    void startCapture();
    // Stops capture (and a recorded take); the listener can start again.
    void shutdown();
    // Every microphone buffer goes to `borrower` from now on; gives the
    // microphone format, or none (nothing installed) before capture runs.
    std::optional<AudioFormat> lend(BufferSink::Consumer borrower);
    // Resolves the recognizer of each language the coming turns will hear.
    QCoro::Task<> expect(std::set<std::string> languages);
    // The speech the coming turns are judged against (the card's answer, its
    // competitors, the command words); none: the listener's default.
    void expectSpeech(std::optional<ExpectedSpeech> expected);

    // One listening turn. `stop` cancels it: it then shuts the listener down
    // and throws SpeechCancelled. Throws STTError::noAudioFormat, the errors
    // of startCapture() and RecognizerError.
    QCoro::Task<ListenResult> listen(std::optional<std::string> language, Duration silenceEndpoint,
                                     Duration maxDuration, Duration noSpeechTimeout, std::optional<Duration> wordsBy,
                                     OnUpdate onUpdate = {}, WhileSpeaking whileSpeaking = {},
                                     InterruptIf interruptIf = {}, std::stop_token stop = {});

    // Test hook: abandons the engine and starts capture again.
    void simulateRouteChange();

    BufferSink& sink() { return *bufferSink; }
    const Hearing& home() const { return homeHearing; }
    std::optional<AudioFormat> micFormat() const { return format; }

    // The recognizer of a language: home unless another one is resolved and
    // its model is ready.
    QCoro::Task<Hearing> hearing(std::optional<std::string> language);

private:
    std::optional<AudioFormat> settledInputFormat(AudioInput& input, const std::string& otherwise);
    void installTap();
    void abandonEngine();

    Hearing homeHearing;
    std::map<std::string, std::optional<Hearing>> hearings;
    Dependencies dependencies;
    std::unique_ptr<AudioInput> engine;
    bool engineRunning = false;
    std::optional<AudioFormat> format;
    std::shared_ptr<BufferSink> bufferSink;
    std::unique_ptr<Recordings> recordings;
    std::optional<ExpectedSpeech> expectedSpeech;
};

} // namespace vellorin
