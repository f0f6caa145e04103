// Where every captured buffer of a listener goes: the borrower (a
// conversation reusing the walk's microphone), the RMS voice detector and,
// during a listening turn, the converter into the recognizer's format.
//
// Buffers arrive on the capture thread (or the task playing a recording).
// The sink's lock is held only to count and copy references; the borrower,
// the detector, the converter and the hand-off run outside it, so the audio
// thread never waits on the recognizer. Lock order: sink, then detector.
#pragma once

#include "live/speech/AudioBuffer.hpp"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

struct SpeexResamplerState_;

namespace vellorin {

// RMS voice detection with an adaptive noise floor. A buffer is voiced above
// max(3.5 × floor, 0.006); two voiced buffers in a row confirm a voice. The
// floor falls fast towards quieter buffers and rises slowly, never above 0.02.
// A confirmed voice within 6 dB of the loudest one heard is a loud voice: the
// learner's own rather than a room's talk far under it.
class VoiceActivity {
public:
    VoiceActivity(std::shared_ptr<SpeechClock> clock, float floor);

    void process(const AudioBuffer& buffer);
    bool heardAVoice() const;
    std::optional<SpeechClock::TimePoint> lastVoice() const;
    std::optional<SpeechClock::TimePoint> lastLoudVoice() const;
    float floor() const;

    static constexpr float initialFloor = 0.004f;

private:
    std::shared_ptr<SpeechClock> clock;
    mutable std::mutex lock;
    std::optional<SpeechClock::TimePoint> lastVoiceAt, lastLoudVoiceAt;
    float loudest = 0;
    int64_t streak = 0;
    float noiseFloor;
};

// Turns buffers of any format into the recognizer's: mono, at the output
// rate. Used only from the delivering thread.
class ConverterBox {
public:
    explicit ConverterBox(AudioFormat outputFormat);
    ~ConverterBox();
    ConverterBox(const ConverterBox&) = delete;
    ConverterBox& operator=(const ConverterBox&) = delete;

    // None for a buffer that cannot be converted or gives no frames.
    std::optional<AudioBuffer> convert(const AudioBuffer& buffer);
    const AudioFormat& outputFormat() const { return output; }

private:
    AudioFormat output;
    AudioFormat input;
    SpeexResamplerState_* resampler = nullptr;
};

class BufferSink {
public:
    using Consumer = std::function<void(const AudioBuffer&)>;

    explicit BufferSink(std::shared_ptr<SpeechClock> clock);

    void receive(const AudioBuffer& buffer);
    // Starts a turn: converted audio goes to `yield`, beginning with what was
    // heard in the last second before the turn (a learner who answers as
    // soon as the tutor stops would otherwise lose his first word while the
    // turn is being set up); returns the turn's fresh detector, which keeps
    // the noise floor of the last one.
    std::shared_ptr<VoiceActivity> begin(std::shared_ptr<ConverterBox> converter, Consumer yield);
    // Ends the turn's feed (the borrower and the count go on).
    void endTurn();

    // Mute for an hour, or until hear(after:).
    void deafen();
    // Audio counts again once `delay` has passed; zero: the very next buffer.
    void hear(std::chrono::milliseconds delay);
    bool muted() const;

    int64_t count() const;
    void setBorrower(Consumer borrower);
    std::shared_ptr<VoiceActivity> voice() const;

    static constexpr double preRollSeconds = 1.0;

private:
    std::shared_ptr<SpeechClock> clock;
    mutable std::mutex lock;
    std::shared_ptr<ConverterBox> converter;
    std::shared_ptr<Consumer> yield;
    std::shared_ptr<VoiceActivity> voiceActivity;
    int64_t received = 0;
    // Audio heard while no turn ran, at most `preRollLength`, oldest first.
    std::deque<AudioBuffer> preRoll;
    bool preRollPending = false;
    std::shared_ptr<Consumer> borrower;
    std::optional<SpeechClock::TimePoint> deafUntil;
    bool isMuted = false;
};

} // namespace vellorin
