#include "live/speech/SoundFile.hpp"

#include "live/speech/BufferSink.hpp"
#include "live/speech/SpeechRecognizer.hpp"

#include <sndfile.h>

namespace vellorin {

std::unique_ptr<SoundFile> SoundFile::open(const std::filesystem::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return nullptr;
    if (info.samplerate <= 0 || info.channels <= 0) {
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
    buffer.samples.resize(got > 0 ? static_cast<size_t>(got * fileFormat.channels) : 0);
    return buffer;
}

std::optional<std::vector<float>> SoundFile::readForRecognizer(const std::filesystem::path& path) {
    auto file = open(path);
    if (!file) return std::nullopt;
    ConverterBox converter(SpeechRecognizer::format);
    std::vector<float> samples;
    while (true) {
        auto chunk = file->read(4096);
        if (chunk.samples.empty()) break;
        if (auto converted = converter.convert(chunk)) {
            samples.insert(samples.end(), converted->samples.begin(), converted->samples.end());
        }
    }
    return samples;
}

} // namespace vellorin
