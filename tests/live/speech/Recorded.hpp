// Spoken answers recorded at test time with espeak-ng or flite, in a throw-away folder.
#pragma once

#include <filesystem>
#include <string>

namespace vellorin::testing {

class RecordedSpeech {
public:
    RecordedSpeech();
    ~RecordedSpeech();

    // A WAV file of `text` spoken by an espeak-ng voice ("fr", "fr+f3", "en-us") or a flite one ("flite:awb"); an
    // espeak-ng voice at `wordsPerMinute` where given.
    std::filesystem::path say(const std::string& text, const std::string& voice, int wordsPerMinute = 0);
    static bool fliteAvailable();
    // `seconds` of silence at 22,050 Hz.
    std::filesystem::path silence(double seconds);
    const std::filesystem::path& folder() const { return dir; }

private:
    std::filesystem::path dir;
    int made = 0;
};

} // namespace vellorin::testing
