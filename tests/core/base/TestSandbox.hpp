// A private folder standing in for the user's home, with an environment table
// and a settings store of its own, so tests never read or write the real home,
// ~/.config or ~/.local. Also resets the diagnostics log's process-wide state.
#pragma once

#include "core/base/Diag.hpp"
#include "core/base/Environment.hpp"
#include "core/base/Files.hpp"
#include "core/base/Settings.hpp"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellorin::testing {

struct SandboxSetup {
    // Joins HOME, XDG_CONFIG_HOME and XDG_DATA_HOME (and may replace them).
    std::map<std::string, std::string> variables = {};
    // The command line the settings store reads its pairs from.
    std::vector<std::string> arguments = {};
};

class TestSandbox {
public:
    explicit TestSandbox(SandboxSetup setup = {}) : folder("vellorin-test-") {
        std::map<std::string, std::string> table = {
            {"HOME", home().string()},
            {"XDG_CONFIG_HOME", (root() / "config").string()},
            {"XDG_DATA_HOME", dataHome().string()},
        };
        for (auto& [name, value] : setup.variables)
            table[name] = value;
        environment = std::make_unique<Environment::Override>(std::move(table));
        std::filesystem::create_directories(home());
        settings = std::make_unique<Settings>(Settings::defaultFile(), std::move(setup.arguments),
                                              [this](const std::string& line) { reported.push_back(line); });
        sharedSettings = std::make_unique<Settings::SharedOverride>(*settings);
        Diag::setDirectoryOverride(std::nullopt);
    }

    ~TestSandbox() {
        Diag::setDirectoryOverride(std::nullopt);
        Diag::setClock({});
        Diag::setSystemLog({});
    }

    const std::filesystem::path& root() const { return folder.path(); }
    std::filesystem::path home() const { return root() / "home"; }
    std::filesystem::path dataHome() const { return root() / "data"; }
    std::filesystem::path supportFolder() const { return dataHome() / "Veruduva"; }

    TemporaryFolder folder;
    std::unique_ptr<Environment::Override> environment;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<Settings::SharedOverride> sharedSettings;
    std::vector<std::string> reported;
};

// TMPDIR pointed at a folder of its own while it lives: a test that checks what
// a self-test leaves in the temporary folder is not misled by the same
// self-test run by another test beside it.
class PrivateTemporaryFolder {
public:
    PrivateTemporaryFolder() : folder("vellorin-tmp-") {
        if (const char* value = std::getenv("TMPDIR")) previous = value;
        setenv("TMPDIR", folder.path().c_str(), 1);
    }
    ~PrivateTemporaryFolder() {
        if (previous) setenv("TMPDIR", previous->c_str(), 1);
        else unsetenv("TMPDIR");
    }
    PrivateTemporaryFolder(const PrivateTemporaryFolder&) = delete;
    PrivateTemporaryFolder& operator=(const PrivateTemporaryFolder&) = delete;

private:
    TemporaryFolder folder;
    std::optional<std::string> previous;
};

} // namespace vellorin::testing
