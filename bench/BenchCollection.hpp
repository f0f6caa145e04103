// A generated collection (100,000 cards unless told) in a private folder, with
// the environment and settings pointed at it, for the benchmarks of commands.
#pragma once

#include "core/base/Environment.hpp"
#include "core/base/Files.hpp"
#include "core/base/Settings.hpp"
#include "core/store/SyntheticCollection.hpp"
#include "core/sync/SyncManager.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <streambuf>
#include <string>

namespace vellorin::bench {

namespace fs = std::filesystem;

struct Collection {
    explicit Collection(int64_t reviewCount, int64_t cardCount = 100'000, int64_t contentEditCount = 3'000) {
        fs::create_directories(folder.path() / "home");
        environment = std::make_unique<Environment::Override>(
            std::map<std::string, std::string>{{"HOME", (folder.path() / "home").string()},
                                               {"XDG_CONFIG_HOME", (folder.path() / "config").string()},
                                               {"VERUDUVA_HOME", (folder.path() / "support").string()}});
        settings = std::make_unique<Settings>(folder.path() / "config" / "settings.json",
                                              std::vector<std::string>{}, [](const std::string&) {});
        sharedSettings = std::make_unique<Settings::SharedOverride>(*settings);
        SyntheticCollection plan;
        plan.seed = 2026;
        plan.cardCount = cardCount;
        plan.reviewCount = reviewCount;
        plan.deviceCount = 3;
        plan.contentEditCount = contentEditCount;
        files = plan.write(folder.path() / "support", folder.path() / "shared");
        sync = std::make_unique<SyncManager>(
            SyncConfig::inSupportFolder(folder.path() / "support", folder.path() / "shared",
                                        DeviceIdentity{files.deviceIDs[0], "bench"}),
            SyncServices{nullptr, nullptr, [](const std::string&) {},
                         [] { return std::optional<fs::path>(); }});
    }

    TemporaryFolder folder{"vellorin-bench-"};
    std::unique_ptr<Environment::Override> environment;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<Settings::SharedOverride> sharedSettings;
    SyntheticCollection::Files files;
    std::unique_ptr<SyncManager> sync;
};

// MiB of a field of /proc/self/status ("VmHWM" the peak, "VmRSS" now).
inline double statusMegabytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
    return 0;
}

// Starts the peak resident size again from the current one.
inline void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Counts what is printed and keeps none of it.
struct CountingBuffer : std::streambuf {
    int64_t characters = 0;
    int_type overflow(int_type c) override {
        ++characters;
        return c;
    }
    std::streamsize xsputn(const char*, std::streamsize count) override {
        characters += count;
        return count;
    }
};

} // namespace vellorin::bench
