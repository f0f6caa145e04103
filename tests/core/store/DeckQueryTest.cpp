#include "core/store/Store.hpp"

#include "StoreSandbox.hpp"
#include "StoreTestSupport.hpp"
#include "core/collection/DeckName.hpp"
#include "core/media/UserMedia.hpp"

#include <gtest/gtest.h>

namespace vellorin {
namespace {

using testing_support::review;

using namespace testing_support;

TEST(DeckNames, EveryLevelOfPresentAndDeclaredDecks) {
    BundleCard gone = makeCard(3, "Old::Deck");
    gone.deleted = true;
    Store store = makeStore({makeCard(1, "A::B::C"), makeCard(2, "D"), gone});
    store.declaredDecks = {"E::F"};
    EXPECT_EQ(store.deckNames(), (std::vector<std::string>{"A", "A::B", "A::B::C", "D", "E", "E::F"}));
    EXPECT_EQ(store.topDecks(), (std::vector<std::string>{"A", "D", "E"}));
    EXPECT_TRUE(store.deckExists("A::B"));
    EXPECT_FALSE(store.deckExists("Old"));
    // Cards of a deck that only deleted cards use are still listed by cardsIn.
    EXPECT_EQ(ids(store.cardsIn("Old")), std::vector<int64_t>{3});
}

TEST(DeckNames, TextOrderIsByScalarAfterNormalization) {
    Store store = makeStore(
        {makeCard(1, "b"), makeCard(2, "\u00c9cole"), makeCard(3, "Z"), makeCard(4, "E\u0301t\u00e9")});
    // Decomposed, "E\u0301t\u00e9" would sort before "b"; composed it follows "\u00c9cole".
    EXPECT_EQ(store.topDecks(), (std::vector<std::string>{"Z", "b", "\u00c9cole", "E\u0301t\u00e9"}));
}

// The top decks read from the places the load notes equal those of a walk
// over every card: the first present card's spelling stands for canonically
// equal ones, a deck of deleted cards only is left out, and places noted
// before cards were added are not trusted.
TEST(DeckNames, TopDecksFromTheNotedPlacesAreThoseOfEveryCard) {
    const auto card = [](int64_t cid, const char* deck, bool deleted = false) {
        BundleCard made = makeCard(cid, deck);
        made.deleted = deleted;
        return made;
    };
    struct Case {
        const char* name;
        std::vector<BundleCard> cards;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {"a deck's first card deleted",
         {card(1, "B", true), card(2, "A::x"), card(3, "B::y"), card(4, "A")},
         {"A", "B"}},
        {"the first spelling met deleted",
         {card(1, "E\u0301t\u00e9", true), card(2, "Z"), card(3, "\u00c9t\u00e9::x"), card(4, "E\u0301t\u00e9")},
         {"Z", "\u00c9t\u00e9"}},
        {"a deck of deleted cards only", {card(1, "Old", true), card(2, "New"), card(3, "Old::x", true)}, {"New"}},
        {"the edge of a colon", {card(1, "A:::B"), card(2, "A:"), card(3, "A")}, {"A", "A:"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Store walked = makeStore(c.cards);
        walked.declaredDecks = {"Q::R"};
        std::vector<std::string> expected = c.expected;
        expected.push_back("Q");
        sortDeckNames(expected);
        ASSERT_EQ(walked.topDecks(), expected);
        Store noted = walked;
        noted.topDeckPlaces = std::make_shared<const Store::TopDeckPlaces>(Store::TopDeckPlaces::of(noted.cards));
        EXPECT_EQ(noted.topDecks(), expected);
        // A card added after the places were noted.
        std::vector<BundleCard> more = noted.cards.get();
        more.push_back(card(99, "Later"));
        noted.cards = std::move(more);
        expected.push_back("Later");
        sortDeckNames(expected);
        EXPECT_EQ(noted.topDecks(), expected);
    }
}

TEST(CardsIn, NewestFirstAndCountsOfPresentCards) {
    BundleCard gone = makeCard(8, "Lang::French");
    gone.deleted = true;
    BundleCard suspended = makeCard(6, "Lang::French");
    suspended.suspended = true;
    Store store = makeStore(
        {makeCard(5, "Lang"), makeCard(9, "Lang::French"), makeCard(7, "Language"), gone, suspended});
    EXPECT_EQ(ids(store.cardsIn(std::nullopt)), (std::vector<int64_t>{9, 8, 7, 6, 5}));
    EXPECT_EQ(ids(store.cardsIn("Lang")), (std::vector<int64_t>{9, 8, 6, 5}));
    EXPECT_EQ(store.cardCount("Lang"), 3);
}

TEST(Siblings, TheNotesCardsByOrdinal) {
    BundleCard second = makeCard(1, "D");
    second.nid = 50;
    second.ord = 1;
    BundleCard noOrd = makeCard(2, "D");
    noOrd.nid = 50;
    BundleCard first = makeCard(3, "D");
    first.nid = 50;
    first.ord = 0;
    first.deleted = true;
    Store store = makeStore({second, noOrd, makeCard(4, "D"), first});
    EXPECT_EQ(ids(store.siblings(second)), (std::vector<int64_t>{2, 3, 1}));
}

TEST(TakenIDs, NoteIdsCountAsTakenBesideCardIds) {
    // A note minted at t has cards t+1 and t+2; t itself must stay taken.
    BundleCard first = makeCard(1001, "A");
    first.nid = 1000;
    BundleCard second = makeCard(1002, "A");
    second.nid = 1000;
    Store store = makeStore({first, second});
    EXPECT_EQ(store.takenIDs(), (std::unordered_set<int64_t>{1000, 1001, 1002}));
}

TEST(Schedulers, PresetsFallBackToTheDefault) {
    BundleCard card = makeCard(1, "D");
    card.preset = "Fast";
    Store store = makeStore({card});
    fsrs::SchedulerConfig fast = defaultPreset();
    fast.maximumInterval = 30;
    store.schedulers.emplace("Fast", fsrs::FSRSScheduler(fast, fsrs::Fuzzing::off));
    store.ankiSchedulers.emplace("Fast", fsrs::AnkiScheduler(fast));
    EXPECT_EQ(store.schedulerFor(1).maximumInterval, 30);
    EXPECT_EQ(store.ankiSchedulerFor(card).maximumInterval, 30);
    EXPECT_EQ(store.schedulerFor(404).maximumInterval, 36500);
    card.preset = "Missing";
    EXPECT_EQ(store.schedulerFor(card).maximumInterval, 36500);
    EXPECT_TRUE(store.hasAnkiLimits("D"));
    EXPECT_FALSE(store.hasAnkiLimits("E"));
}

NotetypeMeta notetype(std::string name) {
    NotetypeMeta meta;
    meta.name = std::move(name);
    return meta;
}

TEST(Notetypes, LookupAndTheTypesNewCardsMayUse) {
    Store store = makeStore({});
    store.notetypes = {{"1", notetype("Cloze")},
                       {"-2", notetype("Basic")},
                       {"3", notetype("Basic (and reversed card)")},
                       {"x4", notetype("Basic")}};
    BundleCard card = makeCard(1, "D");
    card.notetype_id = -2;
    EXPECT_EQ(store.notetypeFor(card)->name, "Basic");
    card.notetype_id = 9;
    EXPECT_EQ(store.notetypeFor(card), std::nullopt);

    const auto offered = store.creatableNotetypes();
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[0].id, -2);
    EXPECT_EQ(offered[1].meta.name, "Cloze");

    store.notetypes = {{"+5", notetype("Vocab")}, {"6", notetype("Grammar")}, {"", notetype("Basic")}};
    const auto others = store.creatableNotetypes();
    ASSERT_EQ(others.size(), 2u);
    EXPECT_EQ(others[0].meta.name, "Grammar");
    EXPECT_EQ(others[1].id, 5);
}

TEST(HistoryItems, CorrectionsStandForTheReviewTheyCorrect) {
    StoreSandbox sandbox;
    sandbox.appendReview(review().at(100).card(1).grade(3));
    sandbox.appendReview(review().at(150).card(2).grade(2));
    sandbox.appendReview(review().at(200).card(1).grade(1).overrides(100.0));
    sandbox.appendReview(review().at(300).card(1).grade(4).overrides(200.0));
    sandbox.appendReview(review().at(400).card(3).grade(2).overrides(50.0)); // names a missing line: stands alone
    Store store = makeStore({});
    store.logs = sandbox.sync.get();
    const auto items = store.historyItems();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].id(), 400);
    EXPECT_EQ(items[1].id(), 150);
    EXPECT_EQ(items[2].root.ts, 100);
    EXPECT_EQ(items[2].effective.ts, 300);

    sandbox.appendReview(review().at(500).card(1).grade(0).overrides(300.0));
    EXPECT_EQ(store.historyItems().size(), 2u);
}

TEST(LastVoiceDeck, NewestWalkAnswerOfAKnownCard) {
    Store store = makeStore({makeCard(1, "Lang::French"), makeCard(2, "Music")});
    auto walk = [](double ts, int64_t card) {
        ReviewLogEntry entry = review().at(ts).card(card).grade(3);
        entry.mode = "voice";
        entry.grade_source = "ai";
        return entry;
    };
    ReviewLogEntry regrade = walk(50, 2);
    regrade.grade_source = "override";
    const auto lookup = [&](int64_t id) { return store.card(id); };
    EXPECT_EQ(
        Store::lastVoiceDeck({walk(10, 1), walk(20, 2), review().at(30).card(1).grade(3), walk(40, 99), regrade}, lookup),
        "Music");
    EXPECT_EQ(Store::lastVoiceDeck({review().at(30).card(1).grade(3)}, lookup), std::nullopt);
}

TEST(MediaURL, AttachedNamesInUserMediaOthersInTheCollectionsMedia) {
    StoreSandbox sandbox;
    Store store = makeStore({});
    store.mediaDir = sandbox.folder.path() / "data" / "media";
    // Scratch mode: user media lie in the support folder.
    EXPECT_EQ(store.userMediaDir(), sandbox.support() / "media-user");
    EXPECT_EQ(store.mediaURL("vd-1700000000000.jpg"),
              sandbox.support() / "media-user" / "vd-1700000000000.jpg");
    EXPECT_EQ(store.mediaURL("paris.jpg"), store.mediaDir / "paris.jpg");
    EXPECT_EQ(store.mediaURL("VD-1.jpg"), store.mediaDir / "VD-1.jpg");
    for (const char* unsafe : {"../secret", "a/b.jpg", ".hidden", "", "vd-../x"})
        EXPECT_EQ(store.mediaURL(unsafe), std::nullopt) << unsafe;
    EXPECT_EQ(store.mediaURL(std::string("a\0b", 3)), std::nullopt);

    UserMedia::setLocalDirectoryOverride(sandbox.folder.path() / "override");
    EXPECT_EQ(store.userMediaDir(), sandbox.folder.path() / "override");
    UserMedia::setLocalDirectoryOverride(std::nullopt);
}

// A push brings the pictures other devices attached into the folder this device's cards are drawn
// from: in scratch mode it once put them beside the bundle, where no card looked.
TEST(MediaURL, APictureAnotherDeviceAttachedArrivesWhereCardsLookForIt) {
    StoreSandbox sandbox;
    sandbox.writeBundle(bundleJson({}));
    const std::string name = "vd-1700000000000.png";
    writeFileAtomically(sandbox.shared() / "media-user" / name, "theirs");
    sandbox.sync->push();
    const Store store = Store::load(*sandbox.sync, {}, [] { return 1'767'400'000.0; });
    ASSERT_TRUE(store.mediaURL(name));
    EXPECT_EQ(readFileIfExists(*store.mediaURL(name)), std::optional<std::string>("theirs"));
}

TEST(MediaURL, OutsideScratchModeUserMediaLieBesideTheCollectionsMedia) {
    StoreSandbox sandbox;
    Environment::Override plain({{"HOME", sandbox.home().string()}});
    Store store = makeStore({});
    store.mediaDir = sandbox.folder.path() / "data" / "media";
    EXPECT_EQ(store.userMediaDir(), sandbox.folder.path() / "data" / "media-user");
}

} // namespace
} // namespace vellorin
