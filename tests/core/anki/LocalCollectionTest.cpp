// The local mirror of the shared collection file: what a refresh adopts, what
// it refuses while keeping the mirror byte for byte, and where the mirror is.
#include "core/anki/LocalCollectionRefresh.hpp"

#include "core/base/Diag.hpp"
#include "core/base/Files.hpp"
#include "core/collection/LocalCollection.hpp"
#include "tests/core/base/TestSandbox.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace vellorin {
namespace {

namespace fs = std::filesystem;

// Puts bundles into a shared folder, calls refresh() and compares the mirror, its stamp file and
// the last diagnostics line. A refresh copies a shared bundle that parses and has the mirror's
// collection id; otherwise it returns false and leaves the mirror's bytes alone. The fixture
// points the process-wide settings of LocalCollection at a sandbox and must put them back. The
// texts made here are deterministic, so equal arguments can be compared byte for byte.
std::string bundle(const std::string& id, int cards) {
    // An explicit array, because a default json value is null and would stay null for zero cards.
    nlohmann::json list = nlohmann::json::array();
    for (int i = 1; i <= cards; ++i) list.push_back({{"cid", i},
                        {"nid", i},
                        {"home_deck", "D"},
                        {"notetype", "Basic"},
                        {"spoken_question", "q"},
                        {"expected_answer", "a"},
                        {"voice_eligible", true},
                        {"suspended", false},
                        {"reviews", 0},
                        {"state", {{"state", 0}, {"due", "2026-01-01T00:00:00Z"}}}});
    return nlohmann::json{{"deck", "collection"},
                          {"collection_id", id},
                          {"scheduler",
                           {{"parameters", std::vector<double>(21, 0.5)},
                            {"desired_retention", 0.9},
                            {"learning_steps", {60.0}},
                            {"relearning_steps", {600.0}},
                            {"maximum_interval", 36500}}},
                          {"cards", list}}
        .dump();
}

class MirrorTest : public ::testing::Test {
protected:
    void SetUp() override {
        Diag::setDirectoryOverride(sandbox.root());
        LocalCollection::setPreferMirror(true);
        // The mirror folder is named but not created, so that the tests can see whether a refresh
        // makes it.
        LocalCollection::setDirectoryOverride(mirror());
        fs::create_directories(shared());
    }
    void TearDown() override {
        // These settings are static and outlive the fixture; left in place, they would send later
        // tests to this sandbox.
        LocalCollection::setPreferMirror(false);
        LocalCollection::setDirectoryOverride(std::nullopt);
    }

    fs::path mirror() const { return sandbox.root() / "phone"; }
    fs::path shared() const { return sandbox.root() / "shared"; }
    fs::path mirrorFile() const { return mirror() / "bundle.json"; }
    // The stream is a temporary, closed at the end of the statement, so the whole text is on disk
    // before a refresh looks.
    void share(const std::string& text) { std::ofstream(shared() / "bundle.json", std::ios::binary) << text; }
    // The newest diagnostics line without its time.
    std::string lastLog() const {
        std::string log = readFileIfExists(sandbox.root() / "diagnostics.log").value_or("");
        while (!log.empty() && log.back() == '\n') log.pop_back();
        const std::string line = log.substr(log.rfind('\n') == std::string::npos ? 0 : log.rfind('\n') + 1);
        // Cuts through the first space: "T collection: x" gives "collection: x". A line without a
        // space, or an empty log, gives "".
        return line.substr(line.find(' ') == std::string::npos ? line.size() : line.find(' ') + 1);
    }
    bool refresh() { return LocalCollection::refresh(shared(), 30); }

    testing::TestSandbox sandbox;
};

TEST_F(MirrorTest, AdoptsOnceThenKeepsItsCopyAgainstEveryBadSharedFile) {
    const std::string ours = bundle("A", 3);
    share(ours);
    EXPECT_FALSE(LocalCollection::isReady());
    EXPECT_TRUE(refresh()) << lastLog();
    EXPECT_TRUE(LocalCollection::isReady());
    EXPECT_EQ(readFile(mirrorFile()), ours);
    // The stamp kept beside the mirror is that of the shared file it was copied from.
    EXPECT_EQ(readFile(mirror() / "bundle.stamp"), LocalCollection::stamp(shared() / "bundle.json"));
    EXPECT_NE(lastLog().find("collection: adopted a new bundle from the shared folder ("), std::string::npos);
    // A leftover here would mean an unfinished copy stayed beside the mirror.
    EXPECT_FALSE(fs::exists(mirror() / "bundle.json.incoming"));

    // The file time shows that the second refresh didn't rewrite the mirror, which equal contents
    // alone could not show.
    const auto adoptedAt = fs::last_write_time(mirrorFile());
    EXPECT_FALSE(refresh()); // unchanged
    EXPECT_EQ(fs::last_write_time(mirrorFile()), adoptedAt);

    struct Case {
        const char* name;
        std::function<void()> offer;
        const char* logged;
    };
    const std::vector<Case> cases = {
        {"cut short", [&] { share(bundle("A", 40).substr(0, 300)); },
         "collection: the shared bundle did not parse — keeping this phone's copy"},
        {"another collection", [&] { share(bundle("B", 5)); },
         "collection: shared folder belongs to another collection — keeping this device's copy"},
        {"a link to a file elsewhere",
         [&] {
             // The target is a valid bundle of the same collection, so the link itself is the one
             // reason left to refuse it.
             std::ofstream(sandbox.root() / "elsewhere.json") << bundle("A", 9);
             fs::remove(shared() / "bundle.json");
             fs::create_symlink(sandbox.root() / "elsewhere.json", shared() / "bundle.json");
         },
         "collection: shared bundle.json not readable — keeping this phone's copy"},
        {"the shared folder gone", [&] { fs::remove_all(shared()); },
         "collection: shared bundle.json not readable — keeping this phone's copy"},
    };
    for (const auto& c : cases) {
        c.offer();
        EXPECT_FALSE(refresh()) << c.name;
        EXPECT_EQ(lastLog(), c.logged) << c.name;
        // Still the first bundle after each case, so the cases don't build on one another.
        EXPECT_EQ(readFile(mirrorFile()), ours) << c.name;
        EXPECT_FALSE(fs::exists(mirror() / "bundle.json.incoming")) << c.name;
        // Brings back the folder that the last case deletes. Removing bundle.json takes away a
        // link, not its target, and is no error when nothing is there; a link left in place would
        // make share() write through it.
        fs::create_directories(shared());
        fs::remove(shared() / "bundle.json");
    }

    // A newer copy of this collection is adopted; a stamp file of other
    // content never stands in the way, and a deleted mirror is copied again.
    share(bundle("A", 7));
    writeFileAtomically(mirror() / "bundle.stamp", "nonsense");
    EXPECT_TRUE(refresh());
    EXPECT_EQ(readFile(mirrorFile()), bundle("A", 7));
    // The stamp still matches the shared file, so a refresh that compared stamps alone would find
    // nothing to do and leave the mirror missing.
    fs::remove(mirrorFile());
    EXPECT_TRUE(refresh());
}

TEST_F(MirrorTest, DoesNothingUnlessMirroringIsPreferred) {
    share(bundle("A", 3));
    LocalCollection::setPreferMirror(false);
    EXPECT_FALSE(refresh());
    // Not even the folder is made, although a valid bundle was on offer.
    EXPECT_FALSE(fs::exists(mirror()));
    EXPECT_FALSE(LocalCollection::refresh(std::nullopt, 30));
}

TEST_F(MirrorTest, WithoutAnOverrideTheMirrorIsTheSupportFoldersBundle) {
    LocalCollection::setDirectoryOverride(std::nullopt);
    EXPECT_EQ(LocalCollection::bundleURL(), sandbox.supportFolder() / "bundle.json");
    fs::create_directories(sandbox.supportFolder() / "data");
    // The bundle in "data" takes precedence as soon as it exists. The path is worked out anew on
    // each call, and "{}" is enough because the contents play no part in the choice.
    std::ofstream(sandbox.supportFolder() / "data" / "bundle.json") << "{}";
    EXPECT_EQ(LocalCollection::bundleURL(), sandbox.supportFolder() / "data" / "bundle.json");
}

} // namespace
} // namespace vellorin
