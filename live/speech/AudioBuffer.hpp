// Blocks of audio as the speech path passes them around, and the monotonic
// clock every timing of it reads.
//
// Samples are 32-bit floats on the linear scale -1...1, interleaved by frame.
// The clock is injected so that voice detection and turn ends can be tested
// on a clock that only moves when a test moves it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vellorin {

struct AudioFormat {
    double sampleRate = 0;
    int channels = 0;

    bool operator==(const AudioFormat&) const = default;
    // "48000.0 Hz, 2 ch".
    std::string description() const;
};

struct AudioBuffer {
    AudioFormat format;
    std::vector<float> samples; // frameLength() × channels, interleaved

    int64_t frameLength() const {
        return format.channels > 0 ? static_cast<int64_t>(samples.size()) / format.channels : 0;
    }
};

class SpeechClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~SpeechClock() = default;
    virtual TimePoint now() const = 0;

    // The process's monotonic clock.
    static std::shared_ptr<SpeechClock> system();
};

// Seconds of a duration as a double.
inline double seconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// "1.5 seconds", "30.0 seconds": the form log lines and turn-end reasons use.
std::string secondsText(std::chrono::steady_clock::duration duration);

// A decimal with at least one fractional digit: 48000.0, 1.5, 0.35.
std::string decimalText(double value);

} // namespace vellorin
