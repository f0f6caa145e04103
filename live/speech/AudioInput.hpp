// The capture engine a listener opens: the sound server's default source,
// delivered in blocks of 2048 frames on the engine's own thread.
//
// An engine is made, started with a tap, stopped, and thrown away when its
// route is abandoned; a listener then makes a fresh one. Tests replace the
// factory with engines of their own.
#pragma once

#include "live/speech/AudioBuffer.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace vellorin {

class AudioInput {
public:
    using Tap = std::function<void(const AudioBuffer&)>;
    static constexpr int64_t blockFrames = 2048;

    virtual ~AudioInput() = default;

    // The output and input formats of the microphone route as the engine sees
    // them now; a route that has settled reports equal formats above zero.
    struct Route {
        AudioFormat output;
        AudioFormat input;
    };
    virtual Route route() = 0;
    // Starts delivering buffers of `format` to `tap`; throws AudioInputError.
    virtual void start(AudioFormat format, Tap tap) = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;

    using Factory = std::function<std::unique_ptr<AudioInput>()>;
    // Engines over the sound server (PulseAudio or PipeWire's stand-in).
    static Factory soundServer();
    // Whether a sound server answers and has a source to record from; the
    // permission check of a real walk.
    enum class Access { granted, noServer, noSource };
    static Access requestAccess();

    // While it lives, `changed` is called on a thread of the watch's own each
    // time the sound server's default output or input becomes another device
    // (a headset plugged in, a device chosen in the system's settings). None
    // when no server answers.
    class DefaultsWatch {
    public:
        virtual ~DefaultsWatch() = default;
    };
    static std::unique_ptr<DefaultsWatch> watchDefaults(std::function<void()> changed);
};

class AudioInputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace vellorin
