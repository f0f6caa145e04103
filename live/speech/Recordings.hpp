// Recorded takes played into a listener's sink in place of the microphone,
// one per listening turn: 0.6 s of silence, the recording, then silence
// until the turn stops the take. A take can stop delivering anything after a
// while, as a dying microphone would.
//
// Takes keep the listener's own pace rather than the wall clock's: each tick
// of a turn moves the take clock on by one tick and hands over the take's
// next tick of audio, and the listener judges the tick only once the
// recognizer has taken it in. What a take is heard as then never depends on
// how loaded the machine is. Used from the listener's thread only.
#pragma once

#include "live/speech/AudioBuffer.hpp"
#include "live/speech/BufferSink.hpp"
#include "live/speech/RecordedTake.hpp"
#include "live/speech/SoundFile.hpp"

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace vellorin {

// Time as far as the takes have played: it moves only when told to.
class TakeClock final : public SpeechClock {
public:
    TimePoint now() const override { return TimePoint(std::chrono::steady_clock::duration(elapsed.load())); }
    void advance(std::chrono::milliseconds by) {
        elapsed += std::chrono::duration_cast<std::chrono::steady_clock::duration>(by).count();
    }

private:
    std::atomic<std::chrono::steady_clock::rep> elapsed{
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::hours(1)).count()};
};

class Recordings {
public:
    static constexpr auto leadIn = std::chrono::milliseconds(600);

    explicit Recordings(std::vector<RecordedTake> takes);
    ~Recordings();

    // The microphone format while recordings play: the first take that opens
    // as audio gives it; else 24,000 Hz mono.
    const AudioFormat& format() const { return recordingFormat; }
    std::shared_ptr<TakeClock> clock() const { return takeClock; }

    // Starts the next take (silence when none is left).
    void playNext();
    void stop();
    bool playing() const { return current.has_value(); }
    // Moves the clock on by `tick` and delivers the playing take's audio of
    // that tick to `sink`.
    void advance(BufferSink& sink, std::chrono::milliseconds tick);

private:
    struct Playing {
        RecordedTake take;
        std::unique_ptr<SoundFile> file;
        std::chrono::milliseconds played{0};
    };

    AudioFormat recordingFormat;
    std::shared_ptr<TakeClock> takeClock = std::make_shared<TakeClock>();
    std::deque<RecordedTake> takes;
    std::optional<Playing> current;
};

} // namespace vellorin
