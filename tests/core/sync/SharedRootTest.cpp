// Every writer and reader of the shared folder follows one root, the push's:
// once the process's logs have their root for the run, a setting or a
// variable changed meanwhile takes none of them to another folder.
#include "core/log/SharedRoot.hpp"

#include "core/anki/SetupSources.hpp"
#include "core/base/Environment.hpp"
#include "core/base/Files.hpp"
#include "core/media/UserMedia.hpp"
#include "core/stats/AnkiHistory.hpp"
#include "core/store/Store.hpp"
#include "core/sync/SyncManager.hpp"
#include "core/tutor/MnemonicStore.hpp"
#include "tests/core/store/StoreSandbox.hpp"

#include <gtest/gtest.h>

namespace vellorin {
namespace {

namespace fs = std::filesystem;

struct ProcessWide {
    explicit ProcessWide(const DeviceLogs& logs) { setProcessWideLogs(&logs); }
    ~ProcessWide() { setProcessWideLogs(nullptr); }
};

AnkiHistory historyOf(int64_t card) {
    AnkiHistory history;
    history.crt = 1'700'000'000;
    history.source = AnkiHistory::Source::sharedCopy;
    history.rows = {{1, card, 3, 4, 0, 800, 1}};
    return history;
}

TEST(SharedRoot, EveryWriterStaysInThePushsFolderWhenTheSettingMoves) {
    testing_support::StoreSandbox sandbox; // its logs have the root "shared" for the run
    const fs::path root = sandbox.shared();
    const fs::path elsewhere = sandbox.folder.path() / "elsewhere";
    for (const fs::path& folder : {root, elsewhere})
        fs::create_directories(folder / "devices");
    const ProcessWide followed(*sandbox.sync);
    // The variable now names another folder, as a setting changed during the run would.
    Environment::Override moved({{"HOME", sandbox.home().string()},
                                 {"XDG_CONFIG_HOME", (sandbox.folder.path() / "config").string()},
                                 {"XDG_DATA_HOME", (sandbox.folder.path() / "xdg").string()},
                                 {"VERUDUVA_HOME", sandbox.support().string()},
                                 {"VERUDUVA_SYNC_DIR", elsewhere.string()}});
    ASSERT_EQ(SyncConfig::resolveSyncRoot(), elsewhere);

    EXPECT_EQ(currentRoot(), root);
    sandbox.sync->push();
    EXPECT_TRUE(fs::exists(root / "README.txt"));
    EXPECT_FALSE(fs::exists(elsewhere / "README.txt"));

    const std::string picture = UserMedia::attach("bytes", "png", sandbox.support() / "media-user", 1'700'000'000);
    EXPECT_TRUE(fs::exists(root / "media-user" / picture));
    EXPECT_FALSE(fs::exists(elsewhere / "media-user" / picture));

    // What other devices shared is read from the same folder.
    writeFileAtomically(root / "devices" / "OTHER.mnemonics.jsonl",
                        R"({"card_id":7,"iso":"x","text":"from the push's folder","ts":1})" "\n");
    writeFileAtomically(elsewhere / "devices" / "OTHER.mnemonics.jsonl",
                        R"({"card_id":7,"iso":"x","text":"from elsewhere","ts":1})" "\n");
    EXPECT_EQ(MnemonicStore::load(*sandbox.sync).active.at(7), "from the push's folder");

    sandbox.writeBundle(testing_support::bundleJson(nlohmann::json::array()));
    writeFileAtomically(root / "anki-history.jsonl", historyOf(1).encoded());
    writeFileAtomically(elsewhere / "anki-history.jsonl", historyOf(2).encoded());
    const Store store = Store::load(*sandbox.sync);
    const std::optional<AnkiHistory> history = AnkiHistory::load(store);
    ASSERT_TRUE(history);
    EXPECT_EQ(history->rows, historyOf(1).rows);

    EXPECT_EQ(SetupSources{}.withDefaults().resolveSyncRoot(), root);
}

TEST(SharedRoot, WithoutProcessWideLogsTheRootIsResolvedAtEachUse) {
    TemporaryFolder folder;
    Environment::Override first({{"VERUDUVA_SYNC_DIR", (folder.path() / "one").string()}});
    EXPECT_EQ(currentRoot(), folder.path() / "one");
    Environment::Override second({{"VERUDUVA_SYNC_DIR", (folder.path() / "two").string()}});
    EXPECT_EQ(currentRoot(), folder.path() / "two");
}

} // namespace
} // namespace vellorin
