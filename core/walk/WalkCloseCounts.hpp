// What a walk's close report counts, shared by the walk's own report and the
// service client's saved and posted one, so the two cannot drift apart.
#pragma once

#include <cstdint>
#include <string>

namespace vellorin {

struct WalkCloseCounts {
    std::string sessionRef; // "walk:" and a lower-case UUID
    int64_t startedAtMs = 0;
    int64_t cards = 0;
    int64_t queuedCards = 0;
    int64_t ttsSeconds = 0;
    int64_t ttsCachedSeconds = 0;
    int64_t upstreamErrors = 0;
    int64_t micDrops = 0;
    std::string endReason; // completed, user_stopped, voice_stopped, mic_stopped, silence_timeout, error
    friend bool operator==(const WalkCloseCounts&, const WalkCloseCounts&) = default;
};

} // namespace vellorin
