// An audio file opened for reading with libsndfile (WAV, AIFF, FLAC, Ogg,
// MP3 where the library has it), read as float frames.
#pragma once

#include "live/speech/AudioBuffer.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

namespace vellorin {

// A sound file whose sample rate no recording of speech has.
struct SoundFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class SoundFile {
public:
    // The sample rates read, in hertz: a file of a few hertz would be
    // converted to thousands of times its size.
    static constexpr int lowestRate = 1000;
    static constexpr int highestRate = 384000;

    // None when the file does not open as audio or its rate is out of range.
    static std::unique_ptr<SoundFile> open(const std::filesystem::path& path);
    ~SoundFile();
    SoundFile(const SoundFile&) = delete;
    SoundFile& operator=(const SoundFile&) = delete;

    const AudioFormat& format() const { return fileFormat; }
    int64_t frames() const { return frameCount; }
    // Up to `frames` frames from the read position; an empty buffer at the
    // end or on a read error. Samples that are not numbers (a float file's
    // NaN or infinities) read as silence, those past full scale as full scale.
    AudioBuffer read(int64_t frames);

    // The whole file in the recognizer's format (mono, 16 kHz); none when it
    // does not open as audio. Throws SoundFileError, naming the rate, when
    // its sample rate is out of range.
    static std::optional<std::vector<float>> readForRecognizer(const std::filesystem::path& path);

private:
    SoundFile() = default;
    // As open; `refusedRate` is set to the rate of an audio file refused for it.
    static std::unique_ptr<SoundFile> open(const std::filesystem::path& path, int* refusedRate);
    void* handle = nullptr;
    AudioFormat fileFormat;
    int64_t frameCount = 0;
};

} // namespace vellorin
