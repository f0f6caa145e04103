/*
 * Tests how the sync root, the support folder's files and the bundle's location are chosen from
 * environment variables, settings and overrides set in code. Each test first builds a Sandbox,
 * whose environment and settings stay in force while it lives, and then asks the code under test
 * what it resolves. Overrides set through static calls lie outside the Sandbox, so the tests that
 * set them clear them again. Where a variable must name a scratch folder, an outer Sandbox
 * supplies the path before the inner one is built.
 */
#include "core/log/SyncConfig.hpp"

#include "core/base/Environment.hpp"
#include "core/base/Files.hpp"
#include "core/base/Settings.hpp"
#include "core/collection/LocalCollection.hpp"
#include "core/sync/SyncManager.hpp"

#include <gtest/gtest.h>
#include <map>
#include <memory>

namespace vellorin {
namespace {

namespace fs = std::filesystem;
using Variables = std::map<std::string, std::string>;

// A home folder, environment and settings store of the test's own.
struct Sandbox {
    explicit Sandbox(std::map<std::string, std::string> variables = {},
                     std::vector<std::string> arguments = {}) {
        // These defaults point into the temporary folder. The loop below assigns by key, so a
        // caller's HOME would replace the one given here, while names not listed are added.
        std::map<std::string, std::string> table = {{"HOME", home().string()},
                                                    {"XDG_CONFIG_HOME", (folder.path() / "config").string()},
                                                    {"XDG_DATA_HOME", (folder.path() / "data").string()}};
        for (auto& [name, value] : variables)
            table[name] = value;
        environment = std::make_unique<Environment::Override>(std::move(table));
        fs::create_directories(home());
        settings = std::make_unique<Settings>(folder.path() / "config" / "settings.json",
                                              std::move(arguments), [](const std::string&) {});
        // Takes the object behind `settings`, so it can only be made once that exists.
        shared = std::make_unique<Settings::SharedOverride>(*settings);
    }
    fs::path home() const { return folder.path() / "home"; }

    // Members are destroyed in reverse order, so this order matters: `shared` goes before the
    // settings it was given, and the folder goes last, after everything that was set up with paths
    // inside it.
    TemporaryFolder folder;
    std::unique_ptr<Environment::Override> environment;
    std::unique_ptr<Settings> settings;
    std::unique_ptr<Settings::SharedOverride> shared;
};

// The rows fix the order VERUDUVA_SYNC_DIR, VELLORIN_SYNC_DIR, then the syncDir setting. A first
// variable that is set but empty still hides the second, yet lets the setting through. Scratch
// mode, whether from VERUDUVA_HOME or supportDir, drops the setting but not the variables.
TEST(ResolveSyncRoot, FirstSourcePresentWins) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> variables;
        std::vector<std::string> arguments;
        std::optional<std::string> expected; // relative to the home folder
    } cases[] = {
        {"nothing configured", {}, {}, std::nullopt},
        {"first variable",
         {{"VERUDUVA_SYNC_DIR", "/sync/a"}, {"VELLORIN_SYNC_DIR", "/sync/b"}},
         {},
         "/sync/a"},
        {"second variable with a tilde", {{"VELLORIN_SYNC_DIR", "~/Sync/v"}}, {}, "~/Sync/v"},
        {"empty first variable hides the second",
         {{"VERUDUVA_SYNC_DIR", ""}, {"VELLORIN_SYNC_DIR", "/sync/b"}},
         {"-syncDir", "~/setting"},
         "~/setting"},
        {"empty first variable, nothing after",
         {{"VERUDUVA_SYNC_DIR", ""}, {"VELLORIN_SYNC_DIR", "/b"}},
         {},
         std::nullopt},
        {"setting", {}, {"-syncDir", "/from/setting"}, "/from/setting"},
        {"empty setting", {}, {"-syncDir", ""}, std::nullopt},
        {"scratch mode hides the setting",
         {{"VERUDUVA_HOME", "/tmp/x"}},
         {"-syncDir", "/from/setting"},
         std::nullopt},
        {"scratch mode by setting", {}, {"-supportDir", "/tmp/x", "-syncDir", "/s"}, std::nullopt},
        {"variable beats scratch mode",
         {{"VERUDUVA_HOME", "/tmp/x"}, {"VERUDUVA_SYNC_DIR", "/sync/a"}},
         {},
         "/sync/a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row and destroyed at the end of the pass, so no row sees the
        // variables or arguments of another.
        Sandbox sandbox(c.variables, c.arguments);
        auto root = SyncConfig::resolveSyncRoot();
        if (!c.expected) {
            EXPECT_EQ(root, std::nullopt);
        } else if (c.expected->starts_with("~/")) {
            // The home folder is known only once the sandbox exists, so the tilde is expanded
            // here: "~/Sync/v" loses two characters and becomes home/Sync/v. Keeping the slash
            // would make the right side absolute, and the path operator would then discard home.
            EXPECT_EQ(root, sandbox.home() / c.expected->substr(2));
        } else {
            EXPECT_EQ(root, fs::path(*c.expected));
        }
    }
}

TEST(ResolveSyncRoot, OverrideWinsOverEverything) {
    Sandbox sandbox(Variables{{"VERUDUVA_SYNC_DIR", "/sync/a"}});
    SyncConfig::setSyncRootOverride(fs::path("/sandbox/shared"));
    EXPECT_EQ(SyncConfig::resolveSyncRoot(), fs::path("/sandbox/shared"));
    // The override outlives the sandbox, so it must be cleared for later tests; doing so also
    // shows that the variable beneath it counts again.
    SyncConfig::setSyncRootOverride(std::nullopt);
    EXPECT_EQ(SyncConfig::resolveSyncRoot(), fs::path("/sync/a"));
}

TEST(MakeDefault, NamesTheLocalFilesAndStoresTheIdentity) {
    Sandbox outer;
    const fs::path support = outer.folder.path() / "scratch";
    Sandbox sandbox(Variables{{"VERUDUVA_HOME", support.string()}, {"VERUDUVA_SYNC_DIR", "/sync/a"}});
    SyncConfig config = SyncConfig::makeDefault();
    EXPECT_EQ(config.supportDir, support);
    EXPECT_EQ(config.localLogURL, support / "review_log.jsonl");
    EXPECT_EQ(config.variantsURL, support / "variants.jsonl");
    EXPECT_EQ(config.mnemonicsURL, support / "mnemonics.jsonl");
    EXPECT_EQ(config.contentURL, support / "content.jsonl");
    EXPECT_EQ(config.syncRoot, fs::path("/sync/a"));
    ASSERT_TRUE(fs::exists(support / "device.json"));
    EXPECT_EQ(DeviceIdentity::load(support), (DeviceIdentity{config.deviceID, config.deviceName}));
    // A second call must find the stored identity; an ID made afresh on each call would fail here.
    EXPECT_EQ(SyncConfig::makeDefault().deviceID, config.deviceID);
}

TEST(SharedManager, IsOneInstanceOverTheDefaultConfiguration) {
    Sandbox outer;
    const fs::path support = outer.folder.path() / "scratch";
    Sandbox sandbox(Variables{{"VERUDUVA_HOME", support.string()}});
    SyncManager& manager = SyncManager::shared();
    EXPECT_EQ(&manager, &SyncManager::shared());
    EXPECT_EQ(manager.config.supportDir, support);
    EXPECT_EQ(manager.config.syncRoot, std::nullopt);
}

TEST(LocalCollectionTest, BundleLocationAndMirrorSwitch) {
    Sandbox outer;
    const fs::path support = outer.folder.path() / "scratch";
    Sandbox sandbox(Variables{{"VERUDUVA_HOME", support.string()}});
    EXPECT_EQ(LocalCollection::bundleURL(), support / "bundle.json");
    writeFileAtomically(support / "data" / "bundle.json", "{}");
    // The same call now gives another answer because the file exists, so a bundle under data is
    // preferred to the one directly in the support folder.
    EXPECT_EQ(LocalCollection::bundleURL(), support / "data" / "bundle.json");
    LocalCollection::setDirectoryOverride(fs::path("/mirror"));
    EXPECT_EQ(LocalCollection::bundleURL(), fs::path("/mirror/bundle.json"));
    LocalCollection::setDirectoryOverride(std::nullopt);

    EXPECT_FALSE(LocalCollection::preferMirror());
    LocalCollection::setPreferMirror(true);
    EXPECT_TRUE(LocalCollection::preferMirror());
    LocalCollection::setPreferMirror(false);
}

TEST(LocalCollectionTest, NoLocationWithoutASupportFolder) {
    Sandbox outer;
    // A regular file stands where a parent folder is needed, so the support folder below it cannot
    // be created, whatever the user's permissions.
    writeFileAtomically(outer.folder.path() / "file", "");
    Sandbox sandbox(Variables{{"VERUDUVA_HOME", (outer.folder.path() / "file" / "support").string()}});
    EXPECT_EQ(LocalCollection::bundleURL(), std::nullopt);
}

} // namespace
} // namespace vellorin
