// A sound file for tests that need one: mono 16-bit WAV at 16 kHz of digital silence.
#pragma once

#include "core/base/Files.hpp"

#include <cstdint>
#include <filesystem>
#include <string>

namespace vellorin::testing {

inline void writeSilentWave(const std::filesystem::path& file, double seconds) {
    auto frames = static_cast<uint32_t>(seconds * 16000);
    std::string bytes;
    auto put = [&](uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    bytes += "RIFF";
    put(36 + frames * 2, 4);
    bytes += "WAVEfmt ";
    put(16, 4), put(1, 2), put(1, 2), put(16000, 4), put(32000, 4), put(2, 2), put(16, 2);
    bytes += "data";
    put(frames * 2, 4);
    bytes.append(frames * 2, '\0');
    writeFileAtomically(file, bytes);
}

} // namespace vellorin::testing
