/*
 * Feeds queued takes to a sink tick by tick. playNext moves the front take into the current slot,
 * and advance delivers from it until stop clears it or another playNext replaces it.
 */
#include "live/speech/Recordings.hpp"

namespace vellorin {

Recordings::Recordings(std::vector<RecordedTake> list) : takes(list.begin(), list.end()) {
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

void Recordings::playNext() {
    Playing next;
    if (!takes.empty()) {
        next.take = takes.front();
        takes.pop_front();
    }
    if (next.take.recording) next.file = SoundFile::open(*next.take.recording);
    current = std::move(next);
}

void Recordings::stop() {
    current.reset();
}

void Recordings::advance(BufferSink& sink, std::chrono::milliseconds tick) {
    takeClock->advance(tick);
    if (!current) return;
    auto& take = *current;
    // Tested before delivery, so a take stops on a whole tick: at 250 ms with 100 ms ticks, three
    // ticks are delivered and then none, while the clock still moves.
    if (take.take.microphoneStopsAfter && take.played >= *take.take.microphoneStopsAfter) return;
    AudioFormat format = take.file ? take.file->format() : recordingFormat;
    auto frames = static_cast<int64_t>(format.sampleRate * static_cast<double>(tick.count()) / 1000.0);
    if (frames <= 0) return;
    AudioBuffer buffer{format, {}};
    if (take.file && take.played >= leadIn) buffer = take.file->read(frames);
    // Zeros fill the lead-in, a recording that did not open and one that has run out.
    if (buffer.frameLength() < frames) buffer.samples.resize(static_cast<size_t>(frames * format.channels), 0.0f);
    buffer.format = format;
    take.played += tick;
    sink.receive(buffer);
}

} // namespace vellorin
