// The lines of a JSON Lines side file of the AI card features, as text ready
// to decode: the bytes read as UTF-8 (bad sequences become U+FFFD), split at
// each "\n", a "\r" before it dropped (files edited elsewhere may end lines in
// CRLF), empty lines left out. A missing or unreadable file has no lines.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vellorin::SideLines {

std::vector<std::string> read(const std::filesystem::path& file);

} // namespace vellorin::SideLines
