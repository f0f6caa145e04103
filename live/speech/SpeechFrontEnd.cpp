#include "live/speech/SpeechFrontEnd.hpp"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <mutex>
#include <optional>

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

namespace {

// Each whole 10 ms frame's power, in dB over one step of the samples squared.
std::vector<double> frameLevels(std::span<const int16_t> pcm) {
    std::vector<double> level(pcm.size() / SpeechFrontEnd::frame);
    for (size_t f = 0; f < level.size(); ++f) {
        double sum = 0;
        for (size_t i = f * SpeechFrontEnd::frame; i < (f + 1) * SpeechFrontEnd::frame; ++i)
            sum += double(pcm[i]) * pcm[i];
        level[f] = 10 * std::log10(sum / SpeechFrontEnd::frame + 1);
    }
    return level;
}

// Frames of a recording's digital silence (under the recognizer's dither, about -66 dBFS) are no
// room at all: a take padded with them looked quiet however loud the room heard in it.
constexpr double noSignal = 24;

// The level of a turn's loudest frames (its 99th percentile of those with a signal); none where too few.
std::optional<double> loudestOf(const std::vector<double>& level) {
    std::vector<double> sorted;
    std::copy_if(level.begin(), level.end(), std::back_inserter(sorted), [](double l) { return l >= noSignal; });
    if (sorted.size() < 20) return std::nullopt;
    std::sort(sorted.begin(), sorted.end());
    return sorted[(sorted.size() - 1) * 99 / 100];
}

// Whether most of the frames `frames` are voiced: each frame's 30 ms from its start, differenced against rumble,
// repeats at a pitch between 80 and 500 Hz nearly exactly (a correlation of 0.9 or more). A voice's vowels do;
// a steady room's noise never does, and the talk of a room's several voices at once seldom does. A hum or buzz
// does too, but at one pitch throughout, where a voice's pitch moves within 0.2 s: frames whose periods all lie
// within a sample of one another are a room's.
bool mostlyVoiced(std::span<const int16_t> pcm, const std::vector<size_t>& frames) {
    constexpr size_t span = 3 * SpeechFrontEnd::frame, shortest = SpeechFrontEnd::sampleRate / 500,
                     longest = SpeechFrontEnd::sampleRate / 80;
    size_t voiced = 0, shortestPeriod = longest, longestPeriod = 0;
    std::vector<double> x;
    for (size_t f : frames) {
        const size_t from = f * SpeechFrontEnd::frame, to = std::min(pcm.size(), from + span);
        x.clear();
        for (size_t i = from; i < to; ++i) x.push_back(pcm[i] - 0.7 * (i ? pcm[i - 1] : 0));
        double best = 0;
        size_t period = 0;
        for (size_t lag = shortest; lag <= longest && lag + shortest < x.size(); ++lag) {
            double together = 0, early = 0, late = 0;
            for (size_t i = 0; i + lag < x.size(); ++i) {
                together += x[i] * x[i + lag];
                early += x[i] * x[i];
                late += x[i + lag] * x[i + lag];
            }
            if (early > 0 && late > 0 && together / std::sqrt(early * late) > best) {
                best = together / std::sqrt(early * late);
                period = lag;
            }
        }
        if (best < 0.9) continue;
        ++voiced;
        shortestPeriod = std::min(shortestPeriod, period);
        longestPeriod = std::max(longestPeriod, period);
    }
    return 2 * voiced >= frames.size() && longestPeriod > shortestPeriod + 1;
}

// The quieter room heard where a turn's sound meets 0.2 s or more of digital silence, before or after it, from
// its 0.2 s of sound next to the silence. A sound that digital silence breaks is a recording's with no room at all
// (its words with silence between them): what lies beside the silence is its voice, however soft, and the room is
// no signal. A sound that no digital silence breaks may be a room's padded with silence: its 0.2 s beside the
// silence tell the room by their median, unless the voice reaches above `voice` within them (the room's own
// peaks pass for it there), or they are mostly voiced (a voice cut to its words, its softer end under `voice`).
// Where no side tells a room, a voiced side is a clean take's voice meeting the silence: no signal; else the
// room is told as a microphone's is, from the sound around the voice. None where the sound meets no such silence.
std::optional<double> roomBesideSilence(std::span<const int16_t> pcm, const std::vector<double>& level,
                                        double voice) {
    constexpr size_t edge = 20; // frames
    auto signal = [](double l) { return l >= noSignal; };
    const auto first = std::find_if(level.begin(), level.end(), signal);
    const auto last = std::find_if(level.rbegin(), level.rend(), signal).base();
    const bool unbroken = first < last && std::all_of(first, last, signal);
    std::optional<double> quietest;
    bool voiceMeetsSilence = false;
    auto side = [&](bool before) {
        const size_t frames = level.size();
        auto at = [&](size_t k) { return before ? k : frames - 1 - k; };
        size_t sound = 0;
        while (sound < frames && !signal(level[at(sound)])) ++sound;
        if (sound < edge) return;
        std::vector<size_t> next;
        for (size_t k = sound; k < frames && next.size() < edge; ++k)
            if (signal(level[at(k)])) next.push_back(at(k));
        if (next.size() < edge) return;
        double room = 0;
        if (unbroken) {
            std::vector<double> levels;
            for (size_t f : next) levels.push_back(level[f]);
            if (*std::max_element(levels.begin(), levels.end()) > voice) return;
            if (mostlyVoiced(pcm, next)) {
                voiceMeetsSilence = true;
                return;
            }
            std::nth_element(levels.begin(), levels.begin() + edge / 2, levels.end());
            room = levels[edge / 2];
        }
        quietest = std::min(quietest.value_or(room), room);
    };
    side(true);
    side(false);
    if (!quietest && voiceMeetsSilence) return 0.0;
    return quietest;
}

} // namespace

std::vector<int16_t> withRoomFloor(std::span<const int16_t> pcm, double belowVoice) {
    std::vector<int16_t> out(pcm.begin(), pcm.end());
    std::vector<double> level = frameLevels(pcm);
    const auto loudest = loudestOf(level);
    if (!loudest) return out;
    // The room: the quietest tenth of the turn's frames, which the silence before and after the words fills.
    std::nth_element(level.begin(), level.begin() + static_cast<ptrdiff_t>(level.size() / 10), level.end());
    const double room = level[level.size() / 10], wanted = *loudest - belowVoice;
    if (room >= wanted) return out;
    const double missing = std::pow(10.0, wanted / 10) - std::pow(10.0, room / 10);
    // Uniform noise of that power, drawn alike for every turn.
    const double amplitude = std::sqrt(3 * missing);
    uint32_t state = 2463534242u;
    for (auto& sample : out) {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        const double noise = (double(state) / 4294967295.0 * 2 - 1) * amplitude;
        sample = static_cast<int16_t>(std::clamp<double>(std::lrint(sample + noise), -32768, 32767));
    }
    return out;
}

VoiceStretch voiceStretch(std::span<const int16_t> pcm, double quietRoom) {
    VoiceStretch whole{0, pcm.size()};
    const size_t frames = pcm.size() / SpeechFrontEnd::frame;
    if (frames < 20) return whole;
    const std::vector<double> level = frameLevels(pcm);
    std::vector<double> sorted;
    std::copy_if(level.begin(), level.end(), std::back_inserter(sorted), [](double l) { return l >= noSignal; });
    if (sorted.size() < 20) return whole;
    std::sort(sorted.begin(), sorted.end());
    const size_t heard = sorted.size();
    const double median = sorted[heard / 2], loudest = sorted[(heard - 1) * 99 / 100];
    const double threshold = (median + loudest) / 2;
    // A recording's sound between digital silence: where the voice has no room beside it, its own frames
    // outnumber every other and their median is the voice, so the stretch would keep its loudest sounds
    // alone and take the rest for a loud room. What lies next to the silence tells: the room, or the voice.
    if (const auto beside = roomBesideSilence(pcm, level, threshold); beside && loudest - *beside >= quietRoom) {
        whole.voiceOverRoom = loudest - *beside;
        return whole;
    }
    constexpr size_t gap = 50, pad = 20; // frames
    // Groups of loud frames: [first, last], how many loud frames each holds, and its loudest.
    struct Group {
        size_t first, last, count;
        double peak;
    };
    std::vector<Group> groups;
    for (size_t f = 0; f < frames; ++f) {
        if (level[f] <= threshold) continue;
        if (groups.empty() || f - groups.back().last > gap) groups.push_back({f, f, 0, level[f]});
        auto& group = groups.back();
        group.last = f;
        ++group.count;
        group.peak = std::max(group.peak, level[f]);
    }
    if (groups.empty()) return whole;
    auto best = std::max_element(groups.begin(), groups.end(),
                                 [](const Group& a, const Group& b) { return a.count < b.count; });
    // The rest of an answer said after a pause is as loud as its start; the room's talk mostly is not.
    constexpr size_t pause = 150;
    constexpr double asLoud = 6;
    auto joins = [&](const Group& near, const Group& far) {
        return (far.first > near.last ? far.first - near.last : near.first - far.last) <= pause &&
               far.peak >= best->peak - asLoud;
    };
    size_t bestFirst = best->first, bestLast = best->last;
    for (auto at = best; at != groups.begin() && joins(*at, *std::prev(at)); --at) bestFirst = std::prev(at)->first;
    for (auto at = best; std::next(at) != groups.end() && joins(*at, *std::next(at)); ++at) bestLast = std::next(at)->last;
    const size_t from = bestFirst > pad ? bestFirst - pad : 0, to = std::min(frames, bestLast + 1 + pad);
    // The room is what is heard around the voice: its median frame's level. Too little of it (a clean
    // recording, a microphone that gates its silence) is a quiet room's.
    std::vector<double> room;
    for (size_t f = 0; f < frames; ++f)
        if ((f < from || f >= to) && level[f] >= noSignal) room.push_back(level[f]);
    if (room.size() < 20) return whole;
    std::nth_element(room.begin(), room.begin() + static_cast<ptrdiff_t>(room.size() / 2), room.end());
    whole.voiceOverRoom = loudest - room[room.size() / 2];
    if (whole.voiceOverRoom >= quietRoom) return whole;
    return {from * SpeechFrontEnd::frame, to == frames ? pcm.size() : to * SpeechFrontEnd::frame, true,
            whole.voiceOverRoom};
}

} // namespace vellorin
