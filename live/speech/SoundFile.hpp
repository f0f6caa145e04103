// An audio file opened for reading with libsndfile (WAV, AIFF, FLAC, Ogg,
// MP3 where the library has it), read as float frames.
#pragma once

#include "live/speech/AudioBuffer.hpp"

#include <filesystem>
#include <memory>
#include <optional>

namespace vellorin {

class SoundFile {
public:
    // None when the file does not open as audio.
    static std::unique_ptr<SoundFile> open(const std::filesystem::path& path);
    ~SoundFile();
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;

    const AudioFormat& format() const { return fileFormat; }
    int64_t frames() const { return frameCount; }
    // Up to `frames` frames from the read position; an empty buffer at the
    // end or on a read error.
    AudioBuffer read(int64_t frames);

    // The whole file in the recognizer's format (mono, 16 kHz).
    static std::optional<std::vector<float>> readForRecognizer(const std::filesystem::path& path);

private:
    SoundFile() = default;
    void* handle = nullptr;
    AudioFormat fileFormat;
    int64_t frameCount = 0;
};

} // namespace vellorin
