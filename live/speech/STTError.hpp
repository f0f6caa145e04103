// The error of speech input, with French and English texts chosen by the
// teacher language when the error is made.
#pragma once

#include <stdexcept>
#include <string>

namespace vellorin {

class STTError : public std::runtime_error {
public:
    enum class Kind { modelUnavailable, localeUnsupported, micDenied, noAudioFormat, microphoneUnavailable };

    static STTError modelUnavailable(std::string detail);
    static STTError localeUnsupported();
    static STTError micDenied();
    static STTError noAudioFormat();
    static STTError microphoneUnavailable();

    Kind kind;
    std::string detail; // modelUnavailable only

private:
    STTError(Kind kind, std::string detail);
};

// A listening turn or a playback ended because its caller asked it to stop.
struct SpeechCancelled : std::runtime_error {
    SpeechCancelled() : std::runtime_error("cancelled") {}
};

} // namespace vellorin
