// The README.txt of the shared folder: what each file there is, for whoever
// opens the folder without the program.
#pragma once

#include <filesystem>
#include <string_view>

namespace vellorin::SharedReadme {

// The text, 55 lines, no final line feed.
std::string_view text();

// Writes README.txt into the root atomically unless it holds exactly the
// text already. Throws FileError when it must be written and cannot be.
// `owner` goes into the temporary name, so that the writer's next push
// can tell a copy cut short by a kill as its own and remove it.
void writeIfNeeded(const std::filesystem::path& root, std::string_view owner = {});

} // namespace vellorin::SharedReadme
