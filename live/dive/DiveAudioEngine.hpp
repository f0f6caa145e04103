// The conversation's own audio engine as DiveAudio drives it: a microphone
// tap with optional voice processing (echo cancellation against what the
// engine itself plays), a player of mono float buffers at 24 kHz whose
// completions say when each buffer has been played, and a notice of audio
// route changes. The system's engine captures from the sound server's
// default source and plays to its default sink; tests give their own.
#pragma once

#include "live/speech/AudioBuffer.hpp"
#include "live/speech/AudioInput.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace vellorin {

class DiveAudioEngine {
public:
    using Tap = AudioInput::Tap;
    virtual ~DiveAudioEngine() = default;

    // Echo cancellation at the input; throws AudioInputError when it cannot be had.
    virtual void setVoiceProcessing(bool on) = 0;
    // The microphone route as the engine sees it now.
    virtual AudioInput::Route inputRoute() = 0;
    // The output device's format; a rate of 0 when it reports none.
    virtual AudioFormat outputFormat() = 0;
    virtual void installTap(AudioFormat format, Tap tap) = 0;
    virtual void removeTap() = 0;
    // Starts capture (when tapped) and playback; throws AudioInputError.
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;

    // Plays after what is already scheduled; `played` runs once the buffer
    // has been played, or dropped by stopPlayer(). Main thread.
    virtual void schedule(std::vector<float> samples, std::function<void()> played) = 0;
    virtual void play() = 0;
    virtual void stopPlayer() = 0;
    virtual bool isPlaying() const = 0;
    // The player's volume, 0 to 1; kept across restarts.
    virtual void setOutputVolume(float) {}

    // Told on the main thread when the default devices change or one goes away.
    std::function<void()> onConfigurationChange;

    using Factory = std::function<std::unique_ptr<DiveAudioEngine>()>;
    // Over the sound server, with webrtc echo cancellation.
    static Factory system();
};

} // namespace vellorin
