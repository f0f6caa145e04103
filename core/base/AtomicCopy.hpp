// A file replaced by the first bytes of another, as writeFileAtomically
// replaces one with bytes: the copy goes to a hidden temporary name, reaches
// the disk, then takes the name. The bytes go from file to file in the
// kernel, never through the program's memory.
#pragma once

#include "core/base/Files.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>

namespace vellorin {

// Replaces `path` with the first `count` bytes of the open file `from`
// (read from its offset 0). Throws FileError with the system's text, also
// when `from` ends before `count` bytes.
void copyFileAtomically(int from, std::uint64_t count, const std::filesystem::path& path,
                        const WriteOptions& options);
// The same, and `check` reads the copy (through a descriptor of its own)
// while it goes to the disk, before it takes the name: a check that throws
// leaves `path` as it was.
void copyFileAtomically(int from, std::uint64_t count, const std::filesystem::path& path,
                        const WriteOptions& options, const std::function<void(int copy)>& check);

} // namespace vellorin
