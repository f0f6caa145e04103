// The words a Linux user expects where a text names the platform's own things.
//
// Texts are written with the words of another desktop ("this Mac", "iCloud
// Drive", "Finder", "System Settings", the ⌘ and ⌥ key glyphs, "iPhone"); one
// table per language turns them into ours ("this computer", "the shared
// folder", "the file manager", "system settings", "Ctrl", "Alt", "phone") and
// leaves the rest of the sentence as written. Words match whole (a letter or
// digit on either side blocks the match); a replacement that opens a sentence
// begins with a capital. A key glyph before another key becomes "Ctrl+" /
// "Alt+" / "Shift+", so "⌥⇧⌘C" reads "Alt+Shift+Ctrl+C".
#pragma once

#include "core/base/TeacherLanguage.hpp"

#include <string>
#include <string_view>

namespace vellorin::PlatformWords {

// The `platform` value of files and messages.
inline constexpr std::string_view platformValue = "linux";
// The platform's name where a text prints it as a label (the problem report).
inline constexpr std::string_view platformLabel = "Linux";

// `text`, written in `language`, with the platform's words replaced.
std::string apply(std::string_view text, TeacherLanguage language);
// `text`, written in English, with the platform's words replaced.
std::string inEnglish(std::string_view text);
// The current teacher language's text of the two, with the platform's words replaced.
std::string inCurrent(const char* english, const char* french);

} // namespace vellorin::PlatformWords
