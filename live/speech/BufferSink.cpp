/*
 * Passes each captured buffer to the borrower and, while a turn runs, through voice detection and
 * conversion to the turn's consumer. Between turns it keeps up to about a second of audio, which
 * the first buffer of the next turn delivers ahead of itself. receive() copies its references
 * under the lock and works on the copies, so a call already under way finishes with its own turn
 * even if endTurn() or begin() comes in between. Deafness is a deadline on the clock; it stops
 * detection, conversion and pre-roll, but not the borrower.
 */
#include "live/speech/BufferSink.hpp"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>

namespace vellorin {

VoiceActivity::VoiceActivity(std::shared_ptr<SpeechClock> clock, float floor)
    : clock(std::move(clock)), noiseFloor(floor) {}

void VoiceActivity::process(const AudioBuffer& buffer) {
    int64_t frames = buffer.frameLength();
    if (frames == 0) return;
    float sum = 0;
    for (int64_t i = 0; i < frames; ++i) {
        // Only the first channel of each frame is measured.
        float sample = buffer.samples[static_cast<size_t>(i * buffer.format.channels)];
        sum += sample * sample;
    }
    float rms = std::sqrt(sum / static_cast<float>(frames));
    auto now = clock->now();
    std::lock_guard guard(lock);
    // At the initial floor of 0.004 the threshold is 0.014; the fixed 0.006 takes over once the
    // floor is below about 0.0017.
    float threshold = std::max(3.5f * noiseFloor, 0.006f);
    if (rms > threshold) {
        streak += 1;
        if (streak >= 2) {
            lastVoiceAt = now;
            loudest = std::max(loudest, rms);
            // Half the amplitude is 6 dB down: after a peak of 0.2, a buffer at 0.1 is loud and
            // one at 0.09 is not.
            if (rms >= 0.5f * loudest) lastLoudVoiceAt = now;
        }
        // A voiced buffer leaves the floor alone, so long speech cannot raise its own threshold.
        return;
    }
    if (rms < noiseFloor) {
        // From a floor of 0.010, a buffer at 0.002 brings it down to 0.0092, while one at 0.012
        // lifts it only to 0.01001.
        noiseFloor = 0.1f * rms + 0.9f * noiseFloor;
    } else {
        noiseFloor = std::min(0.005f * rms + 0.995f * noiseFloor, 0.02f);
    }
    streak = 0;
}

bool VoiceActivity::heardAVoice() const {
    std::lock_guard guard(lock);
    return lastVoiceAt.has_value();
}

std::optional<SpeechClock::TimePoint> VoiceActivity::lastVoice() const {
    std::lock_guard guard(lock);
    return lastVoiceAt;
}

std::optional<SpeechClock::TimePoint> VoiceActivity::lastLoudVoice() const {
    std::lock_guard guard(lock);
    return lastLoudVoiceAt;
}

float VoiceActivity::floor() const {
    std::lock_guard guard(lock);
    return noiseFloor;
}

ConverterBox::ConverterBox(AudioFormat outputFormat) : output(outputFormat) {}

ConverterBox::~ConverterBox() {
    if (resampler) speex_resampler_destroy(resampler);
}

std::optional<AudioBuffer> ConverterBox::convert(const AudioBuffer& buffer) {
    const AudioFormat& from = buffer.format;
    // Written as !(rate > 0) so that NaN is turned away too.
    if (!(from.sampleRate > 0) || !std::isfinite(from.sampleRate) || from.channels <= 0) return std::nullopt;
    int64_t frames = buffer.frameLength();
    if (frames == 0) return std::nullopt;
    // The resampler carries state from buffer to buffer, so it is kept as long as the format stays
    // the same.
    if (!(from == input)) {
        // A buffer in another format replaces the converter for good.
        if (resampler) speex_resampler_destroy(resampler);
        resampler = nullptr;
        if (from.sampleRate != output.sampleRate) {
            int error = 0;
            resampler = speex_resampler_init(1, static_cast<spx_uint32_t>(from.sampleRate),
                                             static_cast<spx_uint32_t>(output.sampleRate), 10, &error);
            if (!resampler) return std::nullopt;
        }
        input = from;
    }
    std::vector<float> mono(static_cast<size_t>(frames));
    for (int64_t i = 0; i < frames; ++i) {
        float sum = 0;
        for (int c = 0; c < from.channels; ++c) sum += buffer.samples[static_cast<size_t>(i * from.channels + c)];
        // The mean, not the sum, keeps the mix within the range of the samples.
        mono[static_cast<size_t>(i)] = sum / static_cast<float>(from.channels);
    }
    AudioBuffer converted{AudioFormat{output.sampleRate, 1}, {}};
    if (!resampler) {
        converted.samples = std::move(mono);
        return converted;
    }
    // Room for the expected frames and a margin: 2048 frames from 48000 to 16000 Hz give 682 + 16
    // = 698. The count really written comes back in outLength and trims the vector.
    auto capacity = static_cast<spx_uint32_t>(std::floor(static_cast<double>(frames) * output.sampleRate /
                                                          from.sampleRate)) + 16;
    converted.samples.resize(capacity);
    spx_uint32_t inLength = static_cast<spx_uint32_t>(frames);
    spx_uint32_t outLength = capacity;
    if (speex_resampler_process_float(resampler, 0, mono.data(), &inLength, converted.samples.data(), &outLength) !=
            RESAMPLER_ERR_SUCCESS ||
        outLength == 0) {
        return std::nullopt;
    }
    converted.samples.resize(outLength);
    return converted;
}

BufferSink::BufferSink(std::shared_ptr<SpeechClock> clock)
    : clock(clock), voiceActivity(std::make_shared<VoiceActivity>(clock, VoiceActivity::initialFloor)) {}

void BufferSink::receive(const AudioBuffer& buffer) {
    std::shared_ptr<ConverterBox> turnConverter;
    std::shared_ptr<Consumer> turnYield;
    std::shared_ptr<VoiceActivity> voice;
    std::shared_ptr<Consumer> lender;
    std::deque<AudioBuffer> before;
    bool deaf = false;
    auto now = clock->now();
    {
        std::lock_guard guard(lock);
        received += 1;
        turnConverter = converter;
        turnYield = yield;
        voice = voiceActivity;
        lender = borrower;
        deaf = deafUntil && now < *deafUntil;
        if (deaf) {
            preRoll.clear();
        } else if (!turnConverter || !turnYield) {
            preRoll.push_back(buffer);
            // 24 blocks of 2048 frames at 48000 Hz last 1.024 s, so the oldest goes and 23 blocks,
            // 0.981 s, stay. The newest buffer is kept even if it alone is longer than the limit.
            double held = 0;
            for (const auto& kept : preRoll) held += static_cast<double>(kept.frameLength()) / kept.format.sampleRate;
            while (preRoll.size() > 1 && held > preRollSeconds) {
                held -= static_cast<double>(preRoll.front().frameLength()) / preRoll.front().format.sampleRate;
                preRoll.pop_front();
            }
        } else if (preRollPending) {
            // The swap hands the pre-roll over once and leaves the member empty, so its conversion
            // can run after the lock is released.
            before.swap(preRoll);
            preRollPending = false;
        }
    }
    if (lender) (*lender)(buffer);
    if (deaf || !turnConverter || !turnYield) return;
    // On the delivering thread, as every conversion is.
    for (const auto& kept : before) {
        // The detector stamps these buffers with the present time, not the time they were
        // captured, so a voice in the pre-roll counts as heard now.
        voice->process(kept);
        if (auto converted = turnConverter->convert(kept)) (*turnYield)(*converted);
    }
    voice->process(buffer);
    if (auto converted = turnConverter->convert(buffer)) (*turnYield)(*converted);
}

std::shared_ptr<VoiceActivity> BufferSink::begin(std::shared_ptr<ConverterBox> turnConverter, Consumer turnYield) {
    std::lock_guard guard(lock);
    converter = std::move(turnConverter);
    yield = std::make_shared<Consumer>(std::move(turnYield));
    preRollPending = !preRoll.empty();
    // floor() takes the detector's lock while the sink's is held; the detector never calls the
    // sink, so the order cannot turn round.
    voiceActivity = std::make_shared<VoiceActivity>(clock, voiceActivity->floor());
    return voiceActivity;
}

void BufferSink::endTurn() {
    std::lock_guard guard(lock);
    converter.reset();
    yield.reset();
    // What the turn heard is no answer to the next one.
    preRoll.clear();
    // Matters when a turn ends before a buffer has arrived to collect its pre-roll.
    preRollPending = false;
}

void BufferSink::deafen() {
    auto now = clock->now();
    std::lock_guard guard(lock);
    isMuted = true;
    preRoll.clear();
    deafUntil = now + std::chrono::seconds(3600);
}

void BufferSink::hear(std::chrono::milliseconds delay) {
    auto now = clock->now();
    std::lock_guard guard(lock);
    // muted() turns false at once, though receive() drops audio until the deadline: with a delay
    // of 200 ms, buffers count from 0.2 s after this call.
    isMuted = false;
    deafUntil = now + delay;
}

bool BufferSink::muted() const {
    std::lock_guard guard(lock);
    return isMuted;
}

int64_t BufferSink::count() const {
    std::lock_guard guard(lock);
    return received;
}

void BufferSink::setBorrower(Consumer consumer) {
    // An empty consumer clears the borrower; it is never called.
    auto shared = consumer ? std::make_shared<Consumer>(std::move(consumer)) : nullptr;
    std::lock_guard guard(lock);
    borrower = std::move(shared);
}

std::shared_ptr<VoiceActivity> BufferSink::voice() const {
    std::lock_guard guard(lock);
    return voiceActivity;
}

} // namespace vellorin
