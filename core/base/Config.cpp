// Scratch mode and the support folder, read from the environment and settings.
#include "core/base/Config.hpp"

#include "core/base/Environment.hpp"
#include "core/base/Files.hpp"
#include "core/base/Settings.hpp"

#include <system_error>

namespace vellorin {

namespace fs = std::filesystem;

namespace {

constexpr const char* supportFolderName = "Veruduva";
constexpr const char* legacyFolderName = "vellorin";

std::optional<fs::path> dataHome() {
    return Environment::xdgFolder("XDG_DATA_HOME", ".local/share");
}

// The support folder and its parents are the learner's alone, whatever the umask.
void makePrivate(const fs::path& folder) {
    try {
        createPrivateFolders(folder);
    } catch (const FileError& error) {
        throw fs::filesystem_error(error.what(), folder, std::error_code(error.systemError, std::generic_category()));
    }
}

fs::path scratchFolder(const std::string& scratch) {
    fs::path expanded = Environment::expandTilde(scratch);
    return expanded.is_absolute() ? expanded : fs::absolute(expanded);
}

} // namespace

std::optional<std::string> Config::scratchPath() {
    std::optional<std::string> taken = Environment::value("VERUDUVA_HOME");
    if (!taken) taken = Environment::value("VELLORIN_HOME");
    if (!taken) taken = Settings::shared().string("supportDir");
    if (!taken || taken->empty()) return std::nullopt;
    return taken;
}

fs::path Config::supportDirectory() {
    if (auto scratch = scratchPath()) {
        fs::path folder = scratchFolder(*scratch);
        makePrivate(folder);
        return folder;
    }
    auto home = dataHome();
    if (!home) {
        throw fs::filesystem_error("no home folder for the data folder",
                                   std::make_error_code(std::errc::no_such_file_or_directory));
    }
    makePrivate(*home);
    fs::path folder = *home / supportFolderName;
    fs::path legacy = *home / legacyFolderName;
    if (!fs::exists(fs::symlink_status(folder)) && fs::exists(fs::symlink_status(legacy))) {
        fs::rename(legacy, folder);
    }
    makePrivate(folder);
    return folder;
}

fs::path Config::intendedSupportDirectory() {
    if (auto scratch = scratchPath()) {
        std::error_code error;
        fs::path expanded = Environment::expandTilde(*scratch);
        fs::path folder = expanded.is_absolute() ? expanded : fs::absolute(expanded, error);
        return error ? expanded : folder;
    }
    auto home = dataHome();
    return home ? *home / supportFolderName : fs::path();
}

} // namespace vellorin
