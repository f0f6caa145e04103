#include "core/sync/LocalSnapshot.hpp"

#include "core/base/Files.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

namespace vellorin::LocalSnapshot {

namespace fs = std::filesystem;

bool isDayName(std::string_view name) {
    if (name.size() != 10 || name[4] != '-' || name[7] != '-') return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

void take(const SyncConfig& config, const std::string& day) {
    if (!isDayName(day)) return;
    const fs::path snapshots = config.supportDir / "snapshots";
    const fs::path today = snapshots / day;
    std::error_code error;
    if (fs::exists(today, error) || error) return;
    try {
        createPrivateFolders(today);
    } catch (const FileError&) {
        // The copies below fail quietly; the day counts as taken if the folder came to exist.
    }
    for (const fs::path& file : {config.localLogURL, config.variantsURL, config.mnemonicsURL, config.contentURL,
                                 config.mnemonicsURL.parent_path() / "dives.jsonl"}) {
        std::error_code ignored;
        if (!fs::is_regular_file(file, ignored) || fs::exists(today / file.filename(), ignored)) continue;
        try {
            copyPrivately(file, today / file.filename());
        } catch (const FileError&) {
        }
    }

    std::vector<std::string> days;
    fs::directory_iterator entries(snapshots, error);
    if (error) return;
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        if (error) return;
        std::string name = entries->path().filename().string();
        if (isDayName(name)) days.push_back(std::move(name));
    }
    std::sort(days.begin(), days.end());
    for (std::size_t i = 0; i + keptDays < days.size(); ++i) {
        std::error_code ignored;
        fs::remove_all(snapshots / days[i], ignored);
    }
}

} // namespace vellorin::LocalSnapshot
