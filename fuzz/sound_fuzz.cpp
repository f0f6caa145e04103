// Fuzzes the speech file reader: any file either does not open as audio, is
// refused for its sample rate, or is read whole into the recognizer's format,
// in a bounded amount of memory and with every sample a number.
#include "core/base/Files.hpp"
#include "live/speech/SoundFile.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace vellorin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TemporaryFolder sandbox("vellorin-fuzz-sound-");
    const fs::path file = sandbox.path() / "take.wav";
    fs::remove(file);
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out) std::abort();
    }
    try {
        if (auto samples = SoundFile::readForRecognizer(file))
            for (float sample : *samples)
                if (!std::isfinite(sample)) std::abort();
    } catch (const SoundFileError&) {
    }
    return 0;
}
