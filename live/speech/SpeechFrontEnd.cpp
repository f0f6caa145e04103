#include "live/speech/SpeechFrontEnd.hpp"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <mutex>

namespace vellorin {

namespace {
std::mutex frontEndSettingsLock;
FrontEndSettings frontEndSettingsNow;
} // namespace

FrontEndSettings FrontEndSettings::current() {
    std::lock_guard guard(frontEndSettingsLock);
    return frontEndSettingsNow;
}

void FrontEndSettings::setCurrent(FrontEndSettings settings) {
    std::lock_guard guard(frontEndSettingsLock);
    frontEndSettingsNow = settings;
}

SpeechFrontEnd::SpeechFrontEnd(FrontEndSettings settings) {
    if (!settings.highPass && settings.noiseSuppression < 0 && !settings.gainControl) return;
    webrtc::Config config;
    // The analog gain control would ask for a microphone volume nobody sets.
    config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
    processing.reset(webrtc::AudioProcessing::Create(config));
    if (!processing) return;
    processing->high_pass_filter()->Enable(settings.highPass);
    if (settings.noiseSuppression >= 0) {
        static constexpr webrtc::NoiseSuppression::Level levels[] = {
            webrtc::NoiseSuppression::kLow, webrtc::NoiseSuppression::kModerate, webrtc::NoiseSuppression::kHigh,
            webrtc::NoiseSuppression::kVeryHigh};
        processing->noise_suppression()->set_level(levels[std::clamp(settings.noiseSuppression, 0, 3)]);
        processing->noise_suppression()->Enable(true);
    }
    if (settings.gainControl) {
        processing->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital);
        processing->gain_control()->set_target_level_dbfs(6);
        processing->gain_control()->set_compression_gain_db(12);
        processing->gain_control()->enable_limiter(true);
        processing->gain_control()->Enable(true);
    }
}

SpeechFrontEnd::~SpeechFrontEnd() = default;

std::vector<float> SpeechFrontEnd::process(std::span<const float> samples) {
    if (!processing) return {samples.begin(), samples.end()};
    held.insert(held.end(), samples.begin(), samples.end());
    size_t whole = held.size() / frame * frame;
    std::vector<float> out(whole);
    for (size_t at = 0; at < whole; at += frame) {
        const float* source = held.data() + at;
        float* destination = out.data() + at;
        if (processing->ProcessStream(&source, frame, sampleRate, webrtc::AudioProcessing::kMono, sampleRate,
                                      webrtc::AudioProcessing::kMono, &destination) != webrtc::AudioProcessing::kNoError) {
            std::copy(source, source + frame, destination);
        }
    }
    held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(whole));
    return out;
}

} // namespace vellorin
