/*
 * Writes finite numbers as text that shows a fraction or an exponent, builds format and duration
 * texts from them, and hands out one steady clock shared by the whole process.
 */
#include "live/speech/AudioBuffer.hpp"

#include <fmt/format.h>

#include <cmath>

namespace vellorin {

std::string decimalText(double value) {
    std::string text = fmt::format("{}", value);
    // 48000.0 is printed as "48000" and gains ".0"; "1.5" and "1e+20" stay as they are, and so do
    // "inf" and "nan".
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

std::string AudioFormat::description() const {
    return decimalText(sampleRate) + " Hz, " + std::to_string(channels) + " ch";
}

std::string secondsText(std::chrono::steady_clock::duration duration) {
    return decimalText(seconds(duration)) + " seconds";
}

namespace {
class SystemClock final : public SpeechClock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
};
} // namespace

std::shared_ptr<SpeechClock> SpeechClock::system() {
    static auto clock = std::make_shared<SystemClock>();
    return clock;
}

} // namespace vellorin
