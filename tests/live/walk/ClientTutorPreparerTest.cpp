// The question preparer over the stand-in service: one preparation per card,
// the speech cache across walks, rewordings asked once and rotated from one
// review to the next, mnemonics of the given sync manager, the audio totals.
#include "live/walk/ClientTutorPreparer.hpp"

#include "core/base/Diag.hpp"
#include "core/base/Files.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/tutor/SideLines.hpp"
#include "live/client/Await.hpp"
#include "live/client/TutorStandIn.hpp"
#include "tests/core/store/StoreSandbox.hpp"
#include "tests/live/walk/WalkScript.hpp"

#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

namespace vellorin {
namespace {

using testing_support::StoreSandbox;

BundleCard card(int64_t cid, int64_t reviews = 0) {
    BundleCard made;
    made.cid = cid;
    made.home_deck = "Geo";
    made.spoken_question = "Capital of country " + std::to_string(cid) + "?";
    made.expected_answer = "City " + std::to_string(cid);
    made.reviews = reviews;
    return made;
}

// The constructor body runs after the members are built and the destructor body before they are
// destroyed, so the sandbox exists whenever the diagnostics override points into it.
struct PreparerTest : ::testing::Test {
    PreparerTest() {
        walk_testing::application();
        TeacherLanguage::setOverride(TeacherLanguage::en);
        Diag::setDirectoryOverride(sandbox.support());
    }
    // Both overrides are process-wide; left set, they would leak into later tests, with
    // diagnostics aimed at a sandbox that is gone.
    ~PreparerTest() override {
        Diag::setDirectoryOverride(std::nullopt);
        TeacherLanguage::setOverride(std::nullopt);
    }

    // Every call loads the store afresh and takes a new session reference but keeps the same
    // support folder, so calling it twice in a test imitates two consecutive walks. The bundle
    // holds card 7 alone.
    std::shared_ptr<ClientTutorPreparer> preparer(ClientTutorPreparer::AppReviews reviews = {}) {
        sandbox.writeBundle(testing_support::bundleJson(nlohmann::json::array({testing_support::cardJson(7, "Geo")})));
        Store store = Store::load(*sandbox.sync);
        store.appReviews = std::move(reviews);
        return blockingWait(ClientTutorPreparer::create(Config{sandbox.support()}, store, client, std::nullopt,
                                                        ClientTutorPreparer::newSessionRef(), *sandbox.sync));
    }
    // Counts since the last clearReceived(), matching the whole path exactly.
    int requests(const char* path) const {
        int count = 0;
        for (const auto& request : standIn->received())
            count += request.url.path() == QLatin1String(path);
        return count;
    }
    // Turns the event loop until the preparer asks no rewording any more.
    static void settle(const ClientTutorPreparer& preparer) {
        // The limit of 2000 turns of 5 ms, roughly ten seconds, makes a rewording that never
        // finishes fail the test instead of hanging it.
        for (int turns = 0; turns < 2000 && !preparer.rewording().empty(); ++turns) {
            QEventLoop loop;
            QTimer::singleShot(5, &loop, &QEventLoop::quit);
            loop.exec();
        }
        // A fatal assertion leaves only this helper; the calling test carries on after it.
        ASSERT_TRUE(preparer.rewording().empty());
    }
    // A log not yet written reads as empty text, so a search in it fails as an ordinary
    // expectation.
    std::string diagnostics() const {
        auto text = readFileIfExists(sandbox.support() / "diagnostics.log");
        return text ? *text : std::string();
    }

    StoreSandbox sandbox;
    // Must stay declared before the client, whose initializer takes this pointer.
    std::shared_ptr<TutorStandIn> standIn = std::make_shared<TutorStandIn>("t");
    std::shared_ptr<VeruduvaClient> client = std::make_shared<VeruduvaClient>(
        QUrl("http://127.0.0.1:9/"), false, standIn, std::nullopt, [] { return Keychain::Read::found("t"); });
};

TEST_F(PreparerTest, CallersOfOneCardShareOnePreparationAndTheNextWalkHearsTheCache) {
    auto first = preparer();
    EXPECT_TRUE(first->sessionRef().starts_with("walk:"));
    // "walk:" takes 5 characters, leaving 36 for the unique part.
    EXPECT_EQ(first->sessionRef().size(), 41u);
    first->warm(card(7));
    // Both calls are made before either is awaited, so with warm() three callers overlap on one
    // preparation and must cause a single speech request.
    auto one = first->prepared(card(7));
    auto two = first->prepared(card(7));
    TutorPreparer::Ask a = blockingWait(std::move(one));
    TutorPreparer::Ask b = blockingWait(std::move(two));
    EXPECT_EQ(a.question, "Capital of country 7?");
    EXPECT_EQ(a.audio, b.audio);
    EXPECT_EQ(a.audio.parent_path(), sandbox.support() / "tts-cache");
    EXPECT_EQ(requests("/v1/tutor/speak"), 1);
    EXPECT_TRUE(first->isReady(7));
    EXPECT_FALSE(first->isReady(8));
    auto totals = first->audioTotals();
    EXPECT_GT(totals.seconds, 0);
    EXPECT_EQ(totals.cachedSeconds, 0);
    settle(*first);

    // Another walk on the same support folder asks nothing for the same wording.
    standIn->clearReceived();
    auto second = preparer();
    // With no reviews the turn is 0, the card's own words, even though rewordings are saved by
    // now. The text is therefore the one already spoken, and its audio file is found again.
    EXPECT_EQ(blockingWait(second->prepared(card(7))).audio, a.audio);
    EXPECT_EQ(requests("/v1/tutor/speak"), 0);
    EXPECT_GT(second->audioTotals().cachedSeconds, 0);
    // Equal because this walk has so far played only cached audio; the new line below adds
    // downloaded seconds to the total alone.
    EXPECT_EQ(second->audioTotals().cachedSeconds, second->audioTotals().seconds);
    auto line = blockingWait(second->speech("Well done."));
    EXPECT_EQ(blockingWait(second->speech("Well done.")), line);
    EXPECT_EQ(requests("/v1/tutor/speak"), 1);
    EXPECT_LE(second->audioTotals().cachedSeconds, second->audioTotals().seconds);
    EXPECT_NE(diagnostics().find("s (cached)"), std::string::npos);
    EXPECT_NE(diagnostics().find("tutor: question 7 audio ready in "), std::string::npos);
    EXPECT_NE(diagnostics().find("s (downloaded)"), std::string::npos);
}

TEST_F(PreparerTest, AFailedPreparationReachesTheWaiterAndIsTriedAfresh) {
    auto walk = preparer();
    standIn->script("/v1/tutor/speak", {503, R"({"error":{"code":"down","message":"Down."}})", {}});
    EXPECT_THROW(blockingWait(walk->prepared(card(7))), VeruduvaClient::Failure);
    EXPECT_FALSE(walk->isReady(7));
    EXPECT_EQ(walk->audioTotals().seconds, 0);
    EXPECT_EQ(blockingWait(walk->prepared(card(7))).question, "Capital of country 7?");
    EXPECT_TRUE(walk->isReady(7));
    // One failed request and one good one: a failed preparation must not be kept, or the second
    // wait would get the old error.
    EXPECT_EQ(requests("/v1/tutor/speak"), 2);
}

TEST_F(PreparerTest, ACardWithoutRewordingsIsAskedInItsOwnWordsAndRewordedOnce) {
    auto walk = preparer();
    EXPECT_EQ(blockingWait(walk->prepared(card(7))).question, "Capital of country 7?");
    blockingWait(walk->prepared(card(7)));
    // Card 9 is absent from the bundle, so the question must come from the card passed in.
    blockingWait(walk->prepared(card(9)));
    settle(*walk);
    EXPECT_EQ(requests("/v1/tutor/variants"), 2); // cards 7 and 9, once each
    ASSERT_EQ(walk->savedVariants().byCard.at(7).size(), 2u);
    auto lines = SideLines::read(sandbox.support() / "variants.jsonl");
    // Two cards with two rewordings each; card 7 was asked first, so its lines lead.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find(R"("card_id":7,)"), std::string::npos);
    EXPECT_NE(lines[0].find(R"("model":"veruduva")"), std::string::npos);

    // The next walk rotates: one imported review asks the first rewording,
    // and no rewording is asked again.
    standIn->clearReceived();
    auto next = preparer();
    // Three wordings take turns, the card's own at 0: 1 mod 3 = 1 gives the first rewording.
    EXPECT_EQ(blockingWait(next->prepared(card(7, 1))).question, "In other words: Capital of country 7?");
    settle(*next);
    EXPECT_EQ(requests("/v1/tutor/variants"), 0);
}

TEST_F(PreparerTest, TheWordingTurnCountsReviewsOfBothSystems) {
    writeFileAtomically(sandbox.support() / "variants.jsonl",
                        R"({"card_id":7,"created_at":"2026-01-01T00:00:00Z","model":"veruduva","text":"First?"})"
                        "\n"
                        R"({"card_id":7,"created_at":"2026-01-01T00:00:00Z","model":"veruduva","text":"Second?"})"
                        "\n");
    // Four reviews come from the app's own record and one from the card.
    auto walk = preparer({{7, 4}});
    EXPECT_EQ(blockingWait(walk->prepared(card(7, 1))).question, "Second?"); // (4 + 1) mod 3
    EXPECT_TRUE(walk->rewording().empty());
}

TEST_F(PreparerTest, RewordingsThatCannotBeSavedAreLoggedAndFailedRequestsAreSilent) {
    std::filesystem::create_directories(sandbox.support() / "variants.jsonl"); // no file can be written there
    auto walk = preparer();
    blockingWait(walk->prepared(card(7)));
    settle(*walk);
    EXPECT_NE(diagnostics().find("tutor: rewordings for 7 could not be saved \u2014 "), std::string::npos);
    // A failed save must leave memory empty too, so that it agrees with the disk.
    EXPECT_TRUE(walk->savedVariants().byCard.empty());

    std::filesystem::remove(sandbox.support() / "variants.jsonl");
    standIn->script("/v1/tutor/variants", {500, {}, {}});
    auto other = preparer();
    blockingWait(other->prepared(card(8)));
    settle(*other);
    EXPECT_FALSE(std::filesystem::exists(sandbox.support() / "variants.jsonl"));
}

TEST_F(PreparerTest, TheHookComesFromTheGivenSyncManager) {
    MnemonicStore hooks = MnemonicStore::load(*sandbox.sync);
    // Only the sync manager is shared with the preparer, so the hook must be stored through it
    // before the walk is created.
    hooks.add(7, "Picture a *tower*.", "veruduva");
    auto walk = preparer();
    EXPECT_EQ(walk->hook(7), "Picture a *tower*.");
    EXPECT_EQ(walk->hook(8), std::nullopt);
}

TEST(PreparerTotals, CountSixteenThousandBytesASecond) {
    TemporaryFolder folder;
    ClientTutorPreparer walk(folder.path(), {}, nullptr, {}, std::nullopt, "walk:x", {});
    EXPECT_EQ(walk.audioTotals().seconds, 0);
    EXPECT_EQ(walk.audioTotals().cachedSeconds, 0);
    writeFileAtomically(folder.path() / "a.mp3", std::string(16'001, 'x'));
    walk.recordAudio(folder.path() / "a.mp3", false);
    // 16,001 bytes are just over one second and round up to 2.
    EXPECT_EQ(walk.audioTotals().seconds, 2);
    // Missing and empty files add nothing to either total.
    walk.recordAudio(folder.path() / "missing.mp3", true);
    writeFileAtomically(folder.path() / "empty.mp3", "");
    walk.recordAudio(folder.path() / "empty.mp3", true);
    EXPECT_EQ(walk.audioTotals().cachedSeconds, 0);
    walk.recordAudio(folder.path() / "a.mp3", true);
    walk.recordAudio(folder.path() / "a.mp3", true);
    // Bytes are summed before rounding: 48,003 give 4 seconds and the cached 32,002 give 3.
    // Rounding each recording would give 6 and 4.
    EXPECT_EQ(walk.audioTotals().seconds, 4);
    EXPECT_EQ(walk.audioTotals().cachedSeconds, 3); // never more than the whole
}

} // namespace
} // namespace vellorin
