// Fuzzes the speech file reader: any file either does not open as audio or is
// read whole into the recognizer's format, in a bounded amount of memory.
#include "core/base/Files.hpp"
#include "live/speech/SoundFile.hpp"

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
    (void)SoundFile::readForRecognizer(file);
    return 0;
}
