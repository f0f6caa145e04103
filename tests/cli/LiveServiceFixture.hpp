// The live self-tests' world: a loopback stand-in of the tutor service that
// accepts one token, a scratch support folder whose credentials file holds
// that token, a settings store of its own and an English teacher.
#pragma once

#include "ProductionReplies.hpp"
#include "RunMain.hpp"
#include "cli/command/LiveCommands.hpp"
#include "core/base/Environment.hpp"
#include "core/base/Files.hpp"
#include "core/base/Settings.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "tests/live/client/LoopbackService.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>

namespace vellorin::test {

namespace fs = std::filesystem;

// Every file under `folder` whose text holds `secret`.
inline std::vector<std::string> filesHolding(const fs::path& folder, const std::string& secret) {
    std::vector<std::string> holding;
    if (!fs::exists(folder)) return holding;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.find(secret) != std::string::npos) holding.push_back(entry.path().string());
    }
    return holding;
}

class LiveServiceTest : public ::testing::Test {
protected:
    static constexpr const char* token = "tok-7Qz9-never-shown";

    void SetUp() override {
        CLI::ensureLiveApplication();
        settings.emplace(folder.path() / "config" / "settings.json", std::vector<std::string>{});
        settingsOverride.emplace(*settings);
        TeacherLanguage::setOverride(TeacherLanguage::en);
        restart();
    }
    void TearDown() override {
        environment.reset();
        TeacherLanguage::setOverride(std::nullopt);
        settingsOverride.reset();
    }

    // A fresh stand-in that accepts the token, the environment pointing at
    // it (at `path` under its root) and the credentials file holding the token.
    void restart(const std::string& path = "") {
        service = std::make_unique<LoopbackService>();
        service->standIn.acceptToken(token);
        environment.reset();
        environment.emplace(std::map<std::string, std::string>{
            {"VERUDUVA_API", service->base().toString().toStdString() + path},
            {"VERUDUVA_HOME", support().string()},
            {"HOME", folder.path().string()},
            {"XDG_CONFIG_HOME", (folder.path() / "config").string()}});
        writeToken(token);
    }

    fs::path support() const { return folder.path() / "support"; }
    fs::path tokenFile() const { return support() / "credentials" / "veruduva-bearer-token.txt"; }
    void writeToken(const std::string& text) {
        fs::create_directories(tokenFile().parent_path());
        std::ofstream(tokenFile(), std::ios::binary | std::ios::trunc) << text << '\n';
        // A token file others can read is refused.
        fs::permissions(tokenFile(), fs::perms::owner_read | fs::perms::owner_write);
    }
    // A new modification time on the credentials file, its text unchanged.
    void touchToken() {
        fs::last_write_time(tokenFile(), fs::last_write_time(tokenFile()) + std::chrono::seconds(5));
    }

    // Runs the command and proves that the token reached neither its streams
    // nor any file of the support folder but the credentials file.
    Outcome run(const CLI::Words& words) {
        Outcome outcome = runMain(words);
        EXPECT_EQ(outcome.out.find(token), std::string::npos) << outcome.out;
        EXPECT_EQ(outcome.err.find(token), std::string::npos) << outcome.err;
        for (const auto& file : filesHolding(support(), token)) {
            EXPECT_EQ(fs::path(file), tokenFile()) << "the token was written to " << file;
        }
        return outcome;
    }

    TemporaryFolder folder;
    std::optional<Settings> settings;
    std::optional<Settings::SharedOverride> settingsOverride;
    std::unique_ptr<LoopbackService> service;
    std::optional<Environment::Override> environment;
};

} // namespace vellorin::test
