// The walk's question preparer: each card's wording and audio, ready before
// the card is asked; every other line the walk speaks; the card's mnemonic;
// and the totals of audio handed out for the close report.
//
// One per walk. A card is prepared at most once per walk: every caller of one
// card shares one preparation, and a failed one is forgotten so that the next
// call starts afresh. The walk calls it from the main thread only.
#pragma once

#include "core/collection/ReviewBundle.hpp"
#include "live/speech/AudioCache.hpp"

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vellorin {

class TutorPreparer {
public:
    struct Ask {
        std::string question; // the wording spoken, shown and graded against
        std::filesystem::path audio;
    };
    struct AudioTotals {
        int64_t seconds = 0;
        int64_t cachedSeconds = 0;
    };

    virtual ~TutorPreparer() = default;

    // The walk-session reference ("walk:" and a lower-case UUID).
    virtual std::string sessionRef() const = 0;
    // The card's prepared question, preparing it when no preparation runs.
    virtual QCoro::Task<Ask> prepared(BundleCard card) = 0;
    // Starts preparing the card in the background; returns at once.
    virtual void warm(BundleCard card) = 0;
    // The card's question has been prepared successfully.
    virtual bool isReady(int64_t cardID) const = 0;
    // A line's audio from the cache or synthesized, not yet counted.
    virtual QCoro::Task<AudioCache::Audio> lineAudio(std::string text) = 0;
    // The card's active mnemonic, if any.
    virtual std::optional<std::string> hook(int64_t cardID) const = 0;

    // Counts one file handed out: its size in bytes, at 16,000 bytes a second.
    void recordAudio(const std::filesystem::path& url, bool cached);
    AudioTotals audioTotals() const;
    // The audio of a line that is not a question, counted. Throws when synthesis fails.
    QCoro::Task<std::filesystem::path> speech(std::string text);

private:
    int64_t ttsBytes = 0;
    int64_t ttsCachedBytes = 0;
};

} // namespace vellorin
