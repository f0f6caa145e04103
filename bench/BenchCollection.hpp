// A generated collection (100,000 cards unless told) in a private folder, with
// the environment and settings pointed at it, for the benchmarks of commands.
// With VELLORIN_BENCH_KEEP naming a folder, the collection is made there once
// and read again by later runs of the same size (the heavy one takes minutes
// to generate); a run that writes to it must not be given one.
#pragma once

#include "core/base/Environment.hpp"
#include "core/base/Files.hpp"
#include "core/base/Settings.hpp"
#include "core/store/SyntheticCollection.hpp"
#include "core/sync/SyncManager.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>

namespace vellorin::bench {

namespace fs = std::filesystem;

struct Collection {
    explicit Collection(int64_t reviewCount, int64_t cardCount = 100'000, int64_t contentEditCount = 3'000)
        : folder(kept(reviewCount, cardCount, contentEditCount)) {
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
        const fs::path made = folder.path() / "devices.txt";
        if (fs::exists(made)) {
            std::ifstream devices(made);
            for (std::string id; std::getline(devices, id);) files.deviceIDs.push_back(id);
        } else {
            files = plan.write(folder.path() / "support", folder.path() / "shared");
            if (keptFolder) {
                std::ofstream devices(made);
                for (const std::string& id : files.deviceIDs) devices << id << '\n';
            }
        }
        sync = std::make_unique<SyncManager>(
            SyncConfig::inSupportFolder(folder.path() / "support", folder.path() / "shared",
                                        DeviceIdentity{files.deviceIDs[0], "bench"}),
            SyncServices{nullptr, nullptr, [](const std::string&) {},
                         [] { return std::optional<fs::path>(); }});
    }

    // A private folder removed at the end, or the kept one of this size.
    struct Folder {
        std::optional<TemporaryFolder> made;
        fs::path kept;
        const fs::path& path() const { return made ? made->path() : kept; }
    };
    static Folder kept(int64_t reviews, int64_t cards, int64_t edits) {
        const char* keep = std::getenv("VELLORIN_BENCH_KEEP");
        if (!keep || !*keep) return {TemporaryFolder("vellorin-bench-"), {}};
        const fs::path folder = fs::path(keep) / (std::to_string(reviews) + "-" + std::to_string(cards) + "-" +
                                                  std::to_string(edits));
        fs::create_directories(folder);
        return {std::nullopt, folder};
    }

    Folder folder;
    bool keptFolder = std::getenv("VELLORIN_BENCH_KEEP") && *std::getenv("VELLORIN_BENCH_KEEP");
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
