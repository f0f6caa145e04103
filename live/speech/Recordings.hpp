// Recorded takes played into a listener's sink in place of the microphone,
// one per listening turn, paced in real time: 0.6 s of silence, the
// recording in 0.1 s buffers, then silence until the turn stops the take. A
// take can stop delivering anything after a while, as a dying microphone
// would. Each take plays on a pool thread; `takes` and `playing` are guarded
// by the lock.
#pragma once

#include "live/speech/BufferSink.hpp"
#include "live/speech/SpeechListener.hpp"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

namespace vellorin {

class Recordings {
public:
    explicit Recordings(std::vector<SpeechListener::Take> takes);
    ~Recordings();

    // The microphone format while recordings play: the first take that opens
    // as audio gives it; else 24,000 Hz mono.
    const AudioFormat& format() const { return recordingFormat; }

    void playNext(std::shared_ptr<BufferSink> sink);
    void stop();

private:
    AudioFormat recordingFormat;
    std::mutex lock;
    std::deque<SpeechListener::Take> takes;
    std::shared_ptr<std::atomic<bool>> playing; // the current take's stop flag
};

} // namespace vellorin
