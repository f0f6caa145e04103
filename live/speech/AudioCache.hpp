// Synthesized speech on disk: one file per voice and text, so the same words
// in the same voice are synthesized once.
//
// A file is named by the SHA-256 of the voice fingerprint, U+001F and the
// text exactly as given, in 64 lower-case hexadecimal digits, then ".mp3";
// it holds the provider's bytes unchanged. There is no index and no expiry:
// only a file of the service voice that is short (999 bytes or fewer) or
// does not begin as a sound file is deleted.
// No state, no lock: writes are atomic, so concurrent misses on one text
// leave one whole file.
#pragma once

#include "live/speech/TTSProvider.hpp"

#include <qcoro/qcorotask.h>

#include <filesystem>
#include <string>

namespace vellorin {

class AudioCache {
public:
    // Creates the folder with its parents; a failure shows later as a write
    // error.
    explicit AudioCache(std::filesystem::path dir);

    struct Audio {
        std::filesystem::path url;
        bool cacheHit = false;
    };

    std::filesystem::path cachedURL(const std::string& text, const TTSProvider& provider) const;
    // Whether a usable file is there; deletes a short or damaged file of the service voice.
    bool hasAudio(const std::filesystem::path& url, const TTSProvider& provider) const;
    // A spoken line that is not a card question.
    QCoro::Task<Audio> audio(std::string text, TTSProvider& provider) const;
    // A card's question; the service voice speaks it as a question.
    QCoro::Task<Audio> questionAudio(std::string text, TTSProvider& provider) const;

    const std::filesystem::path& dir() const { return folder; }

private:
    QCoro::Task<Audio> fetch(std::string text, TTSProvider& provider, bool question) const;
    std::filesystem::path folder;
};

} // namespace vellorin
