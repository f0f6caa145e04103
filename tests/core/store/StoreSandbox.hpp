// A support folder, shared folder, environment and settings store of a
// test's own, in scratch mode, with a sync manager over them and helpers that
// write a bundle and log lines.
#pragma once

#include "core/base/Environment.hpp"
#include "core/base/Files.hpp"
#include "core/base/Json.hpp"
#include "core/base/Settings.hpp"
#include "core/collection/ReviewLogEntry.hpp"
#include "core/log/ReviewLog.hpp"
#include "core/sync/SyncManager.hpp"

#include <initializer_list>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vellorin::testing_support {

namespace fs = std::filesystem;

inline nlohmann::json presetJson() {
    return {
        {"parameters", {0.212,  1.2931, 2.3065, 8.2956, 6.4133, 0.8334, 3.0194, 0.001,  1.8722, 0.1666, 0.796,
                        1.4835, 0.0614, 0.2629, 1.6483, 0.6014, 1.8729, 0.5425, 0.0912, 0.0658, 0.1542}},
        {"desired_retention", 0.9},
        {"learning_steps", {60.0, 600.0}},
        {"relearning_steps", {600.0}},
        {"maximum_interval", 36500}};
}

// One card of bundle.json: present, askable, reviewed once before import, due at the given text.
inline nlohmann::json cardJson(int64_t cid, const std::string& deck,
                               const std::string& due = "2026-01-01T00:00:00Z") {
    return {{"cid", cid},
            {"nid", cid},
            {"home_deck", deck},
            {"notetype", "Basic"},
            {"spoken_question", "q" + std::to_string(cid)},
            {"expected_answer", "a" + std::to_string(cid)},
            {"voice_eligible", true},
            {"suspended", false},
            {"reviews", 1},
            {"state",
             {{"state", 2},
              {"stability", 10.0},
              {"difficulty", 5.0},
              {"due", due},
              {"last_review", "2025-12-20T00:00:00Z"}}}};
}

inline nlohmann::json bundleJson(nlohmann::json cards, std::optional<int64_t> crt = 1'700'000'000) {
    nlohmann::json bundle = {
        {"deck", "collection"}, {"scheduler", presetJson()}, {"cards", std::move(cards)}};
    if (crt) bundle["crt"] = *crt;
    return bundle;
}

// Cards written in braces. Taken as a json, `{card}` is an array of the card
// under g++ but a copy of the card under clang; this overload wins for every
// braced list, so the cards are an array under both.
inline nlohmann::json bundleJson(std::initializer_list<nlohmann::json> cards,
                                 std::optional<int64_t> crt = 1'700'000'000) {
    nlohmann::json list = nlohmann::json::array();
    for (const nlohmann::json& card : cards)
        list.push_back(card);
    return bundleJson(std::move(list), crt);
}

struct StoreSandbox {
    explicit StoreSandbox(std::string deviceID = "DEVICE-A") {
        fs::create_directories(home());
        environment = std::make_unique<Environment::Override>(
            std::map<std::string, std::string>{{"HOME", home().string()},
                                               {"XDG_CONFIG_HOME", (folder.path() / "config").string()},
                                               {"XDG_DATA_HOME", (folder.path() / "xdg").string()},
                                               {"VERUDUVA_HOME", support().string()}});
        settings = std::make_unique<Settings>(folder.path() / "config" / "settings.json",
                                              std::vector<std::string>{}, [](const std::string&) {});
        sharedSettings = std::make_unique<Settings::SharedOverride>(*settings);
        sync = std::make_unique<SyncManager>(
            SyncConfig::inSupportFolder(support(), shared(), DeviceIdentity{deviceID, "test computer"}),
            SyncServices{nullptr, nullptr, [](const std::string&) {},
                         [] { return std::optional<fs::path>(); }});
    }

    fs::path home() const { return folder.path() / "home"; }
    fs::path support() const { return folder.path() / "support"; }
    fs::path shared() const { return folder.path() / "shared"; }
    fs::path bundlePath() const { return support() / "data" / "bundle.json"; }

    void writeBundle(const nlohmann::json& bundle) const { writeFileAtomically(bundlePath(), bundle.dump()); }

    void appendReview(const ReviewLogEntry& entry, const fs::path& log) const {
        ReviewLog::append(entry, log);
    }
    void appendReview(const ReviewLogEntry& entry) const { appendReview(entry, sync->config.localLogURL); }
    void appendContent(const std::string& line) const {
        ReviewLog::appendRaw(line + "\n", sync->config.contentURL);
    }
    // Every line of the content log, parsed; none when there is no log yet.
    std::vector<nlohmann::json> contentLines() const {
        std::vector<nlohmann::json> lines;
        const auto text = readFileIfExists(sync->config.contentURL);
        if (!text) return lines;
        size_t start = 0;
        while (start < text->size()) {
            const size_t end = text->find('\n', start);
            lines.push_back(nlohmann::json::parse(text->substr(start, end - start)));
            start = end + 1;
        }
        return lines;
    }

    TemporaryFolder folder;
    std::unique_ptr<Environment::Override> environment;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<Settings::SharedOverride> sharedSettings;
    std::unique_ptr<SyncManager> sync;
};

} // namespace vellorin::testing_support
