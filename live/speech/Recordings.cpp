#include "live/speech/Recordings.hpp"

#include "live/speech/SoundFile.hpp"

#include "live/speech/SpeechThreads.hpp"

#include <thread>

namespace vellorin {

namespace {

void playTake(SpeechListener::Take take, AudioFormat fallback, std::shared_ptr<BufferSink> sink,
              std::shared_ptr<std::atomic<bool>> cancelled) {
    std::unique_ptr<SoundFile> file = take.recording ? SoundFile::open(*take.recording) : nullptr;
    AudioFormat format = file ? file->format() : fallback;
    auto chunk = static_cast<int64_t>(format.sampleRate / 10);
    if (chunk <= 0) return;
    AudioBuffer silence{format, std::vector<float>(static_cast<size_t>(chunk * format.channels), 0.0f)};
    auto begin = std::chrono::steady_clock::now();
    auto deadline = begin;
    auto stopped = [&] {
        return take.microphoneStopsAfter && std::chrono::steady_clock::now() - begin >= *take.microphoneStopsAfter;
    };
    // Hands one buffer over and keeps real-time pace; false once the take ends.
    auto deliver = [&](const AudioBuffer& buffer) {
        if (cancelled->load() || stopped()) return false;
        sink->receive(buffer);
        deadline += std::chrono::milliseconds(100);
        std::this_thread::sleep_until(deadline);
        return !cancelled->load();
    };
    for (int i = 0; i < 6; ++i) {
        if (!deliver(silence)) return;
    }
    if (file) {
        while (true) {
            AudioBuffer buffer = file->read(chunk);
            if (buffer.samples.empty()) break;
            if (!deliver(buffer)) return;
        }
    }
    while (deliver(silence)) {
    }
}

} // namespace

Recordings::Recordings(std::vector<SpeechListener::Take> list) : takes(list.begin(), list.end()) {
    recordingFormat = AudioFormat{24000.0, 1};
    for (const auto& take : takes) {
        if (!take.recording) continue;
        if (auto file = SoundFile::open(*take.recording)) {
            recordingFormat = file->format();
            break;
        }
    }
}

Recordings::~Recordings() {
    stop();
}

void Recordings::playNext(std::shared_ptr<BufferSink> sink) {
    SpeechListener::Take take;
    {
        std::lock_guard guard(lock);
        if (!takes.empty()) {
            take = takes.front();
            takes.pop_front();
        }
    }
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    AudioFormat fallback = recordingFormat;
    speechThreads().start(
        [take, fallback, sink, cancelled] { playTake(take, fallback, sink, cancelled); });
    std::lock_guard guard(lock);
    playing = cancelled;
}

void Recordings::stop() {
    std::lock_guard guard(lock);
    if (playing) playing->store(true);
    playing.reset();
}

} // namespace vellorin
