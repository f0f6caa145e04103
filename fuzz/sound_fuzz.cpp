// Fuzzes the speech file reader: any file either does not open as audio, is
// refused for its sample rate, or is read whole into the recognizer's format,
// in a bounded amount of memory and with every sample a number.
#include "core/base/Files.hpp"
#include "fuzz/FuzzInput.hpp"
#include "live/speech/SoundFile.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using namespace vellorin;
using fuzzing::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TemporaryFolder sandbox("vellorin-fuzz-sound-");
    const fs::path file = sandbox.path() / "take.wav";
    fuzzing::writeInput(file, data, size);
    try {
        if (auto samples = SoundFile::readForRecognizer(file))
            for (float sample : *samples)
                if (!std::isfinite(sample)) std::abort();
    } catch (const SoundFileError&) {
    }
    return 0;
}
