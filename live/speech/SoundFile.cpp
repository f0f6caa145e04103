/*
 * Decodes audio files through libsndfile into interleaved float buffers. Opening checks the header
 * before an object takes over the handle, and each read then moves the file position on by what it
 * returned. The whole-file path reads chunk by chunk until an empty buffer, converting each to the
 * recognizer's format.
 */
#include "live/speech/SoundFile.hpp"

#include "live/speech/BufferSink.hpp"
#include "live/speech/SpeechRecognizer.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace vellorin {

std::unique_ptr<SoundFile> SoundFile::open(const std::filesystem::path& path) {
    return open(path, nullptr);
}

std::unique_ptr<SoundFile> SoundFile::open(const std::filesystem::path& path, int* refusedRate) {
    // Zeroed because libsndfile wants the format field 0 when opening for reading.
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return nullptr;
    const bool rateInRange = info.samplerate >= lowestRate && info.samplerate <= highestRate;
    if (!rateInRange || info.channels <= 0) {
        // Only a usable header with a rate out of range is reported: 500 Hz mono sets 500, while a
        // rate of 0 leaves the caller's value alone and reads as not audio.
        if (!rateInRange && info.samplerate > 0 && info.channels > 0 && refusedRate)
            *refusedRate = info.samplerate;
        // No SoundFile owns the handle yet, so its destructor cannot close it.
        sf_close(file);
        return nullptr;
    }
    std::unique_ptr<SoundFile> sound(new SoundFile());
    sound->handle = file;
    sound->fileFormat = AudioFormat{static_cast<double>(info.samplerate), info.channels};
    sound->frameCount = info.frames;
    return sound;
}

SoundFile::~SoundFile() {
    if (handle) sf_close(static_cast<SNDFILE*>(handle));
}

AudioBuffer SoundFile::read(int64_t frames) {
    AudioBuffer buffer{fileFormat, {}};
    buffer.samples.resize(static_cast<size_t>(frames * fileFormat.channels));
    sf_count_t got = sf_readf_float(static_cast<SNDFILE*>(handle), buffer.samples.data(), frames);
    // libsndfile counts frames, the vector samples: 1000 stereo frames got of 4096 asked shrink
    // 8192 floats to 2000.
    buffer.samples.resize(got > 0 ? static_cast<size_t>(got * fileFormat.channels) : 0);
    // A float file may hold anything: a NaN passes the recognizer's clamp and
    // comes out as noise, and samples far past full scale overflow the resampler.
    for (float& sample : buffer.samples)
        sample = std::isfinite(sample) ? std::clamp(sample, -1.0f, 1.0f) : 0.0f;
    return buffer;
}

std::optional<std::vector<float>> SoundFile::readForRecognizer(const std::filesystem::path& path) {
    int refusedRate = 0;
    auto file = open(path, &refusedRate);
    if (refusedRate != 0)
        throw SoundFileError(path.filename().string() + " has a sample rate of " +
                             std::to_string(refusedRate) + " Hz; only " + std::to_string(lowestRate) +
                             " to " + std::to_string(highestRate) + " Hz can be read.");
    if (!file) return std::nullopt;
    ConverterBox converter(SpeechRecognizer::format);
    std::vector<float> samples;
    while (true) {
        auto chunk = file->read(4096);
        // A read error looks the same as the end here, so what was converted before it is still
        // returned.
        if (chunk.samples.empty()) break;
        if (auto converted = converter.convert(chunk)) {
            samples.insert(samples.end(), converted->samples.begin(), converted->samples.end());
        }
    }
    return samples;
}

} // namespace vellorin
