/*
 * Keeps running byte counts of the audio files handed out, in total and from the cache, and turns
 * them into whole seconds only when the totals are read.
 */
#include "live/walk/TutorPreparer.hpp"

#include <algorithm>
#include <system_error>

namespace vellorin {

namespace {
constexpr int64_t bytesPerSecond = 16'000; // a 128 kbit/s MP3

// Rounds up: 16,000 bytes give 1 s, 16,001 give 2.
int64_t secondsOf(int64_t bytes) { return bytes < 1 ? 0 : (bytes + bytesPerSecond - 1) / bytesPerSecond; }
} // namespace

void TutorPreparer::recordAudio(const std::filesystem::path& url, bool cached) {
    std::error_code error;
    auto size = std::filesystem::file_size(url, error);
    // A missing or empty file leaves both counts unchanged.
    if (error || size == 0) return;
    ttsBytes += static_cast<int64_t>(size);
    if (cached) ttsCachedBytes += static_cast<int64_t>(size);
}

TutorPreparer::AudioTotals TutorPreparer::audioTotals() const {
    int64_t seconds = secondsOf(ttsBytes);
    return {seconds, std::min(seconds, secondsOf(ttsCachedBytes))};
}

QCoro::Task<std::filesystem::path> TutorPreparer::speech(std::string text) {
    AudioCache::Audio audio = co_await lineAudio(std::move(text));
    recordAudio(audio.url, audio.cacheHit);
    co_return audio.url;
}

} // namespace vellorin
