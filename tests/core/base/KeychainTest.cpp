// The credential store: keychain-mode rules against a test double, the
// scratch files on disk, and the Secret Service itself in child processes
// with a private session bus (never the user's keyring).
#include "core/base/Keychain.hpp"

#include "core/base/Files.hpp"
#include "tests/core/base/PrivateKeyring.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

// Tests drive save, read and inventory through a Setup that bundles a mode, a support-folder
// resolver, a secret store and a service name. Fixture tests pass an in-memory store and a
// temporary folder, then check the returned value together with its side effects: what the store
// holds, which calls reached it and which files appeared. Tests that need a particular environment
// start this same binary again with a gtest filter naming one DISABLED_ test and judge it by exit
// code 0. A marker variable in the child's environment links the two halves, so a child test skips
// itself unless its own parent started it.
extern char** environ;

namespace vellorin::Keychain {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using testing_support::haveKeyringTools;
using testing_support::runChild;
using testing_support::runWithPrivateKeyring;
using testing_support::self;

// Behaves like a keychain: an add over an existing item is refused as a
// duplicate, so a save that forgot to delete first would keep the old text.
class FakeSecretStore : public SecretStore {
public:
    static constexpr int32_t duplicateItem = -25299;

    std::map<std::string, std::string> items; // account -> bytes, one service only
    // Every override logs its name first, even when it goes on to fail, so an empty list proves
    // that the store was never asked.
    std::vector<std::string> calls;
    // Checked before anything is stored, so a refused add leaves items unchanged.
    int32_t addStatus = status::success;
    // When set, it wins over items, so a lookup can fail whatever is stored.
    std::optional<int32_t> lookupStatus;
    std::optional<Listing> listing;

    int32_t remove(std::string_view, std::string_view account) override {
        calls.push_back("remove");
        // erase returns the number of entries removed, 0 or 1, so removing a missing account
        // reports itemNotFound.
        return items.erase(std::string(account)) ? status::success : status::itemNotFound;
    }
    int32_t add(std::string_view, std::string_view account, std::string_view bytes) override {
        calls.push_back("add");
        if (addStatus != status::success) return addStatus;
        // emplace leaves an existing entry untouched and returns false in second; operator[] would
        // overwrite it and hide a missing remove.
        if (!items.emplace(std::string(account), std::string(bytes)).second) return duplicateItem;
        return status::success;
    }
    Lookup lookup(std::string_view, std::string_view account) override {
        calls.push_back("lookup");
        if (lookupStatus) return {*lookupStatus, {}};
        auto it = items.find(std::string(account));
        if (it == items.end()) return {status::itemNotFound, {}};
        return {status::success, it->second};
    }
    // A preset listing is returned as it stands, which allows duplicate or nameless accounts that
    // the map could not hold. Otherwise the listing is built from items with one fixed time, so
    // results do not depend on the clock.
    Listing list(std::string_view) override {
        calls.push_back("list");
        if (listing) return *listing;
        Listing all;
        for (const auto& [account, bytes] : items)
            all.items.push_back({account, Time(seconds(1700000000))});
        return all;
    }
};

// gtest builds a new fixture for each test, so every test starts with its own folder and an empty
// store.
class KeychainTest : public ::testing::Test {
protected:
    TemporaryFolder folder{"keychain-test-"};
    FakeSecretStore store;

    // The support folder is only named here, not created, so a test can tell from its existence
    // whether anything was written. The Setup holds a pointer to the fixture's store and must not
    // outlive the fixture.
    Keychain::Setup setup(Mode mode) {
        fs::path support = folder.path() / "support";
        return {mode, [support] { return std::optional<fs::path>(support); }, &store, "test.service"};
    }
    // The path is spelled out rather than asked of the code under test, so a change of folder or
    // file name makes the tests fail.
    fs::path tokenFile() const {
        return folder.path() / "support" / "credentials" / "veruduva-bearer-token.txt";
    }
    // The stream is a temporary that closes at the end of its statement, so the bytes are on file
    // before the mode changes. The mode is set explicitly because the umask could otherwise leave
    // the file readable by others, which a scratch read refuses.
    void writeTokenFile(const std::string& bytes, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
        fs::create_directories(tokenFile().parent_path());
        std::ofstream(tokenFile(), std::ios::binary) << bytes;
        fs::permissions(tokenFile(), mode);
    }
};

mode_t permissions(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // The mask drops the file-type bits and keeps the permission bits, so a regular file with mode
    // 0100600 gives 0600. If stat fails, the zeroed struct makes the result 0.
    return info.st_mode & 07777;
}

TEST(KeychainItem, RawValuesRoundTrip) {
    EXPECT_EQ(rawValue(Item::bearerToken), "veruduva-bearer-token");
    for (Item item : allItems)
        EXPECT_EQ(itemFromRawValue(rawValue(item)), item);
    // The match is exact: the scratch file's name, with its extension, is not an item.
    EXPECT_EQ(itemFromRawValue("veruduva-bearer-token.txt"), std::nullopt);
}

TEST_F(KeychainTest, SavingTwiceLeavesOneItemWithTheSecondText) {
    save(setup(Mode::keychain), Item::bearerToken, "first");
    // Without a remove before the add, the fake would refuse this one as a duplicate and "first"
    // would stay.
    save(setup(Mode::keychain), Item::bearerToken, "second");
    EXPECT_EQ(store.items, (std::map<std::string, std::string>{{"veruduva-bearer-token", "second"}}));
    EXPECT_EQ(read(setup(Mode::keychain), Item::bearerToken), Read::found("second"));
    EXPECT_FALSE(fs::exists(folder.path() / "support" / "credentials"));
}

TEST_F(KeychainTest, RefusedAddStoresNothingAndWritesNoFile) {
    store.addStatus = status::notAvailable;
    save(setup(Mode::keychain), Item::bearerToken, "token");
    EXPECT_TRUE(store.items.empty());
    // The lookup itself works here and finds nothing, so the result is absent; a refusal comes
    // only from a failing lookup.
    EXPECT_EQ(read(setup(Mode::keychain), Item::bearerToken), Read::absent());
    EXPECT_FALSE(fs::exists(folder.path() / "support"));
}

TEST_F(KeychainTest, KeychainReadResults) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        std::optional<int32_t> lookupStatus;
        Read expected;
    };
    const Case cases[] = {
        {"text kept as stored, not trimmed", " tok\n", {}, Read::found(" tok\n")},
        {"not UTF-8", "tok\xFF", {}, Read::refused(status::decode)},
        {"nothing stored", {}, {}, Read::absent()},
        {"locked keyring", {}, status::interactionNotAllowed, Read::refused(status::interactionNotAllowed)},
        {"no Secret Service", {}, status::notAvailable, Read::refused(status::notAvailable)},
    };
    for (const auto& c : cases) {
        store.items.clear();
        if (c.stored) store.items["veruduva-bearer-token"] = *c.stored;
        // Assigned in every round, so a case without a status also clears the one left by the case
        // before.
        store.lookupStatus = c.lookupStatus;
        EXPECT_EQ(read(setup(Mode::keychain), Item::bearerToken), c.expected) << c.name;
    }
}

TEST_F(KeychainTest, KeychainInventory) {
    using Listing = SecretStore::Listing;
    store.listing = Listing{status::success,
                            {{"veruduva-bearer-token", Time(seconds(100))},
                             {std::nullopt, Time(seconds(200))},
                             {"other", std::nullopt},
                             {"veruduva-bearer-token", Time(seconds(300))}}};
    // Two entries for one account merge into the later time, 300 rather than 100. An entry without
    // an account gets a placeholder name, and one without a time gets distantPast.
    EXPECT_EQ(inventory(setup(Mode::keychain)), (Inventory{{{"veruduva-bearer-token", Time(seconds(300))},
                                                            {"(no account)", Time(seconds(200))},
                                                            {"other", distantPast}},
                                                           std::nullopt}));

    // Finding no items is an ordinary empty inventory, whereas the status below is passed on as
    // the reason the listing failed.
    store.listing = Listing{status::itemNotFound, {}};
    EXPECT_EQ(inventory(setup(Mode::keychain)), Inventory{});

    store.listing = Listing{status::interactionNotAllowed, {}};
    EXPECT_EQ(inventory(setup(Mode::keychain)), (Inventory{{}, status::interactionNotAllowed}));

    // A scratch file left behind is listed outside scratch mode too.
    store.listing = Listing{status::itemNotFound, {}};
    writeTokenFile("x");
    const auto listed = inventory(setup(Mode::keychain));
    EXPECT_EQ(listed.items.count("credentials/veruduva-bearer-token.txt"), 1u);
}

TEST_F(KeychainTest, ScratchSaveWritesAPrivateFileAndNeverAsksTheKeychain) {
    save(setup(Mode::scratch), Item::bearerToken, "tök-1");
    EXPECT_EQ(readFile(tokenFile()), "tök-1");
    EXPECT_EQ(permissions(tokenFile()), 0600u);
    EXPECT_EQ(permissions(tokenFile().parent_path()), 0700u);
    EXPECT_EQ(read(setup(Mode::scratch), Item::bearerToken), Read::found("tök-1"));

    // The second save goes over an existing file, and the mode must still be 0600 afterwards.
    save(setup(Mode::scratch), Item::bearerToken, "tök-2");
    EXPECT_EQ(readFile(tokenFile()), "tök-2");
    EXPECT_EQ(permissions(tokenFile()), 0600u);
    EXPECT_TRUE(store.calls.empty());
}

// Only the ends are trimmed: " \t token a \r\n" gives "token a" with its inner space kept. Bytes
// that are not UTF-8 count as absent here, while keychain mode refuses them with status::decode.
TEST_F(KeychainTest, ScratchReadTrimsAndTreatsBlankOrBadFilesAsAbsent) {
    struct Case {
        const char* name;
        std::optional<std::string> file;
        Read expected;
    };
    const Case cases[] = {
        {"line end dropped", "token\n", Read::found("token")},
        {"white space at both ends", " \t token a \r\n", Read::found("token a")},
        {"only white space", " \n\t ", Read::absent()},
        {"not UTF-8", "tok\xFF", Read::absent()},
        {"never saved", std::nullopt, Read::absent()},
    };
    for (const auto& c : cases) {
        // Removing a file that does not exist is no error, so the first round works before the
        // folder has been made.
        fs::remove(tokenFile());
        if (c.file) writeTokenFile(*c.file);
        EXPECT_EQ(read(setup(Mode::scratch), Item::bearerToken), c.expected) << c.name;
    }
    EXPECT_TRUE(store.calls.empty());
}

// Read bits for group or others decide the refusal: 0640 and 0604 are refused, while 0620, which
// only adds group write, is accepted.
TEST_F(KeychainTest, ScratchTokenFileOthersCanReadIsRefused) {
    using fs::perms;
    const struct {
        perms mode;
        Read expected;
    } cases[] = {
        {perms::owner_read | perms::owner_write, Read::found("token")},
        {perms::owner_read | perms::owner_write | perms::group_write, Read::found("token")},
        {perms::owner_read | perms::owner_write | perms::group_read, Read::refused(status::readableByOthers)},
        {perms::owner_read | perms::owner_write | perms::others_read, Read::refused(status::readableByOthers)},
    };
    for (const auto& c : cases) {
        writeTokenFile("token", c.mode);
        // The mode is printed in decimal, so a failure for 0640 shows 416.
        EXPECT_EQ(read(setup(Mode::scratch), Item::bearerToken), c.expected) << static_cast<int>(c.mode);
    }
}

TEST_F(KeychainTest, ScratchInventoryListsTheFileWithItsTime) {
    EXPECT_EQ(inventory(setup(Mode::scratch)), Inventory{});
    writeTokenFile("token");
    // The two entries are access and modification time. The 250000000 nanoseconds are the 250
    // milliseconds expected below, which shows that the fraction of a second is kept.
    const timespec times[2] = {{1700000000, 250000000}, {1700000000, 250000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, tokenFile().c_str(), times, 0), 0);
    EXPECT_EQ(inventory(setup(Mode::scratch)),
              (Inventory{{{"credentials/veruduva-bearer-token.txt",
                           Time(seconds(1700000000)) + std::chrono::milliseconds(250)}},
                         std::nullopt}));
    EXPECT_TRUE(store.calls.empty());
}

TEST_F(KeychainTest, UnresolvableSupportFolderMeansNoScratchFile) {
    // The resolver can fail in two ways, by returning nothing or by throwing. Neither may escape
    // from save, read or inventory, and scratch mode must not turn to the store instead. Both
    // lambdas are wrapped in std::function because the braced list needs one common type.
    for (auto support : {std::function<std::optional<fs::path>()>([] { return std::optional<fs::path>(); }),
                         std::function<std::optional<fs::path>()>(
                             []() -> std::optional<fs::path> { throw std::runtime_error("no home"); })}) {
        const Keychain::Setup scratch{Mode::scratch, support, &store, "test.service"};
        save(scratch, Item::bearerToken, "token");
        EXPECT_EQ(read(scratch, Item::bearerToken), Read::absent());
        EXPECT_EQ(inventory(scratch), Inventory{});
    }
    EXPECT_TRUE(store.calls.empty());
}

// --- The Secret Service, in child processes ------------------------------------

constexpr const char* childMarker = "VELLORIN_KEYCHAIN_CHILD";

// Points the home, data, config and runtime folders into the temporary home and takes only PATH
// from this process. The runtime folder is created with owner-only access, as the XDG rules
// require; the data and config folders are only named.
std::vector<std::string> childEnvironment(const fs::path& home, const std::string& marker) {
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    return {"HOME=" + home.string(),
            "XDG_RUNTIME_DIR=" + (home / "run").string(),
            "XDG_DATA_HOME=" + (home / "data").string(),
            "XDG_CONFIG_HOME=" + (home / "config").string(),
            std::string("PATH=") + (path ? path : "/usr/bin:/bin"),
            std::string(childMarker) + "=" + marker};
}

bool inChild(const char* marker) {
    const char* value = std::getenv(childMarker);
    // getenv returns null for an unset variable, so that is checked first; the string_view then
    // compares the text rather than the pointers.
    return value && std::string_view(value) == marker;
}

TEST(KeychainSecretService, MissingServiceIsARefusalNeverAFileFallback) {
    TemporaryFolder home("keychain-nobus-");
    // The marker must be the word the child checks for. A skipped test also exits with 0, so a
    // mismatch would pass without testing anything.
    auto env = childEnvironment(home.path(), "absent");
    // Nothing listens at this path in the fresh folder, so connecting to the session bus fails.
    env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home.path() / "no-bus").string());
    EXPECT_EQ(runChild({self(), "--gtest_also_run_disabled_tests",
                        "--gtest_filter=KeychainSecretServiceChild.DISABLED_WithoutService"},
                       env),
              0);
}

// The DISABLED_ prefix keeps the test out of ordinary runs; the parent passes the flag that lets
// it run. The save has to get through without a service, and the failure then shows as
// notAvailable in both the read and the inventory.
TEST(KeychainSecretServiceChild, DISABLED_WithoutService) {
    if (!inChild("absent")) GTEST_SKIP() << "runs as a child of MissingServiceIsARefusalNeverAFileFallback";
    TemporaryFolder folder("keychain-nobus-support-");
    const fs::path support = folder.path() / "support";
    const Keychain::Setup setup{Mode::keychain, [support] { return std::optional<fs::path>(support); },
                                &secretService(), "vellorin.test"};
    save(setup, Item::bearerToken, "token");
    EXPECT_EQ(read(setup, Item::bearerToken), Read::refused(status::notAvailable));
    EXPECT_EQ(inventory(setup), (Inventory{{}, status::notAvailable}));
    EXPECT_FALSE(fs::exists(support / "credentials"));
}

TEST(KeychainConfig, ScratchModeFromTheEnvironmentKeepsTheTokenInTheScratchFolder) {
    TemporaryFolder home("keychain-config-");
    // Neither level of this path exists yet, so the save in the child has to create the whole
    // chain of folders.
    const fs::path scratch = home.path() / "scratch" / "deep";
    auto env = childEnvironment(home.path(), "config");
    env.push_back("VERUDUVA_HOME=" + scratch.string());
    env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home.path() / "no-bus").string());
    // Asserted because the checks below read the file that the child leaves behind.
    ASSERT_EQ(runChild({self(), "--gtest_also_run_disabled_tests",
                        "--gtest_filter=KeychainSecretServiceChild.DISABLED_ScratchFromConfig"},
                       env),
              0);
    EXPECT_EQ(readFile(scratch / "credentials" / "veruduva-bearer-token.txt"), "token");
    EXPECT_EQ(permissions(scratch / "credentials" / "veruduva-bearer-token.txt"), 0600u);
}

// Uses the overloads without a Setup, which take theirs from the environment. Running in a child
// lets VERUDUVA_HOME be set without changing this process.
TEST(KeychainSecretServiceChild, DISABLED_ScratchFromConfig) {
    if (!inChild("config")) GTEST_SKIP() << "runs as a child of ScratchModeFromTheEnvironmentKeeps...";
    EXPECT_EQ(currentSetup().mode, Mode::scratch);
    save(Item::bearerToken, "token");
    EXPECT_EQ(read(Item::bearerToken), Read::found("token"));
    EXPECT_EQ(inventory().items.count("credentials/veruduva-bearer-token.txt"), 1u);
}

TEST(KeychainSecretService, RoundTripInAPrivateSession) {
    if (!haveKeyringTools())
        GTEST_SKIP()
            << "needs dbus-run-session, dbus-send and gnome-keyring-daemon (packages dbus, gnome-keyring)";
    TemporaryFolder home("keychain-session-");
    EXPECT_EQ(runWithPrivateKeyring("KeychainSecretServiceChild.DISABLED_InPrivateSession",
                                    childEnvironment(home.path(), "session")),
              0);
}

TEST(KeychainSecretServiceChild, DISABLED_InPrivateSession) {
    if (!inChild("session")) GTEST_SKIP() << "runs as a child of RoundTripInAPrivateSession";
    TemporaryFolder folder("keychain-session-support-");
    const fs::path support = folder.path() / "support";
    const Keychain::Setup setup{Mode::keychain, [support] { return std::optional<fs::path>(support); },
                                &secretService(), "vellorin.test"};

    EXPECT_EQ(read(setup, Item::bearerToken), Read::absent());
    EXPECT_EQ(inventory(setup), Inventory{});

    // The five seconds allow for stored times in whole seconds: an item saved at 100.9 may be
    // listed as 100, which is before the save but still after 95.9.
    const auto before = std::chrono::system_clock::now() - seconds(5);
    // Calling the store directly shows its status, so an unusable keyring stops the test here
    // rather than in a later comparison. The probe is removed again because the inventory below
    // must hold exactly one item.
    ASSERT_EQ(secretService().add(setup.service, "probe", "x"), status::success);
    ASSERT_EQ(secretService().remove(setup.service, "probe"), status::success);
    save(setup, Item::bearerToken, "first");
    save(setup, Item::bearerToken, "sécond\n");
    // The line end survives, since keychain mode returns the text untrimmed.
    EXPECT_EQ(read(setup, Item::bearerToken), Read::found("sécond\n"));
    const auto listed = inventory(setup);
    // Asserted because begin() must not be dereferenced on an empty map.
    ASSERT_EQ(listed.items.size(), 1u);
    EXPECT_EQ(listed.items.begin()->first, "veruduva-bearer-token");
    EXPECT_GE(listed.items.begin()->second, before);
    EXPECT_FALSE(fs::exists(support / "credentials"));

    // Another service name sees nothing of it.
    Keychain::Setup other = setup;
    other.service = "vellorin.other";
    EXPECT_EQ(read(other, Item::bearerToken), Read::absent());

    // Bytes that are not UTF-8, put there by something else.
    ASSERT_EQ(secretService().remove(setup.service, rawValue(Item::bearerToken)), status::success);
    // Added straight to the store, after the saved item was removed, so these bytes are all that
    // the read can find under this account.
    ASSERT_EQ(secretService().add(setup.service, rawValue(Item::bearerToken), "tok\xFF"), status::success);
    EXPECT_EQ(read(setup, Item::bearerToken), Read::refused(status::decode));
}

} // namespace
} // namespace vellorin::Keychain
