/*
 * Carries both directions of a spoken conversation between an audio engine and a wire of 16-bit
 * samples. Microphone buffers arrive through the tap made by capture(); receive() converts them,
 * blanks them when muted or gated, measures them and cuts them into chunks for the callback.
 * Incoming PCM goes through play(), waits in the preroll and reaches the engine through
 * schedule(). The two paths meet in the playback bookkeeping, which decides when a borrowed
 * microphone must be blanked. start() has to succeed first, because both paths drop their input
 * while running is false, and a route change goes back through the same opening functions.
 */
#include "live/dive/DiveAudio.hpp"

#include "core/base/Diag.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "live/dive/DiveProtocol.hpp"
#include "live/speech/SpeechListener.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <thread>

namespace vellorin {

using namespace std::chrono_literals;

namespace {
constexpr double wireRate = DiveProtocol::sampleRate;
constexpr int64_t prerollTarget = 4800; // frames: 0.2 s
} // namespace

std::shared_ptr<DiveAudio::Converter> DiveAudio::wireConverter(AudioFormat format) {
    // Written as a negated comparison so that a NaN rate is refused too; the isfinite test then
    // catches infinity.
    if (!(format.sampleRate > 0) || !std::isfinite(format.sampleRate) || format.channels <= 0) return nullptr;
    return std::make_shared<Converter>(format);
}

std::optional<std::vector<int16_t>> DiveAudio::Converter::convert(const AudioBuffer& buffer) {
    AudioBuffer first{AudioFormat{buffer.format.sampleRate, 1}, {}};
    int64_t frames = buffer.frameLength();
    first.samples.resize(static_cast<size_t>(frames));
    // Samples are interleaved, so with two channels frame 3 is read at index 6. The channel count
    // must be positive, which receive() checks before it calls here.
    for (int64_t i = 0; i < frames; ++i)
        first.samples[static_cast<size_t>(i)] = buffer.samples[static_cast<size_t>(i * buffer.format.channels)];
    std::optional<AudioBuffer> converted = box.convert(first);
    if (!converted || converted->samples.empty()) return std::nullopt;
    std::vector<int16_t> out(converted->samples.size());
    // Clamping comes before scaling because the result must fit 16 bits: 1.5 would become about
    // 49,150, but is held to 32,767. The lowest value produced is -32,767.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<int16_t>(std::lround(std::clamp(converted->samples[i], -1.0f, 1.0f) * 32767.0f));
    return out;
}

void DiveAudio::setOutputVolume(float volume) { engine->setOutputVolume(volume); }

DiveAudioError::DiveAudioError(Kind kind) : std::runtime_error(text(kind)), kind(kind) {}

std::string DiveAudioError::text(Kind kind) {
    const bool en = inEnglish();
    if (kind == Kind::routeKeptChanging)
        return en ? "The audio kept switching between devices, so the conversation stopped. Settle on one \u2014 the "
                    "phone or your headphones \u2014 and start again."
                  : "L\u2019audio n\u2019arr\u00eatait pas de changer d\u2019appareil, donc la conversation s\u2019est "
                    "arr\u00eat\u00e9e. Garde un seul appareil \u2014 le t\u00e9l\u00e9phone ou tes \u00e9couteurs "
                    "\u2014 et recommence.";
    return en ? "The microphone couldn't be opened for the conversation. If another app is using it, close that and "
                "try again."
              : "Impossible d\u2019ouvrir le micro pour la conversation. Si une autre application l\u2019utilise, "
                "ferme-la et r\u00e9essaie.";
}

// Rethrowing is how the stored error's type is recovered. A null pointer and every error other
// than DiveAudioError end in the microphone text.
std::string DiveAudio::explain(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const DiveAudioError& known) {
        return DiveAudioError::text(known.kind);
    } catch (...) {
    }
    return DiveAudioError::text(DiveAudioError::Kind::noMicrophone);
}

DiveAudio::DiveAudio(std::shared_ptr<SpeechListener> borrowing) : DiveAudio(std::move(borrowing), Dependencies()) {}

// The engine is built from the member, since the parameter of the same name has already been moved
// from. This relies on dependencies being declared before engine in the class.
DiveAudio::DiveAudio(std::shared_ptr<SpeechListener> borrowing, Dependencies dependencies)
    : borrowed(std::move(borrowing)), dependencies(std::move(dependencies)),
      engine(this->dependencies.engines()), watchedSince(this->dependencies.clock->now()) {}

DiveAudio::~DiveAudio() {
    {
        // The exclusive lock waits for capture callbacks in progress, and later ones find alive
        // false. It is released before stop(), so a callback arriving during the teardown can
        // still take it and return.
        std::unique_lock guard(liveness->lock);
        liveness->alive = false;
    }
    stop();
}

AudioInput::Tap DiveAudio::capture() {
    // The tap owns a share of the liveness record, so it can be called after the instance is gone
    // and still have a valid flag to read.
    return [this, live = liveness](const AudioBuffer& buffer) {
        std::shared_lock guard(live->lock);
        if (live->alive) receive(buffer);
    };
}

// For example, 4,800 frames scheduled at 0 ms on an idle player end at 200 ms; if no completion
// arrives, they count as queued until 450 ms.
bool DiveAudio::stillQueued(SpeechClock::TimePoint now) const {
    // An engine may never tell that its last buffer was played: past the end the audio must have
    // reached, and a margin for the output's own latency, the queue counts as played.
    return queuedFrames > 0 && (!playingUntil || now < *playingUntil + drainMargin);
}

bool DiveAudio::isSpeaking() const {
    std::lock_guard guard(lock);
    const auto now = dependencies.clock->now();
    // Audio waiting in the preroll counts as speaking although nothing is heard yet. The last test
    // covers completions that arrive before the computed end of the audio.
    return stillQueued(now) || prerollFrames > 0 || (playingUntil && now < *playingUntil);
}

bool DiveAudio::muted() const {
    std::lock_guard guard(lock);
    return isMuted;
}

void DiveAudio::setMuted(bool value) {
    std::lock_guard guard(lock);
    isMuted = value;
}

float DiveAudio::micLevelValue() const {
    std::lock_guard guard(lock);
    return micLevel;
}

std::optional<SpeechClock::TimePoint> DiveAudio::lastVoice() const {
    std::lock_guard guard(lock);
    return lastVoiceAt;
}

bool DiveAudio::halfDuplex() const {
    std::lock_guard guard(lock);
    return gateOn;
}

// --- Starting and stopping -------------------------------------------------------

void DiveAudio::start(OnMicrophone callback) {
    {
        std::lock_guard guard(lock);
        // Held by shared pointer so that receive() can copy it under the lock and call it after
        // unlocking, even if stop() resets the member in between.
        onMicrophone = std::make_shared<OnMicrophone>(std::move(callback));
    }
    try {
        if (borrowed) startOnBorrowedMicrophone();
        else configureAndStart();
    } catch (...) {
        {
            std::lock_guard guard(lock);
            // Marking the instance stopped makes the later stop() from the destructor return
            // early, so the engine is not torn down twice.
            stopped = true;
            running = false;
        }
        teardownEngine();
        throw;
    }
    QPointer<DiveAudio> self(this);
    // Installed only once the opening has succeeded, so a failed start is reported by the
    // exception alone and never through onFailure.
    engine->onConfigurationChange = [self] {
        if (self) self->recoverFromConfigurationChange();
    };
    if (borrowed) {
        watchdog = std::make_unique<QTimer>();
        watchdog->setInterval(1000);
        watchdog->setTimerType(Qt::PreciseTimer);
        QObject::connect(watchdog.get(), &QTimer::timeout, this, [self] {
            if (self) self->checkBorrowedMicrophone();
        });
        watchdog->start();
    }
}

std::optional<AudioFormat> DiveAudio::settledFormat() {
    // The wait blocks the calling thread and runs on the real steady clock, not the injected one.
    // The route is read at least once, even with a settling time of zero.
    const auto deadline = std::chrono::steady_clock::now() + dependencies.settling;
    std::string description;
    for (;;) {
        AudioInput::Route route = engine->inputRoute();
        // Settled means that both sides agree on a rate: 48,000 out with 16,000 in keeps polling,
        // and 48,000 on both returns the output format.
        if (route.output.sampleRate > 0 && route.output.channels != 0 &&
            route.output.sampleRate == route.input.sampleRate)
            return route.output;
        description = decimalText(route.output.sampleRate) + " Hz / " + std::to_string(route.output.channels) +
                      " ch out, " + decimalText(route.input.sampleRate) + " Hz / " +
                      std::to_string(route.input.channels) + " ch in";
        std::this_thread::sleep_for(50ms);
        if (std::chrono::steady_clock::now() >= deadline) break;
    }
    Diag::log("dive: the microphone route never settled (" + description + ")");
    return std::nullopt;
}

namespace {

// Audio is accepted from now on; the player starts when the engine runs.
void acceptAudio(std::mutex& lock, bool& running, DiveAudioEngine& engine) {
    bool startPlayer = false;
    {
        std::lock_guard guard(lock);
        running = true;
        startPlayer = engine.isRunning() && !engine.isPlaying();
    }
    // Called after unlocking, as the engine is never driven with the lock held.
    if (startPlayer) engine.play();
}

} // namespace

void DiveAudio::configureAndStart() {
    // Switched on before the route is read, so the format used for the tap is the one the engine
    // reports with voice processing active.
    engine->setVoiceProcessing(true);
    std::optional<AudioFormat> format = settledFormat();
    if (!format) throw DiveAudioError(DiveAudioError::Kind::noMicrophone);
    auto made = wireConverter(*format);
    if (!made) throw DiveAudioError(DiveAudioError::Kind::noMicrophone);
    {
        std::lock_guard guard(lock);
        // The converter has to be in place before audio is accepted, since receive() discards
        // buffers without one. Clearing pendingMic keeps a partial chunk from before a rebuild out
        // of the new stream.
        converter = made;
        pendingMic.clear();
    }
    engine->removeTap();
    engine->installTap(*format, capture());
    engine->start();
    acceptAudio(lock, running, *engine);
    Diag::log(fmt::format("dive: audio open \u2014 mic {} Hz \u00d7 {}, voice processing on",
                          static_cast<int64_t>(std::lround(format->sampleRate)), format->channels));
}

void DiveAudio::startOnBorrowedMicrophone() {
    // Buffers may reach the tap as soon as it is lent; receive() ignores them until acceptAudio()
    // sets running.
    std::optional<AudioFormat> format = borrowed->lend(capture());
    if (!format) throw DiveAudioError(DiveAudioError::Kind::noMicrophone);
    auto made = wireConverter(*format);
    if (!made) throw DiveAudioError(DiveAudioError::Kind::noMicrophone);
    {
        std::lock_guard guard(lock);
        converter = made;
        gateOn = true;
        pendingMic.clear();
    }
    engine->start();
    acceptAudio(lock, running, *engine);
    Diag::log(fmt::format("dive: audio open on the walk's microphone \u2014 {} Hz, half duplex (loudspeaker)",
                          static_cast<int64_t>(std::lround(format->sampleRate))));
}

void DiveAudio::teardownEngine() {
    if (borrowed) {
        // The microphone belongs to the listener, so only the borrowing ends here. Voice
        // processing was never switched on in this mode and needs no undoing.
        borrowed->sink().setBorrower({});
        engine->stopPlayer();
        engine->stop();
        return;
    }
    engine->removeTap();
    engine->stopPlayer();
    engine->stop();
    // Swallowed because this runs inside the catch block of start(), where a new exception would
    // replace the original one, and from the destructor, where it would end the program.
    try {
        engine->setVoiceProcessing(false);
    } catch (...) {
    }
}

void DiveAudio::stop() {
    bool already = false;
    {
        std::lock_guard guard(lock);
        // These fields are cleared on every call, even a repeated one; only the teardown below is
        // limited to the first.
        running = false;
        onMicrophone.reset();
        already = stopped;
        stopped = true;
    }
    if (already) return;
    // Detached before the teardown, so a notice raised while the engine stops cannot begin a
    // rebuild.
    engine->onConfigurationChange = nullptr;
    watchdog.reset();
    teardownEngine();
    Diag::log("dive: audio closed");
}

// --- Route changes and the borrowed microphone -----------------------------------

void DiveAudio::recoverFromConfigurationChange() {
    {
        std::lock_guard guard(lock);
        if (!running) return;
    }
    ++rebuildCount;
    Diag::log(fmt::format("dive: audio configuration changed \u2014 rebuilding ({})", rebuildCount));
    {
        std::lock_guard guard(lock);
        // Dropping the queue raises the generation, so completions set off by stopPlayer() below
        // cannot reduce the count of audio queued after the rebuild.
        dropQueued();
        running = false;
    }
    if (!borrowed) engine->removeTap();
    engine->stopPlayer();
    engine->stop();
    std::exception_ptr failure;
    // The count is never reset, so it covers the whole conversation: the first and second changes
    // are rebuilt, and the third gives up however much time has passed.
    if (rebuildCount > 2) {
        failure = std::make_exception_ptr(DiveAudioError(DiveAudioError::Kind::routeKeptChanging));
    } else {
        try {
            if (borrowed) startOnBorrowedMicrophone();
            else configureAndStart();
            return;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (rebuildCount <= 2) {
        std::string text;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            text = error.what();
        }
        Diag::log("dive: couldn't rebuild the audio after a route change \u2014 " + text);
    }
    // The instance is left not running but also not stopped, so a later stop() still performs the
    // full teardown.
    if (onFailure) onFailure(explain(failure));
}

void DiveAudio::checkBorrowedMicrophone() {
    if (!borrowed) return;
    {
        std::lock_guard guard(lock);
        if (!running) return;
        gateOn = true;
    }
    int64_t count = borrowed->sink().count();
    auto now = dependencies.clock->now();
    // A changed buffer count is the sign of life. watchedBuffers starts at -1, so a first reading
    // of zero also counts as a change and starts the two-second wait.
    if (count != watchedBuffers) {
        watchedBuffers = count;
        watchedSince = now;
    } else if (now - watchedSince >= 2s) {
        // Restarting the wait before the attempt spaces retries at least two seconds apart,
        // including after a failure, which is swallowed below.
        watchedSince = now;
        Diag::log("dive: the walk's microphone went quiet \u2014 reopening it");
        try {
            borrowed->startCapture();
        } catch (...) {
        }
    }
}

// --- Capture ------------------------------------------------------------------------

bool DiveAudio::herVoiceIsInTheRoom(SpeechClock::TimePoint now) const {
    if (stillQueued(now) || prerollFrames > 0) return true;
    if (playingUntil && now < *playingUntil) return true;
    if (!lastSpokeAt && !playingUntil) return false;
    // The gate stays shut for 400 ms after the later of the two times. With a last completion at
    // 10.0 s and a computed end at 10.1 s, it opens at 10.5 s.
    SpeechClock::TimePoint later = lastSpokeAt && playingUntil ? std::max(*lastSpokeAt, *playingUntil)
                                                              : (lastSpokeAt ? *lastSpokeAt : *playingUntil);
    return now - later < 400ms;
}

void DiveAudio::receive(const AudioBuffer& buffer) {
    std::shared_ptr<Converter> using_;
    std::shared_ptr<OnMicrophone> callback;
    bool gated = false;
    {
        std::lock_guard guard(lock);
        if (!running || !converter || !onMicrophone) return;
        // The format can change between buffers. If no converter can be made for the new one, the
        // previous converter stays in place.
        if (!(converter->input == buffer.format))
            if (auto replacement = wireConverter(buffer.format)) converter = replacement;
        gated = isMuted || (gateOn && herVoiceIsInTheRoom(dependencies.clock->now()));
        using_ = converter;
        callback = onMicrophone;
    }
    if (buffer.format.channels <= 0 || buffer.frameLength() == 0) return;
    std::optional<std::vector<int16_t>> samples = using_->convert(buffer);
    if (!samples) return;
    // Blanked audio is still sent as zeros, so chunks keep their pace while muted or gated. It is
    // left out of the opening loudness figure, but measure() sees it and the meter drops to zero.
    if (gated) std::fill(samples->begin(), samples->end(), int16_t(0));
    else noteFirstSeconds(*samples);
    measure(*samples);
    std::vector<QByteArray> chunks;
    {
        std::lock_guard guard(lock);
        for (size_t i = 0; i < samples->size(); ++i) {
            // Little-endian on the wire, whatever this machine is.
            auto bits = static_cast<uint16_t>((*samples)[i]);
            pendingMic.push_back(static_cast<char>(bits & 0xff));
            pendingMic.push_back(static_cast<char>(bits >> 8));
        }
        size_t offset = 0;
        // Only whole chunks leave: 3,000 bytes left over plus 4,000 new ones give one chunk of
        // 4,800 and keep 2,200. Each QByteArray copies its bytes, so the erase below cannot
        // disturb it.
        while (pendingMic.size() - offset >= DiveProtocol::chunkBytes) {
            chunks.emplace_back(pendingMic.data() + offset, DiveProtocol::chunkBytes);
            offset += DiveProtocol::chunkBytes;
        }
        pendingMic.erase(pendingMic.begin(), pendingMic.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    // Called without the state lock, so the callback may use methods such as setMuted(). It must
    // not destroy this object, because capture() still holds the liveness lock that the destructor
    // waits for.
    for (const QByteArray& chunk : chunks) (*callback)(chunk);
}

void DiveAudio::measure(const std::vector<int16_t>& samples) {
    if (samples.empty()) return;
    float sum = 0;
    for (int16_t s : samples) {
        float v = static_cast<float>(s) / 32767.0f;
        sum += v * v;
    }
    float x = std::sqrt(sum / static_cast<float>(samples.size()));
    std::lock_guard guard(lock);
    // The meter is six times the RMS, capped at 1: an RMS of 0.1 shows as 0.6, and about 0.17
    // already fills it.
    micLevel = std::min(6 * x, 1.0f);
    // The noise floor falls quickly and rises slowly, so speech hardly lifts it. From 0.01, a
    // buffer at 0.05 moves it to 0.0102, giving a threshold of about 0.036, which that buffer
    // passes.
    voiceFloor = x < voiceFloor ? 0.9f * voiceFloor + 0.1f * x : 0.995f * voiceFloor + 0.005f * x;
    if (x > std::max(3.5f * voiceFloor, 0.008f)) {
        // Two loud buffers in a row are needed, so a single click does not count as a voice. The
        // 0.008 minimum above keeps faint noise out once the floor has sunk near zero.
        if (++voiceStreak >= 2) lastVoiceAt = dependencies.clock->now();
    } else {
        voiceStreak = 0;
    }
}

void DiveAudio::noteFirstSeconds(const std::vector<int16_t>& samples) {
    double sum = 0;
    for (int16_t s : samples) {
        double v = static_cast<double>(s) / 32767.0;
        sum += v * v;
    }
    double total = 0;
    int64_t count = 0;
    {
        std::lock_guard guard(lock);
        if (firstSent.logged) return;
        firstSent.sumOfSquares += sum;
        firstSent.frames += static_cast<int64_t>(samples.size());
        // Logged once per instance, by the buffer that brings the total to 72,000 frames, which is
        // 3 s at 24 kHz. The totals are copied out so that logging happens after unlocking.
        if (firstSent.frames <= 71999) return;
        firstSent.logged = true;
        total = firstSent.sumOfSquares;
        count = firstSent.frames;
    }
    double r = std::sqrt(total / static_cast<double>(count));
    // Silence is handled apart because the logarithm of zero is minus infinity. An RMS of 0.1 is
    // reported as -20 dBFS.
    if (r != 0)
        Diag::log(fmt::format("dive: the teacher hears the microphone at {} dBFS over its first 3 s",
                              static_cast<int64_t>(std::lround(20 * std::log10(r)))));
    else
        Diag::log("dive: the teacher was sent 3 s of pure silence \u2014 the microphone is not reaching her");
}

// --- Playback -----------------------------------------------------------------------

void DiveAudio::play(const QByteArray& pcm16) {
    if (pcm16.size() < 2) return;
    {
        std::lock_guard guard(lock);
        if (!running) return;
    }
    // An odd last byte is ignored: 5 bytes give 2 frames.
    const qsizetype frames = pcm16.size() / 2;
    std::vector<float> buffer(static_cast<size_t>(frames));
    const auto* bytes = reinterpret_cast<const unsigned char*>(pcm16.constData());
    for (qsizetype i = 0; i < frames; ++i) {
        // Bytes are joined low first whatever the machine's order; 0x00 0x80 becomes -32,768,
        // which the division turns into exactly -1.0.
        auto sample = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
        buffer[static_cast<size_t>(i)] = static_cast<float>(sample) / 32768.0f;
    }
    std::vector<std::vector<float>> now;
    bool opened = false;
    uint64_t noted = 0;
    {
        std::lock_guard guard(lock);
        if (queuedFrames > 0 && !prerolling && !stillQueued(dependencies.clock->now())) {
            // Completions still owed for played audio are not waited for, nor counted against what follows.
            queuedFrames = 0;
            ++generation;
        }
        if (queuedFrames != 0 && !prerolling) {
            now.push_back(std::move(buffer));
        } else {
            // An empty queue opens a new preroll. With buffers of 2,400 frames, the first is held
            // and the second reaches the target, releasing both together; later ones go straight
            // through while audio is queued.
            if (queuedFrames == 0 && !prerolling) {
                prerolling = true;
                opened = true;
            }
            prerollFrames += frames;
            preroll.push_back(std::move(buffer));
            if (prerollFrames >= prerollTarget) {
                now = std::move(preroll);
                preroll.clear();
                prerollFrames = 0;
                prerolling = false;
            }
        }
        noted = generation;
    }
    if (opened) {
        QPointer<DiveAudio> self(this);
        // A reply shorter than the target would otherwise wait forever, so whatever has gathered
        // is released after 200 ms. The checks skip a preroll that was flushed or already
        // released.
        QTimer::singleShot(200ms, this, [self, noted] {
            if (!self) return;
            std::vector<std::vector<float>> taken;
            {
                std::lock_guard guard(self->lock);
                if (self->generation != noted || !self->prerolling) return;
                taken = std::move(self->preroll);
                self->preroll.clear();
                self->prerollFrames = 0;
                self->prerolling = false;
            }
            self->schedule(std::move(taken));
        });
    }
    schedule(std::move(now));
}

void DiveAudio::schedule(std::vector<std::vector<float>> buffers) {
    if (buffers.empty()) return;
    QPointer<DiveAudio> self(this);
    for (std::vector<float>& buffer : buffers) {
        const auto frames = static_cast<int64_t>(buffer.size());
        const auto duration = std::chrono::nanoseconds(frames * 1'000'000'000LL / static_cast<int64_t>(wireRate));
        uint64_t noted = 0;
        {
            std::lock_guard guard(lock);
            // Counted before the buffer is handed over, so its completion cannot arrive ahead of
            // the count. The lock is released first because the completion takes it too.
            queuedFrames += frames;
            auto now = dependencies.clock->now();
            // Buffers are laid end to end: two of 100 ms scheduled at 0 end at 100 and then 200
            // ms. After a gap the sum starts from now, not from the old end.
            playingUntil = (playingUntil ? std::max(*playingUntil, now) : now) + duration;
            noted = generation;
        }
        engine->schedule(std::move(buffer), [self, frames, noted] {
            if (!self) return;
            std::lock_guard guard(self->lock);
            // Completions from an older generation leave the count alone, but still move
            // lastSpokeAt, which can extend the half-duplex gate.
            if (self->generation == noted) self->queuedFrames = std::max<int64_t>(0, self->queuedFrames - frames);
            self->lastSpokeAt = self->dependencies.clock->now();
        });
    }
    bool startPlayer = false;
    {
        std::lock_guard guard(lock);
        startPlayer = running && engine->isRunning() && !engine->isPlaying();
    }
    if (startPlayer) engine->play();
}

void DiveAudio::dropQueued() {
    // lastSpokeAt is deliberately not among the fields reset here, so the gate keeps its 400 ms
    // tail.
    ++generation;
    queuedFrames = 0;
    playingUntil.reset();
    preroll.clear();
    prerollFrames = 0;
    prerolling = false;
}

void DiveAudio::flush() {
    bool restart = false;
    {
        std::lock_guard guard(lock);
        dropQueued();
        // With playingUntil cleared, this time alone keeps a borrowed microphone blanked for 400
        // ms after the interruption.
        lastSpokeAt = dependencies.clock->now();
    }
    // Runs unlocked, since dropping buffers triggers completions that take the lock. The
    // generation was raised beforehand, so they do not touch the new count.
    engine->stopPlayer();
    {
        std::lock_guard guard(lock);
        restart = running && engine->isRunning();
    }
    // The player is started again at once, empty, so that the next reply can sound without
    // reopening the engine.
    if (restart) engine->play();
}

} // namespace vellorin
