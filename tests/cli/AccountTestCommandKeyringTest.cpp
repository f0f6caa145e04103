// accounttest outside scratch mode, in a session keyring of its own: the
// token is read from the Secret Service, and the keyring's files are byte for
// byte what they were before the run.
#include "LiveServiceFixture.hpp"

#include "core/base/Keychain.hpp"
#include "tests/core/base/PrivateKeyring.hpp"

#include <thread>

namespace vellorin::test {
namespace {

using namespace testing_support;

// Two tests work as a pair. The first makes a fresh home folder, starts the second in a session of
// its own through runWithPrivateKeyring and takes its result from the returned status. The second
// stores a token in the keychain, runs accounttest against a loopback service, and compares the
// keyring's files and the keychain's inventory from before and after. Its DISABLED_ prefix keeps
// it out of an ordinary run, and the marker variable makes it skip when it is started without the
// first.
constexpr const char* childMarker = "VELLORIN_ACCOUNTTEST_CHILD";
constexpr const char* token = "tok-keyring-4Hq2-never-shown";

// Maps each regular file's path to its whole content, so comparing two maps finds an added,
// removed or altered file alike. A missing folder gives an empty map, not an error.
std::map<std::string, std::string> filesUnder(const fs::path& folder) {
    std::map<std::string, std::string> files;
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

// The keyring's files once the daemon has stopped writing them.
std::map<std::string, std::string> settledKeyring(const fs::path& folder) {
    auto files = filesUnder(folder);
    // Two readings 100 ms apart that agree count as settled. After 20 tries, about two seconds,
    // the last reading is returned even if the files were still changing.
    for (int tries = 0; tries < 20; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto again = filesUnder(folder);
        if (again == files) break;
        files = std::move(again);
    }
    return files;
}

TEST(AccountTestKeyring, LeavesTheSessionKeyringByteForByteAsFound) {
    if (!haveKeyringTools()) {
        GTEST_SKIP()
            << "needs dbus-run-session, dbus-send and gnome-keyring-daemon (packages dbus, gnome-keyring)";
    }
    TemporaryFolder home("accounttest-keyring-");
    fs::create_directories(home.path() / "run");
    // The XDG rules want the runtime folder open to its owner alone, whatever the umask left on
    // it.
    fs::permissions(home.path() / "run", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    const std::vector<std::string> env = {"HOME=" + home.path().string(),
                                          "XDG_RUNTIME_DIR=" + (home.path() / "run").string(),
                                          "XDG_DATA_HOME=" + (home.path() / "data").string(),
                                          "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
                                          std::string("PATH=") + (path ? path : "/usr/bin:/bin"),
                                          std::string(childMarker) + "=1"};
    EXPECT_EQ(runWithPrivateKeyring("AccountTestKeyringChild.DISABLED_InPrivateSession", env), 0);
}

TEST(AccountTestKeyringChild, DISABLED_InPrivateSession) {
    if (!std::getenv(childMarker))
        GTEST_SKIP() << "runs as a child of LeavesTheSessionKeyringByteForByteAsFound";
    CLI::ensureLiveApplication();
    const fs::path data = std::getenv("XDG_DATA_HOME");
    TeacherLanguage::setOverride(TeacherLanguage::en);
    LoopbackService service;
    service.standIn.acceptToken(token);
    Replies().script(service.standIn);
    // No scratch folder: the keychain is the session's Secret Service.
    Environment::Override environment({{"VERUDUVA_API", service.base().toString().toStdString()},
                                       {"HOME", std::getenv("HOME")},
                                       {"XDG_DATA_HOME", data.string()},
                                       {"XDG_CONFIG_HOME", std::getenv("XDG_CONFIG_HOME")}});
    // Checked before the save below: in another mode the token would go elsewhere, and the
    // comparison of keyring files would prove nothing.
    ASSERT_EQ(Keychain::currentSetup().mode, Keychain::Mode::keychain);
    Keychain::save(Keychain::Item::bearerToken, token);
    const Keychain::Inventory stored = Keychain::inventory();
    ASSERT_EQ(stored.items.size(), 1u);
    ASSERT_FALSE(stored.refusal);

    const auto before = settledKeyring(data / "keyrings");
    // Two empty maps would compare equal, so the run must start from a keyring that has files on
    // disk.
    ASSERT_FALSE(before.empty());
    const Outcome outcome = runMain({"accounttest"});
    EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    EXPECT_NE(outcome.out.find(
                  "  ✓ this computer is not signed in by running the test — 1 stored credential as found "
                  "(compared by date, not read)\n"),
              std::string::npos)
        << outcome.out;
    EXPECT_EQ(outcome.out.find(token), std::string::npos);
    EXPECT_EQ(outcome.err.find(token), std::string::npos);
    // Compares contents, while the next line compares the inventory, so a change shows up on disk
    // or in the listing.
    EXPECT_EQ(settledKeyring(data / "keyrings"), before);
    EXPECT_EQ(Keychain::inventory(), stored);
    for (const auto& file : filesHolding(data, token))
        ADD_FAILURE() << "the token was written to " << file;
    TeacherLanguage::setOverride(std::nullopt);
}

} // namespace
} // namespace vellorin::test
