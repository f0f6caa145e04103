// `vellorin mediapack [status] [ROOT]`: the phone media pack's status, and
// building it with one rewritten progress line.
#pragma once

#include "core/media/PhonePack.hpp"

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

namespace vellorin::CLI {

void mediaPack(bool statusOnly, const std::optional<std::filesystem::path>& root, std::ostream& out);

// The status line, "pack: 3/5 files, 12 KB, 2 to (re)build[ · built …]".
std::string packStatusLine(const MediaPack::Status& status);

// The console update for one progress report; none for reports not shown.
std::optional<std::string> packProgressLine(const MediaPack::Progress& progress);

// "\ndone in 2s: 3 files, 12 KB".
std::string packDoneLine(double seconds, const MediaPackManifest& manifest);

} // namespace vellorin::CLI
