#include "live/speech/SpeechListener.hpp"

#include "core/base/Diag.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/content/LanguageGuide.hpp"
#include "live/speech/Recordings.hpp"
#include "live/speech/STTError.hpp"
#include "live/speech/SpeechModels.hpp"
#include "live/speech/SpeechThreads.hpp"
#include "live/speech/TurnEnd.hpp"

#include <qcoro/qcorotimer.h>

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace vellorin {

namespace {

std::string trimmed(const std::string& text) {
    auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return {};
    auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// What the recognizer has said so far in a turn.
class TranscriptState {
public:
    explicit TranscriptState(std::shared_ptr<SpeechClock> clock) : clock(std::move(clock)) {
        lastEvent = this->clock->now();
    }

    std::string apply(const std::string& text, bool final) {
        auto now = clock->now();
        std::lock_guard guard(lock);
        if (!onset && startInstant && !trimmed(text).empty()) onset = seconds(now - *startInstant);
        std::string before = trimmed(finalized + volatileText);
        if (final) {
            finalized += text;
            volatileText.clear();
        } else {
            volatileText = text;
        }
        std::string after = trimmed(finalized + volatileText);
        if (after != before) lastEvent = now;
        return after;
    }

    std::string transcript() const {
        std::lock_guard guard(lock);
        return trimmed(finalized + volatileText);
    }
    SpeechClock::TimePoint lastEventAt() const {
        std::lock_guard guard(lock);
        return lastEvent;
    }
    std::optional<double> onsetSeconds() const {
        std::lock_guard guard(lock);
        return onset;
    }
    void setStart(SpeechClock::TimePoint start) {
        std::lock_guard guard(lock);
        startInstant = start;
    }

private:
    std::shared_ptr<SpeechClock> clock;
    mutable std::mutex lock;
    std::string finalized;
    std::string volatileText;
    std::optional<double> onset;
    std::optional<SpeechClock::TimePoint> startInstant;
    SpeechClock::TimePoint lastEvent;
};

// The recognizer's input stream and its task: audio from the sink is queued
// without limit and fed to the recognizer on a pool thread, so the audio
// thread never waits on recognition.
class RecognitionTask {
public:
    RecognitionTask(std::unique_ptr<SpeechRecognizer> recognizer, std::shared_ptr<TranscriptState> state,
                    SpeechListener::OnUpdate onUpdate, std::string marker)
        : recognizer(std::move(recognizer)), state(std::move(state)), onUpdate(std::move(onUpdate)),
          marker(std::move(marker)) {}

    // Unmatched speech counts only once the detector has confirmed a voice,
    // so that noise before the answer neither sets the onset nor fills the
    // transcript.
    void setVoice(std::shared_ptr<VoiceActivity> detector) {
        std::lock_guard guard(lock);
        voice = std::move(detector);
    }

    static void start(const std::shared_ptr<RecognitionTask>& task) {
        speechThreads().start([task] { task->run(); });
    }

    void put(const AudioBuffer& buffer) { enqueue({Item::audio, buffer.samples}); }
    // In turn with the audio: the recognizer's final search starts over what came before.
    void settle() { enqueue({Item::settle, {}}); }
    void unsettle() { enqueue({Item::unsettle, {}}); }
    // The text the turn would be heard as if it ended here; `marked` gives it once searched (the last
    // mark's: one that came too late for its hold answers none after it).
    void markEnd() {
        uint64_t number;
        {
            std::lock_guard guard(lock);
            markedText.reset();
            number = ++marks;
        }
        enqueue({Item::markEnd, {}, number});
    }
    std::optional<std::string> marked() const {
        std::lock_guard guard(lock);
        return cancelled ? std::optional<std::string>("") : markedText;
    }
    // The turn is heard as it would have been at the mark.
    void endAtMark() { enqueue({Item::endAtMark, {}}); }
    // Whether every buffer put so far has been taken in and its result given.
    bool caughtUp() const {
        std::lock_guard guard(lock);
        return pending == 0 || cancelled;
    }
    // Ends the input; the task drains what is queued and finalizes.
    void finish() {
        {
            std::lock_guard guard(lock);
            finished = true;
        }
        wake.notify_one();
    }
    // Drops whatever is left; no more results are folded in.
    void cancel() {
        {
            std::lock_guard guard(lock);
            finished = true;
            cancelled = true;
            queue.clear();
        }
        wake.notify_one();
    }
    bool drained() const { return done.load(); }
    // The final result's scores, once drained.
    std::optional<Verification> verification() const {
        std::lock_guard guard(lock);
        return finalScores;
    }

private:
    struct Item {
        enum Kind { audio, settle, unsettle, markEnd, endAtMark } kind = audio;
        std::vector<float> samples;
        uint64_t mark = 0; // markEnd's number
    };

    void enqueue(Item item) {
        {
            std::lock_guard guard(lock);
            if (finished) return;
            queue.push_back(std::move(item));
            ++pending;
        }
        wake.notify_one();
    }

    void run() {
        while (true) {
            Item item;
            {
                std::unique_lock guard(lock);
                wake.wait(guard, [&] { return !queue.empty() || finished; });
                if (cancelled) break;
                if (queue.empty()) break;
                item = std::move(queue.front());
                queue.pop_front();
            }
            if (item.kind == Item::settle) recognizer->settle();
            else if (item.kind == Item::unsettle) recognizer->unsettle();
            else if (item.kind == Item::markEnd) {
                std::string text = recognizer->markEnd();
                std::lock_guard guard(lock);
                if (item.mark == marks) markedText = std::move(text);
            }
            else if (item.kind == Item::endAtMark) recognizer->endAtMark();
            else if (auto result = recognizer->accept(item.samples)) deliver(*result);
            else if (heldBack && voiceConfirmed()) deliver(*std::exchange(heldBack, std::nullopt));
            std::lock_guard guard(lock);
            --pending;
        }
        bool wasCancelled;
        {
            std::lock_guard guard(lock);
            wasCancelled = cancelled;
        }
        if (!wasCancelled) deliver(recognizer->finish());
        recognizer.reset(); // gives the decoder back
        done.store(true);
    }

    void deliver(const RecognizerResult& result) {
        std::shared_ptr<VoiceActivity> detector;
        {
            std::lock_guard guard(lock);
            if (cancelled) return;
            detector = voice;
        }
        if (result.final) {
            std::lock_guard guard(lock);
            finalScores = result.verification;
        }
        bool noise = result.text == marker && (!detector || !detector->heardAVoice());
        // Unmatched speech heard before the voice was confirmed is given once it is: the recognizer
        // does not say an unchanged text again, and the turn would wait out its no-speech time.
        if (!result.final) heldBack = noise ? std::optional(result) : std::nullopt;
        std::string transcript = state->apply(noise ? std::string() : result.text, result.final);
        if (onUpdate) onUpdate(transcript);
    }

    bool voiceConfirmed() const {
        std::lock_guard guard(lock);
        return voice && voice->heardAVoice();
    }

    std::unique_ptr<SpeechRecognizer> recognizer;
    std::shared_ptr<TranscriptState> state;
    SpeechListener::OnUpdate onUpdate;
    std::string marker;
    std::shared_ptr<VoiceActivity> voice;
    std::optional<RecognizerResult> heldBack; // on the task's thread only
    mutable std::mutex lock;
    std::condition_variable wake;
    std::deque<Item> queue;
    int64_t pending = 0;
    std::optional<Verification> finalScores;
    std::optional<std::string> markedText;
    uint64_t marks = 0;
    bool finished = false;
    bool cancelled = false;
    std::atomic<bool> done{false};
};

// Runs the caller's playback and raises `done` when it returns.
QCoro::Task<> runPlayback(SpeechListener::WhileSpeaking playback, std::stop_token stop,
                          std::shared_ptr<std::atomic<bool>> done) {
    try {
        co_await playback(stop);
    } catch (...) {
    }
    done->store(true);
}

std::string homeCode() {
    return inEnglish() ? "en" : "fr";
}

} // namespace

SpeechListener::SpeechListener(Hearing home, std::vector<Take> takes, Dependencies dependencies)
    : homeHearing(std::move(home)), dependencies(std::move(dependencies)),
      recordings(std::make_unique<Recordings>(std::move(takes))) {
    // Takes are heard in their own time, so that a turn's end never races the recognizer.
    this->dependencies.clock = recordings->clock();
    bufferSink = std::make_shared<BufferSink>(this->dependencies.clock);
}

SpeechListener::SpeechListener(Hearing home, Dependencies dependencies)
    : homeHearing(std::move(home)), dependencies(std::move(dependencies)),
      bufferSink(std::make_shared<BufferSink>(this->dependencies.clock)) {}

SpeechListener::~SpeechListener() {
    shutdown();
}

QCoro::Task<std::shared_ptr<SpeechListener>> SpeechListener::prepare(std::vector<std::string> contextStrings) {
    if (AudioInput::requestAccess() != AudioInput::Access::granted) throw STTError::micDenied();
    auto home = Hearing::resolve(homeCode());
    if (!home) throw STTError::localeUnsupported();
    std::set<Hearing> keeping{*home};
    if (!co_await SpeechModels::shared().install(*home, keeping)) {
        throw STTError::modelUnavailable("the " + home->text() + " model could not be installed");
    }
    auto listener = std::make_shared<SpeechListener>(*home, Dependencies{});
    if (!contextStrings.empty()) {
        ExpectedSpeech expected;
        expected.answers = std::move(contextStrings);
        expected.commands = commandWords(home->language());
        listener->expectSpeech(std::move(expected));
    }
    co_return listener;
}

QCoro::Task<std::shared_ptr<SpeechListener>> SpeechListener::prepare(std::vector<Take> takes, std::string language) {
    auto home = Hearing::resolve(language);
    if (!home) throw STTError::localeUnsupported();
    std::set<Hearing> keeping{*home};
    if (!co_await SpeechModels::shared().install(*home, keeping)) {
        throw STTError::modelUnavailable("the " + home->text() + " model could not be installed");
    }
    co_return std::make_shared<SpeechListener>(*home, std::move(takes), Dependencies{});
}

void SpeechListener::expectSpeech(std::optional<ExpectedSpeech> expected) {
    expectedSpeech = std::move(expected);
}

std::optional<AudioFormat> SpeechListener::settledInputFormat(AudioInput& input, const std::string& otherwise) {
    // The sound server answers each query at once, so the route is asked a
    // few times without sleeping: a route that is not there now is not
    // waited for on the caller's thread.
    std::string last;
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto route = input.route();
        if (route.output.sampleRate > 0 && route.output.channels > 0 && route.output == route.input) {
            return route.output;
        }
        last = fmt::format("{} Hz / {} ch out, {} Hz / {} ch in", decimalText(route.output.sampleRate),
                           route.output.channels, decimalText(route.input.sampleRate), route.input.channels);
    }
    Diag::log("stt: the microphone route never settled (" + last + ") — " + otherwise);
    return std::nullopt;
}

void SpeechListener::installTap() {
    std::weak_ptr<BufferSink> sink = bufferSink;
    engine->start(*format, [sink](const AudioBuffer& buffer) {
        if (auto target = sink.lock()) target->receive(buffer);
    });
}

void SpeechListener::startCapture() {
    if (recordings) {
        format = recordings->format();
        engineRunning = true;
        return;
    }
    if (engineRunning) {
        if (engine && engine->isRunning()) return;
        try {
            installTap();
            if (engine->isRunning()) {
                Diag::log("stt: engine had stopped — started again, tap untouched");
                return;
            }
        } catch (const AudioInputError&) {
        }
        Diag::log("stt: engine stopped underneath us — rebuilding the microphone");
        abandonEngine();
    }
    if (!engine) engine = dependencies.engines();
    auto settled = settledInputFormat(*engine, "trying a new engine");
    if (!settled) {
        engine = dependencies.engines();
        settled = settledInputFormat(*engine, "giving up on it");
        if (!settled) throw STTError::microphoneUnavailable();
    }
    format = settled;
    try {
        installTap();
    } catch (const AudioInputError& error) {
        Diag::log(std::string("stt: engine.start failed (") + error.what() + ") — asking the sound server again");
        try {
            installTap();
        } catch (const AudioInputError&) {
            engine->stop();
            throw;
        }
    }
    engineRunning = true;
    Diag::log("stt: microphone open at " + decimalText(format->sampleRate) + " Hz, " +
              std::to_string(format->channels) + " ch");
}

void SpeechListener::abandonEngine() {
    if (engine) engine->stop();
    engine = dependencies.engines();
    engineRunning = false;
}

void SpeechListener::shutdown() {
    if (!engineRunning) return;
    bufferSink->endTurn();
    if (recordings) {
        recordings->stop();
    } else if (engine) {
        engine->stop();
    }
    engineRunning = false;
}

void SpeechListener::simulateRouteChange() {
    Diag::log("stt: route change simulated — rebuilding the microphone");
    abandonEngine();
    startCapture();
}

std::optional<AudioFormat> SpeechListener::lend(BufferSink::Consumer borrower) {
    if (!engineRunning || !format) return std::nullopt;
    bufferSink->setBorrower(std::move(borrower));
    return format;
}

QCoro::Task<Hearing> SpeechListener::hearing(std::optional<std::string> language) {
    if (!language || LanguageGuide::same(*language, homeHearing.locale)) co_return Hearing(homeHearing);
    std::optional<Hearing> resolved;
    if (auto cached = hearings.find(*language); cached != hearings.end()) {
        if (!cached->second) co_return Hearing(homeHearing);
        resolved = cached->second;
    } else {
        resolved = Hearing::resolve(*language);
        hearings[*language] = resolved;
        if (!resolved) {
            Diag::log("stt: no transcriber for " + *language + " — heard as " + homeHearing.text());
            co_return Hearing(homeHearing);
        }
    }
    if (*resolved == homeHearing) co_return Hearing(homeHearing);
    if (co_await SpeechModels::shared().ready(*resolved)) co_return Hearing(*resolved);
    Diag::log("stt: the " + resolved->text() + " model is not on this device yet — heard as " + homeHearing.text());
    co_return Hearing(homeHearing);
}

QCoro::Task<> SpeechListener::expect(std::set<std::string> languages) {
    for (const auto& language : languages) co_await hearing(language);
}

QCoro::Task<ListenResult> SpeechListener::listen(std::optional<std::string> language, Duration silenceEndpoint,
                                                 Duration maxDuration, Duration noSpeechTimeout,
                                                 std::optional<Duration> wordsBy, OnUpdate onUpdate,
                                                 WhileSpeaking whileSpeaking, InterruptIf interruptIf,
                                                 std::stop_token stop) {
    Hearing heard = co_await hearing(language);
    const auto& clock = dependencies.clock;
    ExpectedSpeech expected = expectedSpeech.value_or(ExpectedSpeech{});
    std::unique_ptr<SpeechRecognizer> recognizer;
    try {
        recognizer = makeRecognizer(heard, expected);
    } catch (const RecognizerError& error) {
        Diag::log(error.what());
        throw STTError::noAudioFormat();
    }
    auto state = std::make_shared<TranscriptState>(clock);
    auto recognition = std::make_shared<RecognitionTask>(std::move(recognizer), state, onUpdate,
                                                         unmatchedSpeechMarker(heard.language()));

    try {
        startCapture();
    } catch (...) {
        recognition->cancel();
        RecognitionTask::start(recognition);
        throw;
    }
    if (!format) {
        recognition->cancel();
        RecognitionTask::start(recognition);
        throw STTError::noAudioFormat();
    }
    RecognitionTask::start(recognition);
    auto converter = std::make_shared<ConverterBox>(SpeechRecognizer::format);
    std::weak_ptr<RecognitionTask> feed = recognition;
    // The stop lets the recognizer's thread go at once: the turn sees it only when it next wakes, which
    // the window quitting mid-turn never lets it do, and the program's end would wait for that thread.
    std::stop_callback letGoOnStop(stop, [feed] {
        if (auto task = feed.lock()) task->cancel();
    });
    auto voice = bufferSink->begin(converter, [feed](const AudioBuffer& buffer) {
        if (auto task = feed.lock()) task->put(buffer);
    });
    recognition->setVoice(voice);

    bool takeStarted = !whileSpeaking || !bufferSink->muted();
    if (takeStarted && recordings) recordings->playNext();
    auto start = clock->now();
    state->setStart(start);
    int64_t countAtStart = bufferSink->count();
    Diag::log(heard == homeHearing ? std::string("stt: listening") : "stt: listening in " + heard.text());

    auto playbackDone = std::make_shared<std::atomic<bool>>(false);
    std::stop_source playbackStop;
    if (whileSpeaking) runPlayback(whileSpeaking, playbackStop.get_token(), playbackDone);

    TurnEndDetector detector({silenceEndpoint, maxDuration, noSpeechTimeout, wordsBy}, start, countAtStart,
                             bool(whileSpeaking), takeStarted, interruptIf);
    TurnEndDetector::Outcome outcome;
    // What was heard when the final search began over the speech so far.
    std::optional<std::pair<std::string, std::optional<SpeechClock::TimePoint>>> settledOn;
    auto cleanUp = [&] {
        playbackStop.request_stop();
        shutdown();
        recognition->cancel();
    };
    while (true) {
        if (recordings) {
            // A tick of the take, judged once the recognizer has heard it; a
            // playback of the caller's plays in real time, and so does the take beside it.
            recordings->advance(*bufferSink, TurnEndDetector::tick);
            if (whileSpeaking && !playbackDone->load()) co_await QCoro::sleepFor(TurnEndDetector::tick);
            while (!recognition->caughtUp() && !stop.stop_requested()) {
                co_await QCoro::sleepFor(std::chrono::milliseconds(2));
            }
        } else {
            co_await QCoro::sleepFor(TurnEndDetector::tick);
        }
        if (stop.stop_requested()) {
            cleanUp();
            throw SpeechCancelled();
        }
        const TurnEndDetector::Tick tick{clock->now(),        bufferSink->count(),   voice->lastVoice(),
                                         state->transcript(), state->lastEventAt(),  playbackDone->load(),
                                         voice->lastLoudVoice()};
        if (settledOn && (tick.transcript != settledOn->first || tick.lastVoice != settledOn->second)) {
            recognition->unsettle();
            settledOn.reset();
        }
        outcome = detector.advance(tick);
        if (outcome.holdBegan) {
            // The streaming search matched nothing; the final search may hear the turn all the same, and then
            // it ends here as it would have. A recognizer far behind the microphone is waited for as long as
            // an ended turn's would be.
            recognition->markEnd();
            const auto markedBy = std::chrono::steady_clock::now() + TurnEndDetector::drainLimit(outcome);
            while (!recognition->marked() && !stop.stop_requested() &&
                   (recordings || std::chrono::steady_clock::now() < markedBy))
                co_await QCoro::sleepFor(std::chrono::milliseconds(2));
            if (auto marked = recognition->marked(); marked && !isUnmatchedSpeech(*marked)) outcome = detector.endAtHold();
        }
        if (outcome.step != TurnEndDetector::Step::ended && !settledOn && TurnEndDetector::speechLooksOver(tick)) {
            recognition->settle();
            settledOn.emplace(tick.transcript, tick.lastVoice);
        }
        if (outcome.playbackEnded) {
            if (!takeStarted && recordings) recordings->playNext();
            takeStarted = true;
            if (state->transcript().empty()) state->setStart(detector.start());
        }
        if (outcome.step != TurnEndDetector::Step::ended) continue;
        if (outcome.microphoneStopped) {
            Diag::log("stt: no audio from the microphone in " + secondsText(TurnEndDetector::watchdog) +
                      " — it has stopped, reopening");
            try {
                startCapture();
            } catch (...) {
                cleanUp();
                throw;
            }
        }
        break;
    }

    playbackStop.request_stop();
    auto endedAt = clock->now();
    double total = seconds(endedAt - detector.start());
    Diag::log("stt: stopped listening after " + secondsText(endedAt - detector.start()) + " — " + outcome.reason +
              "; " + std::to_string(bufferSink->count() - countAtStart) + " mic buffers");
    bool spoken = !state->transcript().empty() || voice->heardAVoice();
    bufferSink->endTurn();
    if (recordings) recordings->stop();
    if (outcome.heldInVain) recognition->endAtMark();
    recognition->finish();
    // The microphone's turn gives the recognizer a limit in real time; a
    // take's waits for it, whatever the machine's load.
    auto drainLimit = TurnEndDetector::drainLimit(outcome);
    auto drainStart = std::chrono::steady_clock::now();
    while (!recognition->drained() && (recordings || std::chrono::steady_clock::now() - drainStart < drainLimit)) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(recordings ? 2 : 50));
    }
    if (!recognition->drained()) {
        Diag::log("stt: the recognizer never finished draining — abandoning it");
        recognition->cancel();
    }

    ListenResult result;
    result.transcript = state->transcript();
    // Unmatched speech needs a voice: without one it was only noise.
    if (result.transcript == unmatchedSpeechMarker(heard.language()) && !voice->heardAVoice()) {
        result.transcript.clear();
    }
    result.onsetSeconds = result.transcript.empty() ? std::nullopt : state->onsetSeconds();
    result.totalSeconds = total;
    result.microphoneStopped = outcome.microphoneStopped;
    result.spoken = spoken || !result.transcript.empty();
    if (recognition->drained()) result.verification = recognition->verification();
    co_return result;
}

} // namespace vellorin
