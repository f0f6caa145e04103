/*
 * Loads a whole side file, makes it valid UTF-8 and cuts it into lines, turning read failures into
 * an empty list.
 */
#include "core/tutor/SideLines.hpp"

#include "core/base/Diag.hpp"
#include "core/base/Files.hpp"
#include "core/base/Text.hpp"

#include <string_view>

namespace vellorin::SideLines {

std::vector<std::string> read(const std::filesystem::path& file) {
    std::optional<std::string> bytes;
    try {
        bytes = readFileIfExists(file, Links::refuse);
    } catch (const IrregularFileError& error) {
        Diag::log(std::string("side file: skipping a file — ") + error.what());
        return {};
    } catch (const FileError&) {
        return {};
    } catch (const std::filesystem::filesystem_error&) {
        return {};
    }
    if (!bytes) return {};
    // Valid bytes are moved, not converted; `rest` and `line` below are views into this string.
    const std::string textBytes =
        text::isValidUtf8(*bytes) ? std::move(*bytes) : text::toUtf8(text::toUnicode(*bytes));
    std::vector<std::string> lines;
    std::string_view rest(textBytes);
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // A last line without "\n" is taken whole. The test for npos comes first because npos + 1
        // wraps to 0 and would repeat that line forever.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!line.empty()) lines.emplace_back(line);
    }
    return lines;
}

} // namespace vellorin::SideLines
