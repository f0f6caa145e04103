// The conversation's engine over the sound server: capture through the
// listener's PulseAudio input, echo cancellation by webrtc's audio processing
// at 48 kHz mono (the teacher's voice, as it is handed to the output, is its
// reference), and playback through Qt Multimedia's audio sink, whose count
// of processed audio (or, for the last frames, the time they take) tells when
// each buffer has been played. The notices of
// one route change (the device lists, both defaults) come as a burst and are
// told as one, since every notice costs a rebuild and the third ends the
// conversation.
#include "live/dive/DiveAudioEngine.hpp"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMetaObject>
#include <QMediaDevices>
#include <QTimer>

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>

namespace vellorin {

namespace {

constexpr int processingRate = 48000;
constexpr int processingFrame = processingRate / 100; // 10 ms
constexpr int playRate = 24000;

// webrtc's echo canceller over 10 ms frames, fed from two threads.
class EchoCanceller {
public:
    EchoCanceller() : apm(webrtc::AudioProcessing::Create()) {
        if (!apm) throw AudioInputError("no echo canceller");
        apm->echo_cancellation()->enable_drift_compensation(false);
        apm->echo_cancellation()->Enable(true);
        apm->noise_suppression()->Enable(true);
        apm->high_pass_filter()->Enable(true);
    }
    // The teacher at 24 kHz, as it goes out.
    void far(const std::vector<float>& samples) {
        std::lock_guard guard(lock);
        for (size_t i = 0; i < samples.size(); ++i) {
            float next = i + 1 < samples.size() ? samples[i + 1] : samples[i];
            farPending.push_back(samples[i]);
            farPending.push_back(0.5f * (samples[i] + next));
        }
        while (farPending.size() >= processingFrame) {
            float frame[processingFrame];
            std::copy_n(farPending.begin(), processingFrame, frame);
            farPending.erase(farPending.begin(), farPending.begin() + processingFrame);
            float* channels[] = {frame};
            webrtc::StreamConfig config(processingRate, 1);
            apm->ProcessReverseStream(channels, config, config, channels);
        }
    }
    // The microphone at 48 kHz mono, cleaned in place in whole 10 ms frames;
    // the rest waits for the next buffer.
    std::vector<float> near(const std::vector<float>& samples) {
        std::lock_guard guard(lock);
        nearPending.insert(nearPending.end(), samples.begin(), samples.end());
        std::vector<float> out;
        while (nearPending.size() >= processingFrame) {
            float frame[processingFrame];
            std::copy_n(nearPending.begin(), processingFrame, frame);
            nearPending.erase(nearPending.begin(), nearPending.begin() + processingFrame);
            float* channels[] = {frame};
            webrtc::StreamConfig config(processingRate, 1);
            apm->set_stream_delay_ms(120);
            apm->ProcessStream(channels, config, config, channels);
            out.insert(out.end(), frame, frame + processingFrame);
        }
        return out;
    }

private:
    std::mutex lock;
    std::unique_ptr<webrtc::AudioProcessing> apm;
    std::deque<float> farPending;
    std::deque<float> nearPending;
};

class SoundServerDiveEngine final : public DiveAudioEngine {
public:
    SoundServerDiveEngine() : inputs(AudioInput::soundServer()) {
        QObject::connect(&devices, &QMediaDevices::audioInputsChanged, &watch, [this] { notice(); });
        QObject::connect(&devices, &QMediaDevices::audioOutputsChanged, &watch, [this] { notice(); });
        feeder.setInterval(20);
        QObject::connect(&feeder, &QTimer::timeout, &watch, [this] { feed(); });
        settling.setSingleShot(true);
        settling.setInterval(settlingTime);
        QObject::connect(&settling, &QTimer::timeout, &watch, [this] {
            if (onConfigurationChange) onConfigurationChange();
        });
        // Queued to the engine's thread; a notice still queued when the engine goes is dropped with `watch`.
        defaults = AudioInput::watchDefaults([this] { QMetaObject::invokeMethod(&watch, [this] { notice(); }); });
    }
    ~SoundServerDiveEngine() override {
        defaults.reset();
        stopPlayer();
        stop();
    }

    void setVoiceProcessing(bool on) override {
        if (on && !echo) echo = std::make_shared<EchoCanceller>();
        if (!on) echo.reset();
    }
    AudioInput::Route route() {
        if (!input) input = inputs();
        return input->route();
    }
    AudioInput::Route inputRoute() override {
        AudioInput::Route now = route();
        // With voice processing the microphone reaches the tap processed, mono at 48 kHz.
        if (echo && now.output.sampleRate > 0 && now.output == now.input)
            return {AudioFormat{processingRate, 1}, AudioFormat{processingRate, 1}};
        return now;
    }
    AudioFormat outputFormat() override {
        QAudioDevice device = QMediaDevices::defaultAudioOutput();
        if (device.isNull()) return {};
        QAudioFormat preferred = device.preferredFormat();
        return AudioFormat{static_cast<double>(preferred.sampleRate()), preferred.channelCount()};
    }
    void installTap(AudioFormat format, Tap tap) override {
        tapFormat = format;
        this->tap = std::move(tap);
    }
    void removeTap() override {
        if (input && input->isRunning()) input->stop();
        tap = nullptr;
    }
    void start() override {
        if (tap) {
            if (!input) input = inputs();
            auto cleaner = echo;
            Tap deliver = tap;
            if (cleaner) {
                input->start(AudioFormat{processingRate, 1}, [cleaner, deliver](const AudioBuffer& buffer) {
                    std::vector<float> cleaned = cleaner->near(buffer.samples);
                    if (!cleaned.empty()) deliver(AudioBuffer{AudioFormat{processingRate, 1}, std::move(cleaned)});
                });
            } else {
                input->start(tapFormat, deliver);
            }
        }
        QAudioFormat format;
        format.setSampleRate(playRate);
        format.setChannelCount(1);
        format.setSampleFormat(QAudioFormat::Float);
        QAudioDevice device = QMediaDevices::defaultAudioOutput();
        if (device.isNull()) throw AudioInputError("no audio output");
        sink = std::make_unique<QAudioSink>(device, format);
        sink->setBufferSize(playRate * 4 / 10); // 100 ms of float mono
        sink->setVolume(volume);
        output = sink->start();
        if (!output) throw AudioInputError("the audio output could not be opened");
        base = 0;
        written = 0;
        running = true;
        playing = false;
        feeder.start();
    }
    void stop() override {
        running = false;
        feeder.stop();
        if (input && input->isRunning()) input->stop();
        if (sink) sink->stop();
        sink.reset();
        output = nullptr;
    }
    bool isRunning() const override { return running; }

    void schedule(std::vector<float> samples, std::function<void()> played) override {
        queue.push_back(Scheduled{std::move(samples), 0, 0, std::move(played)});
        feed();
    }
    void play() override {
        playing = true;
        feed();
    }
    void stopPlayer() override {
        playing = false;
        std::deque<Scheduled> dropped;
        dropped.swap(queue);
        if (sink) {
            sink->reset();
            output = sink->start();
            base = 0;
            written = 0;
        }
        for (Scheduled& one : dropped)
            if (one.played) one.played();
    }
    bool isPlaying() const override { return playing; }
    void setOutputVolume(float value) override {
        volume = value;
        if (sink) sink->setVolume(value);
    }

private:
    struct Scheduled {
        std::vector<float> samples;
        size_t offset = 0;     // samples handed to the output so far
        int64_t endFrame = 0;  // where it ends in the output's count, once fully handed over
        std::function<void()> played;
        std::chrono::steady_clock::time_point due = std::chrono::steady_clock::time_point::max(); // and by when
    };

    // The first notice of a burst is told once the burst has had time to end.
    void notice() {
        if (!settling.isActive()) settling.start();
    }

    void feed() {
        if (!running || !sink || !output) return;
        if (input && tap && !input->isRunning()) {
            // The microphone went away under the conversation.
            QTimer::singleShot(0, &watch, [this] { notice(); });
            return;
        }
        const int64_t processed = static_cast<int64_t>(sink->processedUSecs()) * playRate / 1'000'000;
        const auto now = std::chrono::steady_clock::now();
        while (!queue.empty() && queue.front().offset == queue.front().samples.size() &&
               (queue.front().endFrame <= processed || now >= queue.front().due)) {
            Scheduled done = std::move(queue.front());
            queue.pop_front();
            if (done.played) done.played();
        }
        if (!playing) return;
        for (Scheduled& one : queue) {
            if (one.offset == one.samples.size()) continue;
            qsizetype room = sink->bytesFree() / static_cast<qsizetype>(sizeof(float));
            if (room <= 0) break;
            size_t count = std::min<size_t>(static_cast<size_t>(room), one.samples.size() - one.offset);
            std::vector<float> part(one.samples.begin() + static_cast<std::ptrdiff_t>(one.offset),
                                    one.samples.begin() + static_cast<std::ptrdiff_t>(one.offset + count));
            qint64 took = output->write(reinterpret_cast<const char*>(part.data()),
                                        static_cast<qint64>(count * sizeof(float)));
            if (took <= 0) break;
            size_t samplesTaken = static_cast<size_t>(took) / sizeof(float);
            part.resize(samplesTaken);
            if (echo) echo->far(part);
            one.offset += samplesTaken;
            written += static_cast<int64_t>(samplesTaken);
            if (one.offset == one.samples.size()) {
                one.endFrame = written;
                // The output's count stops short of the last frames it was given once it runs dry, so
                // the end is also told by the time those frames take to play.
                one.due = now + std::chrono::microseconds((written - processed) * 1'000'000 / playRate) + drainSlack;
            }
            if (samplesTaken < count) break;
        }
    }

    AudioInput::Factory inputs;
    std::unique_ptr<AudioInput> input;
    AudioFormat tapFormat;
    Tap tap;
    std::shared_ptr<EchoCanceller> echo;
    std::unique_ptr<QAudioSink> sink;
    QIODevice* output = nullptr;
    std::deque<Scheduled> queue;
    int64_t base = 0;
    int64_t written = 0;
    bool running = false;
    bool playing = false;
    float volume = 1;
    QMediaDevices devices;
    QObject watch;
    QTimer feeder;
    QTimer settling;
    static constexpr std::chrono::milliseconds settlingTime{150};
    static constexpr std::chrono::milliseconds drainSlack{250};
    std::unique_ptr<AudioInput::DefaultsWatch> defaults;
};

} // namespace

DiveAudioEngine::Factory DiveAudioEngine::system() {
    return [] { return std::unique_ptr<DiveAudioEngine>(std::make_unique<SoundServerDiveEngine>()); };
}

} // namespace vellorin
