// The clean-up a room's audio gets before the recognizer hears it, in the
// recognizer's format (16 kHz mono): a high-pass filter against rumble and
// hum, noise suppression, and digital gain control that brings a quiet or a
// loud microphone to one level (webrtc-audio-processing). It works on 10 ms
// frames, so it keeps back the last part of a block until the next one.
// One front end serves one turn, on one thread.
#pragma once

#include <memory>
#include <span>
#include <vector>

namespace webrtc {
class AudioProcessing;
}

namespace vellorin {

struct FrontEndSettings {
    bool highPass = false;
    int noiseSuppression = -1; // -1: off; 0 to 3: low, moderate, high, very high
    bool gainControl = false;

    bool operator==(const FrontEndSettings&) const = default;
    // What every turn uses; the benchmark sweeps it.
    static FrontEndSettings current();
    static void setCurrent(FrontEndSettings settings);
};

class SpeechFrontEnd {
public:
    explicit SpeechFrontEnd(FrontEndSettings settings = FrontEndSettings::current());
    ~SpeechFrontEnd();
    SpeechFrontEnd(const SpeechFrontEnd&) = delete;
    SpeechFrontEnd& operator=(const SpeechFrontEnd&) = delete;

    // The processed audio of every whole 10 ms frame so far; with nothing
    // enabled, the samples as they came.
    std::vector<float> process(std::span<const float> samples);

    static constexpr int sampleRate = 16000;
    static constexpr size_t frame = 160;

private:
    std::unique_ptr<webrtc::AudioProcessing> processing;
    std::vector<float> held;
};

} // namespace vellorin
