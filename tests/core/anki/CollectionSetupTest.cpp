// Installing, starting, replacing and matching collections in a support
// folder of the test's own. Failures are checked against a byte-for-byte
// picture of the support folder taken before the call.
#include "core/anki/CollectionSetup.hpp"
#include "core/collection/BundleRead.hpp"
#include "core/media/PhonePack.hpp"

#include "core/anki/StarterDeck.hpp"
#include "core/base/Files.hpp"
#include "core/base/Json.hpp"
#include "core/collection/ReviewBundle.hpp"
#include "core/content/ContentRecord.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <nlohmann/json.hpp>

#include <map>
#include <sstream>
#include <string>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vellorin {
namespace {

namespace fs = std::filesystem;

// The id that stage() writes into a bundle unless a test passes another. The ids handed out by
// sources() come from fmt(), so the two kinds can't be confused in an assertion.
const std::string collectionID = "6B1F0C7E-2A3D-4C5B-9E8F-1A2B3C4D5E6F";
// 2024-03-05 22:50:00 UTC, 23:50:00 in Paris.
constexpr double replacedAt = 1709679000.0;
// replacedAt as local time in the zone that sources() sets, Europe/Paris, one hour ahead of UTC on
// that day. Formatting in UTC would give 2024-03-05-225000 and miss every expected set-aside path.
const std::string stamp = "2024-03-05-235000";

// Every item under `folder`: relative path to "dir", "link:<target>" or the file's bytes.
std::map<std::string, std::string> picture(const fs::path& folder) {
    // A folder that isn't there gives an empty map instead of an exception. Paths are kept
    // relative, so pictures of the same tree taken at two places, such as the staging folder and
    // "data", compare equal.
    std::map<std::string, std::string> items;
    if (!fs::exists(fs::symlink_status(folder))) return items;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = fs::relative(it->path(), folder).string();
        // Links are tested first because is_directory() follows them: a link to a folder would
        // otherwise be recorded as "dir" and its target lost. The iterator doesn't descend into
        // linked folders by default.
        if (it->is_symlink())
            items[name] = "link:" + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            items[name] = "dir";
        else
            items[name] = readFile(it->path());
    }
    return items;
}

// Drops items by the text their relative path begins with, so "set-aside" removes that folder and
// all beneath it. Tests of failed replacements need this, because an empty set-aside folder may
// stay behind after everything was put back.
std::map<std::string, std::string> pictureWithout(const fs::path& folder, std::string_view prefix) {
    auto items = picture(folder);
    std::erase_if(items, [&](const auto& item) { return item.first.starts_with(prefix); });
    return items;
}

// A bundle with a full scheduler block and no cards. An argument of nullopt leaves its key out
// altogether, which is a different input from a key holding null; MatchesComparesCollectionIds
// writes the null form by hand.
std::string bundleText(std::optional<std::string> source, std::optional<std::string> id) {
    nlohmann::json bundle = {{"deck", "collection"},
                             {"scheduler",
                              {{"parameters", std::vector<double>(21, 0.5)},
                               {"desired_retention", 0.9},
                               {"learning_steps", {60.0}},
                               {"relearning_steps", {600.0}},
                               {"maximum_interval", 36500}}},
                             {"cards", nlohmann::json::array()}};
    if (source) bundle["source"] = *source;
    if (id) bundle["collection_id"] = *id;
    return bundle.dump();
}

// Each test gets a fresh fixture and so its own temporary root, with the UUID counter back at
// zero. The support folder is one level below the root, which leaves room for staged folders,
// packages and a pretend cloud folder outside the pictures taken of it.
class CollectionSetupTest : public ::testing::Test {
protected:
    fs::path support() const { return root.path() / "support"; }
    fs::path data() const { return support() / "data"; }

    // Replaces clock, UUIDs, time zone and shared folder with fixed values so that paths and bytes
    // can be predicted. The lambdas hold this, so the result must not outlive the fixture, and the
    // UUID count runs on across several calls of sources().
    SetupSources sources() {
        SetupSources made;
        made.now = [] { return replacedAt; };
        made.newUUID = [this] { return fmt(++uuids); };
        made.timeZone = "Europe/Paris";
        // Read when the setup code asks, not when the sources are made, so it gives whatever
        // syncRoot holds at that moment. An empty optional stands for a device without a shared
        // folder.
        made.resolveSyncRoot = [this] { return syncRoot; };
        return made;
    }

    // The number fills the last twelve digits: fmt(2) is 00000000-0000-4000-8000-000000000002.
    // That is 24 fixed characters plus 12 digits, 36 in all, and fits the buffer of 40 with its
    // ending null.
    static std::string fmt(int n) {
        char text[40];
        std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
        return text;
    }

    // An imported collection staged the way the package import leaves it.
    PreparedCollection stage(const std::string& name,
                             std::optional<std::string> id = std::string(collectionID)) {
        // Staged under the root rather than in the support folder, so a picture of the support
        // folder doesn't contain it, yet within the same temporary tree, so that it can be moved
        // by a rename.
        const fs::path folder = root.path() / name;
        fs::create_directories(folder / "media");
        writeFileAtomically(folder / "bundle.json", bundleText("anki-export", std::move(id)));
        // The length is given because the literal holds a null byte: built from the pointer alone,
        // the string would stop after 15 characters and lose the sixteenth.
        writeFileAtomically(folder / "source.anki2", std::string("SQLite format 3\0", 16));
        writeFileAtomically(folder / "media" / "heart.png", "\x89PNG");
        // The counts are made up and don't describe the files above; the bundle has no cards at
        // all. The package tests read the first number back as cards and the last as decks.
        return PreparedCollection{folder, 3, 5, 1, 2};
    }

    // A collection made here with every item a replacement sets aside, and the device's own files.
    void madeHereWithEverything() {
        // This has to come first, since a start refuses when "data" exists, and it also writes
        // content.jsonl. The files below are then added around the new collection.
        CollectionSetup::startSample(support(), TeacherLanguage::fr, sources());
        writeFileAtomically(support() / "review_log.jsonl", "{\"ts\":1.0}\n");
        writeFileAtomically(support() / "variants.jsonl", "{\"v\":1}\n");
        writeFileAtomically(support() / "mnemonics.jsonl", "{\"m\":1}\n");
        writeFileAtomically(support() / "dives.jsonl", "{\"d\":1}\n");
        writeFileAtomically(support() / "unheard.jsonl", "{\"u\":1}\n");
        writeFileAtomically(support() / "snapshots" / "2024-03-04.jsonl", "{\"s\":1}\n");
        writeFileAtomically(support() / "anki-history.published", "marker");
        // From here on the files belong to the device and must stay in place when a collection is
        // set aside. The deviceID is also what SharedFolderTest builds its file names from.
        writeFileAtomically(support() / "device.json", R"({"deviceID":"atelier-1f3a9c0e","name":"Atelier"})");
        writeFileAtomically(support() / "credentials" / "token", "secret", 0600);
        writeFileAtomically(support() / "tts-cache" / "a.wav", "RIFF");
    }

    TemporaryFolder root{"setup-test-"};
    std::optional<fs::path> syncRoot;
    int uuids = 0;
};

// Runs the call and hands back the reason of its refusal, so that a test can compare it in one
// line. An exception of another type isn't caught here and fails the test by itself.
template <typename F> CollectionSetupRefusal::Reason refusalOf(F&& call) {
    try {
        call();
    } catch (const CollectionSetupRefusal& refusal) {
        // Binding to the base type compiles only while the refusal derives from ImportFailure, and
        // the check below makes sure that both ways of reading the text agree.
        const ImportFailure& failure = refusal; // callers catch the import error
        EXPECT_EQ(failure.message(), refusal.what());
        return refusal.reason;
    }
    // The function must still return something, and the value may happen to be the expected one.
    // The failure recorded here is what makes the test fail in that case.
    ADD_FAILURE() << "no refusal";
    return CollectionSetupRefusal::Reason::collectionPresent;
}

// --- install -------------------------------------------------------------------------

// A killed import or setup leaves its staging folder behind; the next setup sweeps it.
TEST_F(CollectionSetupTest, StartingACollectionSweepsStaleStagingFolders) {
    // Both prefixes are covered, import- for packages and empty- for collections made here. Nobody
    // holds either folder, which is what lets the sweep take them although one has content.
    fs::create_directories(support() / "import-KILLED" / "media");
    writeFileAtomically(support() / "import-KILLED" / "source.anki2", "half");
    fs::create_directories(support() / "empty-KILLED");
    CollectionSetup::startEmpty(support(), sources());
    EXPECT_FALSE(fs::exists(support() / "import-KILLED"));
    EXPECT_FALSE(fs::exists(support() / "empty-KILLED"));
    EXPECT_TRUE(fs::exists(data() / "bundle.json"));
}

// The program quit while a package was staged for a collection it already has: the next start
// sweeps that folder, and leaves one another window still holds.
TEST_F(CollectionSetupTest, TheLoadAtStartSweepsStagingNoImportHolds) {
    CollectionSetup::startEmpty(support(), sources());
    fs::create_directories(support() / "import-QUIT" / "media");
    writeFileAtomically(support() / "import-QUIT" / "source.anki2", "whole");
    fs::create_directories(support() / "import-SHOWN");
    // The hold lasts as long as this descriptor, so it needs a name that lives past the call
    // below. As a temporary it would be released at once and the folder would count as abandoned.
    const std::shared_ptr<FileDescriptor> shown = AnkiImport::holdStaging(support() / "import-SHOWN");
    // The two staging folders have the same prefix and differ in the hold, so the outcome shows
    // that the hold decides. The installed collection must come through the sweep untouched.
    CollectionSetup::recoverOrLog(support());
    EXPECT_FALSE(fs::exists(support() / "import-QUIT"));
    EXPECT_TRUE(fs::exists(support() / "import-SHOWN"));
    EXPECT_TRUE(fs::exists(data() / "bundle.json"));
}

TEST_F(CollectionSetupTest, InstallMovesTheStagedFolderAndRecordsTheId) {
    fs::create_directories(support());
    const PreparedCollection prepared = stage("import-A");
    // The picture has to be taken before the install, because the move leaves nothing at the old
    // path. The installed folder should equal it plus one file, the recorded id.
    const auto staged = picture(prepared.directory);
    CollectionSetup::install(prepared, support());

    EXPECT_FALSE(fs::exists(prepared.directory));
    auto expected = staged;
    expected["collection-id"] = collectionID; // no trailing newline
    EXPECT_EQ(picture(data()), expected);
}

// A bundle without an id must lead to no file at all rather than an empty one, since the check
// against a shared folder reads that file as the collection's id.
TEST_F(CollectionSetupTest, InstallWithoutAnIdWritesNoIdFile) {
    fs::create_directories(support());
    CollectionSetup::install(stage("import-A", std::nullopt), support());
    EXPECT_TRUE(fs::exists(data() / "bundle.json"));
    EXPECT_FALSE(fs::exists(data() / "collection-id"));
}

TEST_F(CollectionSetupTest, InstallRefusesAnythingAtDataAndTouchesNothing) {
    // Two cases are easy to miss. A POSIX rename puts a folder over an empty one without
    // complaint, so the empty folder has to be refused explicitly. A dangling link looks absent to
    // fs::exists(), which follows it, so the link itself must be looked at.
    const std::vector<std::pair<std::string, std::function<void()>>> present = {
        {"collection", [&] { writeFileAtomically(data() / "bundle.json", bundleText("anki-export", {})); }},
        {"empty folder", [&] { fs::create_directories(data()); }},
        {"plain file", [&] { writeFileAtomically(data(), "x"); }},
        {"dangling link", [&] { fs::create_symlink(root.path() / "nowhere", data()); }},
    };
    for (const auto& [name, make] : present) {
        SCOPED_TRACE(name);
        // Each case starts from a clean support folder, as the item made by the previous one would
        // otherwise still be at "data". remove_all() deletes a link without touching its target.
        fs::remove_all(support());
        fs::create_directories(support());
        make();
        const PreparedCollection prepared = stage("import-" + name);
        const auto before = picture(support());
        const auto staged = picture(prepared.directory);

        EXPECT_EQ(refusalOf([&] { CollectionSetup::install(prepared, support()); }),
                  CollectionSetupRefusal::Reason::collectionPresent);
        // refusalOf() returns the reason alone, so the install is repeated to read the message.
        // The repeat also shows that a first refusal changes nothing for the second.
        try {
            CollectionSetup::install(prepared, support());
        } catch (const ImportFailure& failure) {
            EXPECT_EQ(failure.message(), "This device already has a collection. It has been left untouched.");
        }
        // Both sides are compared: the support folder must be unchanged, and the staged folder
        // must still be complete so that the caller can decide what to do with it.
        EXPECT_EQ(picture(support()), before);
        EXPECT_EQ(picture(prepared.directory), staged);
    }
}

TEST_F(CollectionSetupTest, OfTwoInstallsAtOnceTheLoserIsToldACollectionExists) {
    // Both may pass the check for "data" before either moves; the loser's move then meets the
    // winner's folder and must say so in the words of the refusal, not the file system's.
    fs::create_directories(support());
    for (int round = 0; round < 30; ++round) {
        // Clears the previous round's winner. The losing staged folders stay under the root, which
        // is why the names carry the round number.
        fs::remove_all(data());
        const PreparedCollection first = stage("first-" + std::to_string(round));
        const PreparedCollection second = stage("second-" + std::to_string(round));
        std::atomic<int> ready = 0;
        std::atomic<int> installed = 0;
        std::atomic<int> refused = 0;
        auto race = [&](const PreparedCollection& prepared) {
            // Each thread reports in and spins until the other has done so too, so both enter
            // install() at nearly the same moment. Without this the first thread could finish
            // before the second has started, and nothing would collide.
            ++ready;
            while (ready < 2) {
            }
            try {
                CollectionSetup::install(prepared, support());
                ++installed;
            } catch (const CollectionSetupRefusal& refusal) {
                // A refusal for another reason raises neither counter, so the check for exactly
                // one refusal below catches it.
                if (refusal.reason == CollectionSetupRefusal::Reason::collectionPresent) ++refused;
            } catch (const std::exception& other) {
                // An exception that leaves a thread's function ends the whole program through
                // std::terminate, so anything unexpected is turned into a test failure here.
                ADD_FAILURE() << other.what();
            }
        };
        std::thread a(race, std::cref(first));
        std::thread b(race, std::cref(second));
        // The counters are read after both joins, when neither thread can change them any more.
        // The staged collections are passed by reference and also have to outlive the threads.
        a.join();
        b.join();
        ASSERT_EQ(installed, 1);
        ASSERT_EQ(refused, 1);
    }
}

TEST_F(CollectionSetupTest, InstallOfAnUnreadableStagedBundleMovesNothing) {
    // Four ways for a bundle to be unreadable: no file, no JSON, JSON cut after 40 characters, and
    // valid JSON without its cards. The last one shows that the content is checked too, not just
    // the syntax.
    const std::vector<std::pair<std::string, std::optional<std::string>>> bundles = {
        {"missing", std::nullopt},
        {"not JSON", "not json"},
        {"truncated", bundleText("anki-export", collectionID).substr(0, 40)},
        {"cards missing", R"({"deck":"collection","scheduler":{}})"},
    };
    fs::create_directories(support());
    for (const auto& [name, bytes] : bundles) {
        SCOPED_TRACE(name);
        const PreparedCollection prepared = stage("import-" + name);
        fs::remove(prepared.directory / "bundle.json");
        // stage() wrote a good bundle, which was removed above. In the missing case nothing takes
        // its place, while the others write their bad bytes.
        if (bytes) writeFileAtomically(prepared.directory / "bundle.json", *bytes);
        const auto staged = picture(prepared.directory);

        // The error type differs by case, for instance a missing file against bad JSON, so any
        // exception will do. What counts is that it comes before the move: no "data" and an
        // unchanged staged folder.
        EXPECT_ANY_THROW(CollectionSetup::install(prepared, support()));
        EXPECT_FALSE(fs::exists(data()));
        EXPECT_EQ(picture(prepared.directory), staged);
    }
}

// --- starting empty and with the starter deck ------------------------------------------

TEST_F(CollectionSetupTest, StartEmptyInstallsTheEmptyBundleWithItsId) {
    CollectionSetup::startEmpty(support(), sources());

    const ReviewBundle bundle = readBundle(data() / "bundle.json");
    EXPECT_EQ(bundle.source, "veruduva-empty");
    // Two UUIDs are drawn in a fixed order, so the id is the second one. The bundle and the
    // collection-id file must carry the same value, as the next line checks.
    EXPECT_EQ(bundle.collection_id, fmt(2)); // the first UUID named the staging folder
    EXPECT_EQ(readFile(data() / "collection-id"), fmt(2));
    EXPECT_TRUE(fs::is_directory(data() / "media"));
    EXPECT_TRUE(fs::is_empty(data() / "media"));
    // Nothing but the collection is left in the support folder.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(support()))
        names.push_back(entry.path().filename().string());
    // Comparing the whole list shows at once that the staging folder was renamed away and that an
    // empty start writes no content log.
    EXPECT_EQ(names, std::vector<std::string>{"data"});
    EXPECT_TRUE(CollectionSetup::isMadeHere(support(), sources()));
}

// The cards' pictures and sounds exist only on the device that imported them: a device that joins gets
// the phone pack's copies, and nothing a name or a link points outside the media folder.
TEST_F(CollectionSetupTest, JoiningTheSharedCollectionBringsThePackedMedia) {
    const fs::path shared = root.path() / "shared";
    const fs::path pack = shared / "media-phone";
    fs::create_directories(pack);
    writeFileAtomically(shared / "bundle.json", bundleText("anki-export", collectionID));
    writeFileAtomically(pack / "photo.png.jpg", "\xFF\xD8 small");
    writeFileAtomically(pack / "a.mp3", "ID3");
    writeFileAtomically(root.path() / "secret", "not media");
    // The link sits inside the pack under a harmless name but leads out of it, so a check of the
    // name alone would copy the secret.
    fs::create_symlink(root.path() / "secret", pack / "link.mp3");
    MediaPackManifest manifest;
    manifest.built = "2024-03-05T22:50:00Z";
    // The sizes match the bytes on disk: 8 for the small photo, 3 for the sound, 9 for the text
    // behind the link. The last two entries can therefore not be dropped for a wrong size, but
    // just for the link and for the name that climbs out of the folder.
    manifest.entries = {{"photo.png", "photo.png.jpg", 8, 900, 1.0},
                        {"a.mp3", "a.mp3", 3, 3, 1.0},
                        {"linked.mp3", "link.mp3", 9, 9, 1.0},
                        {"../escape.mp3", "a.mp3", 3, 3, 1.0}};
    writeFileAtomically(pack / "manifest.json", manifest.encode());

    CollectionSetup::startFromSharedFolder(support(), shared, sources());
    // The photo arrives under the name the cards use, photo.png, with the bytes of the packed
    // photo.png.jpg. Comparing the whole folder also proves that linked.mp3 was left out.
    EXPECT_EQ(picture(data() / "media"),
              (std::map<std::string, std::string>{{"a.mp3", "ID3"}, {"photo.png", "\xFF\xD8 small"}}));
    EXPECT_FALSE(fs::exists(root.path() / "escape.mp3"));
}

TEST_F(CollectionSetupTest, StartEmptyOverACollectionLeavesNoStagingBehind) {
    CollectionSetup::startEmpty(support(), sources());
    const auto before = picture(support());
    EXPECT_EQ(refusalOf([&] { CollectionSetup::startEmpty(support(), sources()); }),
              CollectionSetupRefusal::Reason::collectionPresent);
    // The sample start writes a content log besides the collection, so it has to refuse before
    // that log is written as well as before the move.
    EXPECT_EQ(refusalOf([&] { CollectionSetup::startSample(support(), TeacherLanguage::en, sources()); }),
              CollectionSetupRefusal::Reason::collectionPresent);
    EXPECT_EQ(picture(support()), before); // no staging folder, no content log
}

TEST_F(CollectionSetupTest, StartEmptyNeverRemovesAFolderItDidNotMake) {
    // A UUID source that repeats itself must not make the start remove the folder of a start
    // still running (one that holds its folder; a leftover nobody holds is swept).
    fs::create_directories(support() / ("empty-" + fmt(1)));
    writeFileAtomically(support() / ("empty-" + fmt(1)) / "keep", "x");
    // The hold keeps the sweep away from the folder. Without it the folder would count as a
    // leftover, be removed, and the repeated name would no longer collide.
    const auto running = AnkiImport::holdStaging(support() / ("empty-" + fmt(1)));
    SetupSources repeating = sources();
    repeating.newUUID = [] { return fmt(1); };
    // The staging name is already taken, so making the folder fails. The cleanup after that
    // failure must not remove a folder which this start did not create, and the file "keep" shows
    // whether it did.
    EXPECT_THROW(CollectionSetup::startEmpty(support(), repeating), fs::filesystem_error);
    EXPECT_EQ(readFile(support() / ("empty-" + fmt(1)) / "keep"), "x");
    EXPECT_FALSE(fs::exists(data()));
}

TEST_F(CollectionSetupTest, StartSampleWritesTheStarterDeckInOneLanguage) {
    for (TeacherLanguage language : TeacherLanguage::allCases()) {
        SCOPED_TRACE(std::string(language.rawValue()));
        // The previous language's collection has to go first, because a start refuses when one is
        // present.
        fs::remove_all(support());
        CollectionSetup::startSample(support(), language, sources());

        std::string expected;
        // The records are built with replacedAt, the same time that sources().now returns, so the
        // log can be compared byte for byte, including a newline after the last record.
        for (const ContentRecord& record : StarterDeck::records(language, replacedAt))
            expected += encodeJsonLine(record) + "\n";
        const std::string log = readFile(support() / "content.jsonl");
        EXPECT_EQ(log, expected);

        ContentLineDecoder decoder;
        std::istringstream lines(log);
        size_t count = 0;
        // std::getline() gives no extra empty line after the final newline, so count is the number
        // of records. One decoder reads all lines in order, as a reader of the log would.
        for (std::string line; std::getline(lines, line); ++count) {
            const auto record = decoder.decode(line);
            ASSERT_TRUE(record);
            EXPECT_EQ(record->deck, std::string(StarterDeck::deckName(language)));
        }
        EXPECT_EQ(count, 32u);
        EXPECT_TRUE(CollectionSetup::isMadeHere(support(), sources()));
    }
}

// --- replacing ---------------------------------------------------------------------------

TEST_F(CollectionSetupTest, ReplaceSetsAsideEveryCollectionItemAndKeepsTheDevicesFiles) {
    madeHereWithEverything();
    const auto before = picture(support());
    const PreparedCollection prepared = stage("import-A");
    const auto staged = picture(prepared.directory);

    const fs::path setAside = CollectionSetup::replace(prepared, support(), replacedAt, sources());

    EXPECT_EQ(setAside, support() / "set-aside" / stamp);
    // The old collection's items, byte for byte, under their own names.
    auto oldItems = before;
    // What is left after dropping the device's own files is what the set-aside folder must hold.
    // The two lists together account for everything madeHereWithEverything() puts in the support
    // folder.
    std::erase_if(oldItems, [](const auto& item) {
        return item.first.starts_with("device.json") || item.first.starts_with("credentials") ||
               item.first.starts_with("tts-cache");
    });
    EXPECT_EQ(picture(setAside), oldItems);
    // Goes through the real list of items, so an item added there without being added to
    // madeHereWithEverything() fails here instead of going untested.
    for (std::string_view item : CollectionSetup::collectionItems)
        EXPECT_TRUE(fs::exists(setAside / item)) << item;
    // The device's own files stay, and no log of the old collection remains.
    for (std::string_view item : {"device.json", "credentials/token", "tts-cache/a.wav"})
        EXPECT_EQ(readFile(support() / item), before.at(std::string(item)));
    for (std::string_view item : CollectionSetup::collectionItems) {
        // "data" exists again because the new collection has taken its place. The other items must
        // be gone, or the old logs would be read as part of the new collection.
        if (item == "data") continue;
        EXPECT_FALSE(fs::exists(support() / item)) << item;
    }
    auto expected = staged;
    expected["collection-id"] = collectionID;
    EXPECT_EQ(picture(data()), expected);
    // The installed bundle has the source "anki-export", so the device no longer counts as holding
    // a collection made here, and a further replacement would be refused.
    EXPECT_FALSE(CollectionSetup::isMadeHere(support(), sources()));
}

TEST_F(CollectionSetupTest, ReplaceNamesSetAsideFoldersPastTakenStamps) {
    CollectionSetup::startEmpty(support(), sources());
    // The plain stamp is taken by a folder and the name ending in -2 by a plain file. The search
    // has to pass both and stop at -3, so a test for folders alone would not be enough.
    fs::create_directories(support() / "set-aside" / stamp);
    writeFileAtomically(support() / "set-aside" / (stamp + "-2"), "a file counts too");
    const fs::path setAside = CollectionSetup::replace(stage("import-A"), support(), replacedAt, sources());
    EXPECT_EQ(setAside, support() / "set-aside" / (stamp + "-3"));
    EXPECT_TRUE(fs::exists(setAside / "data" / "bundle.json"));
}

TEST_F(CollectionSetupTest, ASecondReplacementInTheSameSecondGetsTheNextNumber) {
    CollectionSetup::startEmpty(support(), sources());
    CollectionSetup::replace(stage("import-A"), support(), replacedAt, sources());
    // A new collection made here, as after a restore of a set-aside one by hand.
    fs::rename(data(), root.path() / "imported");
    CollectionSetup::startEmpty(support(), sources());
    // Half a second later still formats to 2024-03-05-235000, as the stamp has whole seconds. That
    // name is taken by the first replacement, so this one gets -2.
    EXPECT_EQ(CollectionSetup::replace(stage("import-B"), support(), replacedAt + 0.5, sources()),
              support() / "set-aside" / (stamp + "-2"));
}

TEST_F(CollectionSetupTest, AFailedInstallAfterTheMovesPutsEverythingBack) {
    madeHereWithEverything();
    const auto before = picture(support());

    // A staged folder without a readable bundle, and one that is not there at all.
    PreparedCollection unreadable = stage("import-A");
    fs::remove(unreadable.directory / "bundle.json");
    const auto staged = picture(unreadable.directory);
    // The bundle is missing, so the new collection can't be installed. The items already moved
    // must return to their places, and the staged folder must stay as it was for another try.
    EXPECT_THROW(CollectionSetup::replace(unreadable, support(), replacedAt, sources()), FileError);
    EXPECT_EQ(pictureWithout(support(), "set-aside"), before);
    // The folder named for the time of the attempt must be gone as well. Left behind, it would
    // look like an old collection and take up a stamp.
    EXPECT_TRUE(fs::is_empty(support() / "set-aside"));
    EXPECT_EQ(picture(unreadable.directory), staged);

    const PreparedCollection missing{root.path() / "import-gone", 0, 0, 0, 0};
    EXPECT_ANY_THROW(CollectionSetup::replace(missing, support(), replacedAt, sources()));
    EXPECT_EQ(pictureWithout(support(), "set-aside"), before);
    EXPECT_TRUE(fs::is_empty(support() / "set-aside"));
    // After two failed attempts the collection still counts as made here, so the user can try a
    // replacement again.
    EXPECT_TRUE(CollectionSetup::isMadeHere(support(), sources()));
}

TEST_F(CollectionSetupTest, AFailedFinalMovePutsEverythingBack) {
    // A staged folder on another file system cannot be renamed into the support folder.
    struct stat here {
    }, shm{};
    // The test needs two file systems, told apart by their device numbers. Where /dev/shm is
    // missing or on the same one, the rename would not fail and there is nothing to test.
    if (::stat(root.path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    madeHereWithEverything();
    const auto before = picture(support());
    TemporaryFolder elsewhere("setup-test-", "/dev/shm");
    const fs::path folder = elsewhere.path() / "import-A";
    fs::create_directories(folder / "media");
    writeFileAtomically(folder / "bundle.json", bundleText("anki-export", collectionID));

    // The bundle is readable, so the failure comes from the rename, which can't cross file
    // systems. By then the old items have been moved, which makes this the latest point at which
    // they must be put back.
    EXPECT_THROW(
        CollectionSetup::replace(PreparedCollection{folder, 0, 0, 0, 0}, support(), replacedAt, sources()),
        fs::filesystem_error);
    EXPECT_EQ(pictureWithout(support(), "set-aside"), before);
    EXPECT_TRUE(fs::is_empty(support() / "set-aside"));
    // The staged folder is still whole at its old place, since a rename either happens completely
    // or not at all.
    EXPECT_TRUE(fs::exists(folder / "bundle.json"));
}

// A replacement killed after each of its steps in turn, then the next start's
// recover(): the old collection is back whole, byte for byte, or the new one
// stands with the old one whole in its set-aside folder; never neither.
TEST_F(CollectionSetupTest, AReplacementKilledAtAnyStepLeavesTheOldCollectionOrTheNewOne) {
    int oldSeen = 0;
    int newSeen = 0;
    // One round for each step at which the child is killed. There is no upper limit here: the loop
    // ends with the first child that finishes unharmed, so new steps are covered without changing
    // it.
    for (int stop = 0;; ++stop) {
        SCOPED_TRACE("killed after step " + std::to_string(stop));
        fs::remove_all(root.path());
        fs::create_directories(root.path());
        madeHereWithEverything();
        const auto before = picture(support());
        const PreparedCollection prepared = stage("import-A");
        // The new collection as it should look once installed: the staged files plus the id file
        // that the install adds.
        auto staged = picture(prepared.directory);
        staged["collection-id"] = collectionID;

        // The replacement runs in a child so that it can be killed for real. The child works on
        // the same files but has its own copy of the memory, so its counters don't reach this
        // process.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            SetupSources killing = sources();
            int steps = 0;
            killing.reached = [&](std::string_view) {
                // With stop at 0 the child dies at the first step reported, with 3 at the fourth.
                // SIGKILL can't be caught and runs no destructors or handlers, so nothing is
                // rolled back and recovery has just the files on disk to go by.
                if (steps++ == stop) ::raise(SIGKILL);
            };
            try {
                CollectionSetup::replace(prepared, support(), replacedAt, killing);
            } catch (...) {
                ::_exit(2);
            }
            ::_exit(0);
        }
        int status = 0;
        // Waiting until the child is gone also means that whatever it held open has been released,
        // so recover() meets the files as a new start of the program would.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0));

        CollectionSetup::recover(support());
        EXPECT_FALSE(fs::exists(support() / CollectionSetup::replacementJournal));
        const fs::path setAside = support() / "set-aside" / stamp;
        // stage() puts source.anki2 in the new collection, so its presence shows which of the two
        // stands. Each branch then demands that one whole, with no mixture of both.
        if (fs::exists(data() / "source.anki2")) {
            ++newSeen;
            auto oldItems = before;
            std::erase_if(oldItems, [](const auto& item) {
                return item.first.starts_with("device.json") || item.first.starts_with("credentials") ||
                       item.first.starts_with("tts-cache");
            });
            EXPECT_EQ(picture(setAside), oldItems);
            EXPECT_EQ(picture(data()), staged);
            EXPECT_FALSE(fs::exists(support() / "content.jsonl"));
            EXPECT_FALSE(fs::exists(support() / "review_log.jsonl"));
        } else {
            ++oldSeen;
            EXPECT_EQ(pictureWithout(support(), "set-aside"), before);
            // At most the empty folder of a kill right after it was made.
            EXPECT_TRUE(!fs::exists(setAside) || fs::is_empty(setAside));
            EXPECT_TRUE(CollectionSetup::isMadeHere(support(), sources()));
            // The import is still the caller's to try again.
            EXPECT_TRUE(fs::exists(prepared.directory / "bundle.json"));
        }
        // The child ran to its end, so there are no more steps to stop at. That last round has
        // been checked like the others before the loop ends.
        if (!killed) break;
        ASSERT_LT(stop, 40) << "the replacement never ended";
    }
    // Killed before the journal, before the first move and after each move of an item; then
    // after the install, after the journal went, and not at all.
    EXPECT_EQ(oldSeen, 2 + static_cast<int>(CollectionSetup::collectionItems.size()));
    EXPECT_EQ(newSeen, 3);
}

TEST_F(CollectionSetupTest, RecoverLeavesAReplacementThatStillRunsAlone) {
    madeHereWithEverything();
    SetupSources watching = sources();
    std::vector<bool> recovered;
    // The steps are reported by name, and moving an item reports the item's name. Calling
    // recover() at that point puts it in the middle of a replacement, with some items moved and
    // the journal still present.
    watching.reached = [&](std::string_view step) {
        if (step == "content.jsonl") recovered.push_back(CollectionSetup::recover(support()));
    };
    const fs::path setAside = CollectionSetup::replace(stage("import-A"), support(), replacedAt, watching);
    // One entry shows that the step was reached exactly once, and false that recover() kept its
    // hands off. Had it acted, it would have moved items back while the replacement went on.
    EXPECT_EQ(recovered, std::vector<bool>{false});
    EXPECT_TRUE(fs::exists(setAside / "content.jsonl"));
    EXPECT_EQ(readFile(data() / "collection-id"), collectionID);
    // With the replacement finished there is nothing left to recover, so the answer is false
    // again.
    EXPECT_FALSE(CollectionSetup::recover(support()));
}

TEST_F(CollectionSetupTest, ReplaceRefusesWhatWasNotMadeHereAndTouchesNothing) {
    // Each case is refused on its own ground: nothing there, another source, no source, a source
    // in other letter case, a number as source, and text cut off before the closing brace although
    // the right source can be read in it.
    const std::vector<std::pair<std::string, std::optional<std::string>>> bundles = {
        {"no collection", std::nullopt},
        {"imported", bundleText("anki-export", collectionID)},
        {"no source", bundleText(std::nullopt, collectionID)},
        {"source differs in case", bundleText("Veruduva-empty", collectionID)},
        {"source not a text", R"({"source":7})"},
        {"not JSON", "{\"source\":\"veruduva-empty\""},
    };
    for (const auto& [name, bytes] : bundles) {
        SCOPED_TRACE(name);
        fs::remove_all(support());
        fs::create_directories(support());
        // A log beside the collection gives a mistaken replacement something to move, so the
        // comparison below would show it even when there is no bundle.
        writeFileAtomically(support() / "review_log.jsonl", "{}\n");
        if (bytes) writeFileAtomically(data() / "bundle.json", *bytes);
        const auto before = picture(support());
        const PreparedCollection prepared = stage("import-" + name);

        EXPECT_FALSE(CollectionSetup::isMadeHere(support(), sources()));
        EXPECT_EQ(refusalOf([&] { CollectionSetup::replace(prepared, support(), replacedAt, sources()); }),
                  CollectionSetupRefusal::Reason::notMadeHere);
        EXPECT_EQ(picture(support()), before);
        // The refusal must leave the staged import alone too, because it still belongs to the
        // caller.
        EXPECT_TRUE(fs::exists(prepared.directory / "bundle.json"));
    }
    try {
        CollectionSetup::replace(stage("import-last"), support(), replacedAt, sources());
    } catch (const ImportFailure& failure) {
        EXPECT_EQ(failure.message(), "This device's collection was not made here, so it cannot be replaced. "
                                     "It has been left untouched.");
    }
}

// --- the shared folder -------------------------------------------------------------------

class SharedFolderTest : public CollectionSetupTest {
protected:
    // The collection is started while syncRoot is still empty, and its id is then read from disk
    // to name the shared folder. That folder isn't created here, just its path is set, so the
    // tests begin without a devices folder.
    void SetUp() override {
        CollectionSetup::startEmpty(support(), sources());
        id = readFile(data() / "collection-id");
        writeFileAtomically(support() / "device.json", R"({"deviceID":"atelier-1f3a9c0e","name":"Atelier"})");
        syncRoot = root.path() / "cloud" / "Collections" / id;
    }
    void addDeviceFile(const std::string& name) { writeFileAtomically(*syncRoot / "devices" / name, "{}"); }
    // isMadeHere() answers for the bundle and the shared folder together. The bundle made in
    // SetUp() passes, so a false here comes from the shared folder or from the id file or device
    // file it is checked against.
    bool allows() { return CollectionSetup::isMadeHere(support(), sources()); }

    std::string id;
};

TEST_F(SharedFolderTest, NoSharedFolderAllows) {
    syncRoot.reset();
    EXPECT_TRUE(allows());
}

TEST_F(SharedFolderTest, ThisCollectionsFolderUsedOnlyByThisDeviceAllows) {
    EXPECT_TRUE(allows()); // no devices folder yet
    // Names that don't count against this device: its own id followed by a dot, and anything that
    // begins with a dot, even a hidden file that mentions another device.
    for (const char* name : {"atelier-1f3a9c0e.jsonl", "atelier-1f3a9c0e.json",
                             "atelier-1f3a9c0e.content.jsonl", ".hidden", ".other-device.jsonl.icloud"})
        addDeviceFile(name);
    EXPECT_TRUE(allows());
    // Appending an empty path adds the separator and leaves filename() empty, so comparing the
    // last component without normalising would take this for a different folder.
    syncRoot = *syncRoot / ""; // a trailing separator names the same folder
    EXPECT_TRUE(allows());
}

TEST_F(SharedFolderTest, AnotherDeviceForbids) {
    // The second name begins with this device's id but goes on with a 5, and the third is the bare
    // id without a dot. Matching by prefix alone would wrongly accept both.
    for (const char* name : {"other-device.jsonl", "atelier-1f3a9c0e5.jsonl", "atelier-1f3a9c0e"}) {
        SCOPED_TRACE(name);
        fs::remove_all(*syncRoot / "devices");
        // The device's own file is there in each case, which shows that a single foreign file is
        // enough to forbid.
        addDeviceFile("atelier-1f3a9c0e.jsonl");
        addDeviceFile(name);
        EXPECT_FALSE(allows());
        // replace() must come to the same answer as isMadeHere(), otherwise a collection in use on
        // another device could be swapped out.
        EXPECT_EQ(
            refusalOf([&] { CollectionSetup::replace(stage("import-A"), support(), replacedAt, sources()); }),
            CollectionSetupRefusal::Reason::notMadeHere);
    }
}

TEST_F(SharedFolderTest, AFolderNotNamedForThisCollectionForbids) {
    // Three paths that don't fit: another id in the right place, the right id under a parent not
    // called Collections, and a folder further up. Both the last component and its parent have to
    // match.
    syncRoot = root.path() / "cloud" / "Collections" / "00000000-0000-4000-8000-000000000999";
    EXPECT_FALSE(allows());
    syncRoot = root.path() / "cloud" / "Elsewhere" / id;
    EXPECT_FALSE(allows());
    syncRoot = root.path() / "cloud"; // the plain shared folder
    EXPECT_FALSE(allows());
}

TEST_F(SharedFolderTest, TheIdFileIsTrimmedAndRequired) {
    // Blanks and newlines around the id are ignored. With the file gone, the shared folder can't
    // be tied to this collection, so the answer turns to no.
    writeFileAtomically(data() / "collection-id", " " + id + "\n");
    EXPECT_TRUE(allows());
    fs::remove(data() / "collection-id");
    EXPECT_FALSE(allows());
    syncRoot.reset();
    EXPECT_TRUE(allows()); // without a shared folder the id is not needed
}

TEST_F(SharedFolderTest, AnUnknownDeviceIdAllowsOnlyAnEmptyDevicesFolder) {
    // Three ways of not knowing the device: no file, a file without a deviceID, and a file that
    // isn't JSON. All of them must lead to the same cautious answer.
    for (std::optional<std::string> device :
         {std::optional<std::string>(), std::optional<std::string>(R"({"name":"x"})"),
          std::optional<std::string>("not json")}) {
        SCOPED_TRACE(device.value_or("missing"));
        fs::remove(support() / "device.json");
        if (device) writeFileAtomically(support() / "device.json", *device);
        fs::remove_all(*syncRoot / "devices");
        addDeviceFile(".hidden");
        EXPECT_TRUE(allows());
        // This is the device's own file by name, but without a known id it can't be told from
        // another's, so it forbids as well.
        addDeviceFile("atelier-1f3a9c0e.jsonl");
        EXPECT_FALSE(allows());
    }
}

// --- matching a shared collection file -------------------------------------------------------

TEST_F(CollectionSetupTest, MatchesComparesCollectionIds) {
    const fs::path local = root.path() / "local.json";
    const fs::path remote = root.path() / "remote.json";
    const std::string withID = bundleText("anki-export", collectionID);
    const std::string otherID = bundleText("anki-export", "00000000-0000-4000-8000-000000000001");
    const std::string noID = bundleText("anki-export", std::nullopt);
    // A null id must read like an absent one. This text has no scheduler or cards either, so
    // matching can't depend on the whole bundle being valid.
    const std::string nullID = R"({"deck":"x","collection_id":null})";
    // An empty optional means that no file is written on that side, while a text is written as it
    // stands, readable or not.
    struct Case {
        std::string name;
        std::optional<std::string> local;
        std::optional<std::string> remote;
        bool expected;
    };
    // Absent ids on both sides match, but an id on one side alone doesn't. The truncated case
    // loses just its closing brace, so the id still stands in the text and the file must be
    // rejected for its syntax.
    const std::vector<Case> cases = {
        {"same id", withID, withID, true},
        {"other id", withID, otherID, false},
        {"both without id", noID, noID, true},
        {"null reads as absent", nullID, noID, true},
        {"only local has an id", withID, noID, false},
        {"only remote has an id", noID, withID, false},
        {"remote missing", withID, std::nullopt, false},
        {"remote truncated", withID, withID.substr(0, withID.size() - 1), false},
        {"remote id not a text", withID, R"({"collection_id":42})", false},
        {"local unreadable", "[1,2", withID, false},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        // Both files are removed first, so that a case without a file really has none instead of
        // the one left by the case before.
        fs::remove(local);
        fs::remove(remote);
        if (item.local) writeFileAtomically(local, *item.local);
        if (item.remote) writeFileAtomically(remote, *item.remote);
        EXPECT_EQ(CollectionSetup::matches(local, remote), item.expected);
    }
    // With no local collection there is nothing to conflict with, so any remote file matches. This
    // differs from a local file that exists but can't be read, which fails in the last case above.
    // The remote file here is the one that case wrote.
    fs::remove(local);
    EXPECT_TRUE(CollectionSetup::matches(std::nullopt, remote));
    EXPECT_TRUE(CollectionSetup::matches(local, remote)); // nothing at the local path
}

// --- packages through the staging seam ------------------------------------------------------

class PackageSetupTest : public CollectionSetupTest {
protected:
    // Stages like the package import: a new folder inside `parent` with the bundle, the database and media.
    PackageStager fakeImport(std::optional<std::string> bundle = std::nullopt) {
        return [this, bundle](const fs::path& package, const fs::path& parent) {
            ++stagings;
            stagedParent = parent;
            const fs::path folder = parent / "import-7D2C";
            fs::create_directories(folder / "media");
            writeFileAtomically(folder / "bundle.json",
                                bundle.value_or(bundleText("anki-export", collectionID)));
            // The package's own bytes become the database file, so a test can tell from the
            // installed collection that the right package was passed through.
            writeFileAtomically(folder / "source.anki2", readFile(package));
            return PreparedCollection{folder, 3, 5, 0, 2};
        };
    }
    // Writes half a file before it throws, as an import that breaks off would, and doesn't tidy
    // up. Removing the remains is thus left to the setup code under test.
    PackageStager failingImport() {
        return [this](const fs::path&, const fs::path& parent) -> PreparedCollection {
            ++stagings;
            writeFileAtomically(parent / "import-7D2C" / "source.anki2.packed", "half");
            throw ImportFailure(ImportFailure::Kind::integrityCheckFailed);
        };
    }
    // Written at the first call, while later calls return the same path. It lies outside the
    // support folder, so it doesn't show up in the pictures.
    fs::path package() {
        const fs::path file = root.path() / "deck.colpkg";
        if (!fs::exists(file)) writeFileAtomically(file, "PK-package");
        return file;
    }
    // Sorted because a directory is listed in no particular order. The support folder must exist,
    // as listing a missing one throws.
    std::vector<std::string> supportNames() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(support()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Shows whether the stager ran at all. The tests of refusals expect zero, since unpacking a
    // large package just to refuse it would be wasted work.
    int stagings = 0;
    fs::path stagedParent;
};

TEST_F(PackageSetupTest, InstallPackageStagesBesideTheCollectionAndInstalls) {
    const PreparedCollection installed = CollectionSetup::installPackage(package(), support(), fakeImport());
    EXPECT_EQ(stagedParent.parent_path(), support()); // one file system for the final rename
    // The caller gets the final place back rather than the staging folder, which no longer exists.
    // The counts come through from the stager unchanged.
    EXPECT_EQ(installed.directory, data());
    EXPECT_EQ(installed.cards, 3);
    EXPECT_EQ(installed.decks, 2);
    EXPECT_EQ(readFile(data() / "source.anki2"), "PK-package");
    EXPECT_EQ(readFile(data() / "collection-id"), collectionID);
    EXPECT_EQ(supportNames(), std::vector<std::string>{"data"});
    EXPECT_EQ(readFile(package()), "PK-package");
}

TEST_F(PackageSetupTest, AFailedPackageInstallLeavesNothingBehind) {
    EXPECT_THROW(CollectionSetup::installPackage(package(), support(), failingImport()), ImportFailure);
    // Here the staging succeeds, but the bundle "{}" can't be read as a collection, so the install
    // fails one stage later. Both failures must leave the support folder empty, including the
    // folder made for the staging.
    EXPECT_THROW(CollectionSetup::installPackage(package(), support(), fakeImport("{}")), JsonReadError);
    EXPECT_TRUE(supportNames().empty());
    EXPECT_EQ(readFile(package()), "PK-package");
}

TEST_F(PackageSetupTest, InstallPackageRefusesBeforeStaging) {
    CollectionSetup::startEmpty(support(), sources());
    const auto before = picture(support());
    EXPECT_EQ(refusalOf([&] { CollectionSetup::installPackage(package(), support(), fakeImport()); }),
              CollectionSetupRefusal::Reason::collectionPresent);
    // The refusal has to come before the stager is called, not merely before the install.
    EXPECT_EQ(stagings, 0);
    EXPECT_EQ(picture(support()), before);
}

TEST_F(PackageSetupTest, ReplaceWithPackageSetsTheStarterCollectionAside) {
    CollectionSetup::startSample(support(), TeacherLanguage::en, sources());
    const auto before = picture(support());
    const fs::path setAside =
        CollectionSetup::replaceWithPackage(package(), support(), replacedAt, fakeImport(), sources());
    // The sample collection has no device files beside it, so the whole earlier support folder
    // moves, content log included. The staging folder must not be part of it.
    EXPECT_EQ(picture(setAside), before);
    EXPECT_EQ(readFile(data() / "source.anki2"), "PK-package");
    EXPECT_EQ(supportNames(), (std::vector<std::string>{"data", "set-aside"}));
}

TEST_F(PackageSetupTest, AFailedPackageReplacementLeavesTheCollectionAsItWas) {
    CollectionSetup::startSample(support(), TeacherLanguage::en, sources());
    const auto before = picture(support());
    EXPECT_THROW(
        CollectionSetup::replaceWithPackage(package(), support(), replacedAt, failingImport(), sources()),
        ImportFailure);
    // "[]" is valid JSON but no bundle, so the replacement fails after staging, where the first
    // call failed during it. In both cases the old collection must end up in place.
    EXPECT_THROW(
        CollectionSetup::replaceWithPackage(package(), support(), replacedAt, fakeImport("[]"), sources()),
        JsonReadError);
    EXPECT_EQ(pictureWithout(support(), "set-aside"), before);
    EXPECT_TRUE(fs::is_empty(support() / "set-aside"));
    EXPECT_TRUE(CollectionSetup::isMadeHere(support(), sources()));
}

TEST_F(PackageSetupTest, ReplaceWithPackageRefusesBeforeStaging) {
    CollectionSetup::installPackage(package(), support(), fakeImport());
    const auto before = picture(support());
    // Installing the package above has already counted one staging, so the counter is cleared to
    // measure the refused replacement alone.
    stagings = 0;
    EXPECT_EQ(refusalOf([&] {
                  CollectionSetup::replaceWithPackage(package(), support(), replacedAt, fakeImport(),
                                                      sources());
              }),
              CollectionSetupRefusal::Reason::notMadeHere);
    EXPECT_EQ(stagings, 0);
    EXPECT_EQ(picture(support()), before);
}

} // namespace
} // namespace vellorin
