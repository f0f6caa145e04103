// Real Anki packages through the collection command: each file of the shared
// fixture folder is imported into a scratch support folder and the installed
// collection is checked against what the folder's README says the file holds.
// The files are read where they are; bare databases are wrapped into a package
// in the test's own folder. Skips when the fixture folder is absent.
#include "cli/CollectionCLI.hpp"

#include "core/base/Files.hpp"
#include "core/collection/BundleRead.hpp"
#include "core/collection/ISO.hpp"
#include "core/store/Store.hpp"
#include "tests/core/anki/PackageBuilder.hpp"
#include "tests/core/store/StoreSandbox.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

namespace vellorin {
namespace {

namespace fs = std::filesystem;
using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::Optional;
using ::testing::UnorderedElementsAre;
using testing_support::StoreSandbox;

// VELLORIN_SHARED_DIR has to be defined by the build; the path is put together at static
// initialisation, before the tests run.
const fs::path fixtures = fs::path(VELLORIN_SHARED_DIR) / "fixtures" / "anki";

// A macro, because GTEST_SKIP returns from the function it stands in: inside a helper function it
// would leave only the helper, and the test would go on without its files.
#define SKIP_WITHOUT_FIXTURES()                                                                              \
    if (!fs::is_directory(fixtures)) GTEST_SKIP() << "no Anki fixtures at " << fixtures << "; skipped"

// Runs the command in this process and returns its printed answer. A wrong status is recorded
// without stopping, so the caller still checks the answer; output that is not one JSON document
// makes parse throw, which fails the test.
nlohmann::json runCollection(const std::vector<std::string>& words, int expectedStatus = 0) {
    std::ostringstream out;
    int status = CollectionCLI::run(words, out);
    EXPECT_EQ(status, expectedStatus) << out.str();
    return nlohmann::json::parse(out.str());
}

// A bare collection database as the only content of a legacy package.
fs::path wrappedDatabase(const fs::path& database, const fs::path& folder) {
    // Only the extension changes: anki_mediacheck.anki2 becomes anki_mediacheck.apkg in the given
    // folder.
    fs::path package = folder / (database.stem().string() + ".apkg");
    // The empty media map is why the rows with a bare database expect 0 media files.
    test::writeZip(package, {{"collection.anki2", readFile(database)}, {"media", "{}"}});
    return package;
}

// The iterator promises no order, so callers compare the count or use an unordered match. It
// throws on a missing folder, so an import without media must still leave a media folder behind.
std::vector<std::string> mediaNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// One fixture and the counts its import must give. The same numbers are held against the command's
// answer and against the installed files.
struct Holds {
    const char* file;
    bool bareDatabase;
    int64_t cards;
    int64_t notes;
    int64_t reviews;
    int64_t media;
    // An empty value leaves the deck count of that row unchecked.
    std::optional<int64_t> decks; // when the README names them
};

TEST(AnkiPackageImport, EachFixtureInstallsWhatItHolds) {
    SKIP_WITHOUT_FIXTURES();
    // Cards and notes differ where a note makes several cards: the first package has 13 cards from
    // 8 notes. A package without cards can still count a deck.
    const Holds table[] = {
        {"srs_mixed-legacy-2.apkg", false, 13, 8, 26, 1, 2},
        {"ankidroid_templates.apkg", false, 146, 48, 102, 0, 11},
        {"srs_empty-latest.apkg", false, 0, 0, 0, 0, 1},
        {"srs_empty-legacy-2.colpkg", false, 0, 0, 0, 0, std::nullopt},
        {"anki_media.apkg", false, 1, 1, 0, 1, 1},
        {"anki_diffmodeltemplates-1.apkg", false, 1, 1, 0, 2, 2},
        {"anki_mediacheck.anki2", true, 3, 3, 2, 0, 1},
        {"ankidroid_schema16.anki2", true, 0, 0, 0, 0, 2},
    };
    for (const Holds& holds : table) {
        SCOPED_TRACE(holds.file);
        // A new sandbox for each row keeps one import's cards out of the next row's counts. The
        // command is given no folder, yet its result is looked for here, so the sandbox must exist
        // before the command runs.
        StoreSandbox sandbox;
        fs::path package = fixtures / holds.file;
        if (holds.bareDatabase) package = wrappedDatabase(package, sandbox.folder.path());

        // Without a mode word the import installs, which the false dry_run below confirms.
        nlohmann::json answer = runCollection({"import", package.string()});
        EXPECT_EQ(answer["cards"], holds.cards);
        EXPECT_EQ(answer["reviews"], holds.reviews);
        EXPECT_EQ(answer["media"], holds.media);
        if (holds.decks) {
            EXPECT_EQ(answer["decks"], *holds.decks);
        }
        EXPECT_EQ(answer["dry_run"], false);

        ReviewBundle bundle = readBundle(sandbox.bundlePath());
        EXPECT_EQ(static_cast<int64_t>(bundle.cards.size()), holds.cards);
        // The answer's notes are not looked at; they are counted here as the distinct note ids
        // among the cards, so 13 cards sharing 8 ids give 8.
        std::set<int64_t> notes;
        for (const BundleCard& card : bundle.cards)
            notes.insert(card.nid);
        EXPECT_EQ(static_cast<int64_t>(notes.size()), holds.notes);
        // A bundle without any history counts as 0 reviews, the same as one with an empty list.
        EXPECT_EQ(static_cast<int64_t>(bundle.anki_history.value_or(std::vector<AnkiHistoryRow>{}).size()),
                  holds.reviews);
        EXPECT_EQ(static_cast<int64_t>(mediaNames(sandbox.support() / "data" / "media").size()), holds.media);

        // The installed collection loads as the application loads it.
        Store store = Store::load(*sandbox.sync);
        EXPECT_EQ(static_cast<int64_t>(store.cards.size()), holds.cards);
    }
}

// The second sandbox is made while the first still lives, and the import that follows must land in
// the second one. The name check there lists the whole folder, so a file carried over from the
// first import would fail it.
TEST(AnkiPackageImport, MediaFilesKeepTheirNamesAndBytes) {
    SKIP_WITHOUT_FIXTURES();
    StoreSandbox withSound;
    runCollection({"import", (fixtures / "anki_media.apkg").string()});
    EXPECT_EQ(readFile(withSound.support() / "data" / "media" / "foo.wav"), "abc\n");

    StoreSandbox withAddOnFiles;
    runCollection({"import", (fixtures / "anki_diffmodeltemplates-1.apkg").string()});
    EXPECT_THAT(mediaNames(withAddOnFiles.support() / "data" / "media"),
                UnorderedElementsAre("_IncrementalReadingExtension.dat", "_ViewSizeAdjustAddon.dat"));
}

// Checks values rather than counts: first each card's memory and due day, then the preset that
// schedules it.
TEST(AnkiPackageImport, ReviewHistoryAndPresetOfTheMixedPackage) {
    SKIP_WITHOUT_FIXTURES();
    StoreSandbox sandbox;
    runCollection({"import", (fixtures / "srs_mixed-legacy-2.apkg").string()});
    ReviewBundle bundle = readBundle(sandbox.bundlePath());
    // The creation time in seconds, 02:00 UTC on its day. It is day 0 for the due days worked out
    // below.
    EXPECT_THAT(bundle.crt, Optional(1681178400));

    // All review cards with the memory Anki stored, due on days 870 to 874.
    for (const BundleCard& card : bundle.cards) {
        SCOPED_TRACE(card.cid);
        EXPECT_EQ(card.state.state, 2);
        EXPECT_THAT(card.state.stability, Optional(DoubleNear(12.116, 1e-9)));
        EXPECT_THAT(card.state.difficulty, Optional(DoubleNear(5.61, 1e-9)));
        EXPECT_EQ(card.reviews, 2);
        std::optional<double> due = ISO::scan(card.state.due);
        // Stops the test on a due text that cannot be read, because the next line dereferences the
        // value.
        ASSERT_TRUE(due);
        // Due at 1756346400 gives (1756346400 - 1681178400) / 86400 = 870 exactly. An hour later
        // would give about 870.04 and fail the whole-day check, so the time of day is tested along
        // with the date.
        double day = (*due - 1681178400) / 86400;
        EXPECT_TRUE(day >= 870 && day <= 874 && day == static_cast<int64_t>(day)) << card.state.due;
    }

    // The legacy preset: steps of 1 and 10 minutes, 10 minutes to relearn, 20/200
    // a day, 36,500 days at most, retention 0.9 and the 17 stored weights upgraded.
    for (const BundleCard& card : bundle.cards) {
        // A card that names no preset, or one the bundle does not list, is checked against the
        // bundle's own scheduler. The conditions run in this order because each makes the next
        // dereference valid.
        const fsrs::SchedulerConfig* preset = &bundle.scheduler;
        if (card.preset && bundle.schedulers && bundle.schedulers->contains(*card.preset))
            preset = &bundle.schedulers->at(*card.preset);
        // Steps are held in seconds: 1 and 10 minutes are 60 and 600.
        EXPECT_THAT(preset->learningSteps, ElementsAre(60.0, 600.0));
        EXPECT_THAT(preset->relearningSteps, ElementsAre(600.0));
        EXPECT_EQ(preset->maximumInterval, 36500);
        EXPECT_EQ(preset->newPerDay, 20);
        EXPECT_EQ(preset->reviewsPerDay, 200);
        EXPECT_THAT(preset->desiredRetention, DoubleNear(0.9, 1e-6));
        // An assertion, since the next check copies the first four weights and would read past the
        // end of a shorter list.
        ASSERT_EQ(preset->parameters.size(), 21u);
        EXPECT_THAT(std::vector<double>(preset->parameters.begin(), preset->parameters.begin() + 4),
                    ElementsAre(DoubleNear(1.3608981, 1e-6), DoubleNear(3.2631533, 1e-6),
                                DoubleNear(12.11589, 1e-5), DoubleNear(29.051405, 1e-5)));
    }
}

// With no cards there is no preset name to follow, so only the bundle's own scheduler is checked;
// it must be filled in even for an empty collection.
TEST(AnkiPackageImport, ModernEmptyPackageGetsTheDefaultPreset) {
    SKIP_WITHOUT_FIXTURES();
    StoreSandbox sandbox;
    runCollection({"import", (fixtures / "srs_empty-latest.apkg").string()});
    ReviewBundle bundle = readBundle(sandbox.bundlePath());
    EXPECT_THAT(bundle.crt, Optional(1751335200));
    const fsrs::SchedulerConfig& preset = bundle.scheduler;
    EXPECT_THAT(preset.learningSteps, ElementsAre(60.0, 600.0));
    EXPECT_THAT(preset.relearningSteps, ElementsAre(600.0));
    EXPECT_EQ(preset.maximumInterval, 36500);
    EXPECT_EQ(preset.newPerDay, 20);
    EXPECT_EQ(preset.reviewsPerDay, 200);
    EXPECT_THAT(preset.desiredRetention, DoubleNear(0.9, 1e-6));
    EXPECT_EQ(preset.parameters.size(), 21u);
}

// Both modes must refuse the database with status 1 and the same answer. They share one sandbox,
// so the folder checks at the end cover what either run could have left.
TEST(AnkiPackageImport, DatabaseWithoutOriginalDeckColumnFailsAndInstallsNothing) {
    SKIP_WITHOUT_FIXTURES();
    StoreSandbox sandbox;
    fs::path package = wrappedDatabase(fixtures / "anki_anki2-alpha.anki2", sandbox.folder.path());
    for (const char* mode : {"--dry-run", "install"}) {
        SCOPED_TRACE(mode);
        nlohmann::json answer = runCollection({"import", package.string(), mode}, 1);
        // Compares the whole object, so an extra key such as a card count would fail as well.
        EXPECT_EQ(answer, (nlohmann::json{
                              {"error", "This Anki export uses an unsupported or damaged database schema."},
                              {"scratch", true}}));
    }
    EXPECT_FALSE(fs::exists(sandbox.support() / "data"));
    // No staging folder may outlive the failure either. The support folder itself has to exist
    // here, or the iterator would throw.
    for (const auto& entry : fs::directory_iterator(sandbox.support()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("import-")) << entry.path();
}

} // namespace
} // namespace vellorin
