// What the fuzz targets share: a broken invariant aborts, which libFuzzer
// reports with the input, and an input that a reader takes from a file is
// written as a fresh one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace vellorin::fuzzing {

inline void check(bool condition) {
    if (!condition) std::abort();
}

// A fresh file each time: replacing one by rename makes ext4 flush it, which
// slows the loop a hundredfold.
inline void writeInput(const std::filesystem::path& file, const std::uint8_t* data, std::size_t size) {
    std::filesystem::remove(file);
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    check(static_cast<bool>(out));
}

} // namespace vellorin::fuzzing
