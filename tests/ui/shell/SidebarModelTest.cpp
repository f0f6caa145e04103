// The main window's decisions without a display: what it shows, the sidebar's
// rows and selections, and the one-sync-per-pull rule.
#include "ui/kit/ScreenRegistry.hpp"
#include "ui/kit/WindowContent.hpp"
#include "ui/shell/SidebarModel.hpp"

#include <gtest/gtest.h>

namespace vellorin {
namespace {

using Kind = SidebarSelection::Kind;

TEST(WindowContentTest, WelcomeThenErrorThenCollectionThenLoading) {
    // Each case switches off the input that decided the one before it, so the table fixes the
    // order of precedence and not only the four results.
    struct Case {
        const char* name;
        bool needsCollection;
        std::optional<std::string> error;
        bool hasStore;
        WindowContent expected;
    };
    for (const Case& example : {
             // All three inputs are set here, and the need for a collection still outranks both
             // the error and the loaded store.
             Case{"welcome wins over everything", true, "broken", true, WindowContent::welcome},
             Case{"an error beside a loaded collection", false, "broken", true, WindowContent::loadError},
             Case{"a loaded collection", false, std::nullopt, true, WindowContent::collection},
             Case{"nothing loaded yet", false, std::nullopt, false, WindowContent::loading},
         })
        EXPECT_EQ(chooseContent(example.needsCollection, example.error, example.hasStore), example.expected)
            << example.name;
}

// Builds a deck from the values the sidebar tests vary; the counts go in the order new, learning,
// review, the same order in which StudyCounts is compared below.
Store::DeckSummary summary(std::string name, int64_t fresh, int64_t learning, int64_t review) {
    Store::DeckSummary deck;
    deck.name = std::move(name);
    deck.new_ = fresh;
    deck.learning = learning;
    deck.review = review;
    return deck;
}

// Keeps one entry for each row, the empty text of the separating row included, so a position in
// the expected list is also the row's index.
std::vector<std::string> texts(const std::vector<SidebarRow>& rows) {
    std::vector<std::string> result;
    for (const SidebarRow& row : rows)
        result.push_back(row.text);
    return result;
}

TEST(SidebarRowsTest, WithoutDecksTheFixedRowsAndTheTwoAddActionsRemain) {
    // With no decks there are nine rows. The first flag, false here, leaves out the Anki import,
    // and the second, true here, keeps the warning off the backup row.
    auto rows = sidebarRows({}, false, true, TeacherLanguage::en);
    EXPECT_EQ(texts(rows), (std::vector<std::string>{"Whole collection", "Decks", "New deck…",
                                                     "Import CSV, PDF or notes…", "", "History", "Stats",
                                                     "Backup & sync", "Voice tutor"}));
    EXPECT_EQ(rows[0].selection, SidebarSelection::whole());
    EXPECT_EQ(rows[5].selection, SidebarSelection::fixed(Kind::history));
    EXPECT_EQ(rows[8].selection, SidebarSelection::fixed(Kind::account));
    EXPECT_FALSE(rows[7].warning);
    // The rows that add something carry no selection, so they cannot stand for a page of the
    // window.
    for (int action : {2, 3}) EXPECT_FALSE(rows[action].selection);
}

TEST(SidebarRowsTest, DecksCarryTheirCountsAndReservedNamesStayDecks) {
    // Two decks and the Anki import, which the first flag now brings in, push the later rows down
    // by three: the backup row moves from index 7 to 10.
    auto rows = sidebarRows({summary("_stats", 1, 2, 3), summary("*", 0, 0, 4)}, true, false, TeacherLanguage::fr);
    EXPECT_EQ(rows[1].text, "Paquets");
    ASSERT_TRUE(rows[2].counts);
    EXPECT_EQ(*rows[2].counts, (Store::StudyCounts{1, 2, 3}));
    EXPECT_EQ(rows[2].selection, SidebarSelection::deck("_stats"));
    EXPECT_EQ(rows[3].selection, SidebarSelection::deck("*"));
    // The name "_stats" must lead to the deck screen, not to the statistics, so the kind of a
    // selection decides and never the deck's name.
    EXPECT_EQ(screenFor(rows[2].selection), Screen::deck);
    EXPECT_EQ(SidebarSelection::deckOf(rows[3].selection), "*");
    // A collection made here may still be replaced by an Anki one.
    EXPECT_EQ(rows[6].text, "Importer depuis Anki…");
    EXPECT_EQ(rows[6].action, SidebarRow::Action::importAnki);
    EXPECT_EQ(rows[10].text, "Sauvegarde et synchro");
    EXPECT_TRUE(rows[10].warning);
}

TEST(SidebarSelectionTest, ScreensAndTopDecks) {
    EXPECT_EQ(screenFor(std::nullopt), Screen::deck);
    // No selection and the whole collection both show no single deck, so both give nullopt; "*" as
    // a deck's name, above, does not.
    EXPECT_FALSE(SidebarSelection::deckOf(std::nullopt));
    EXPECT_FALSE(SidebarSelection::deckOf(SidebarSelection::whole()));
    EXPECT_EQ(screenFor(SidebarSelection::fixed(Kind::stats)), Screen::stats);
    EXPECT_EQ(screenFor(SidebarSelection::fixed(Kind::backup)), Screen::backup);
    // The name is cut at the first "::", so two levels of subdeck fall away at once, and a name
    // without a separator is its own top deck.
    EXPECT_EQ(SidebarSelection::topDeckOf("Langues::Espagnol::Verbes"), SidebarSelection::deck("Langues"));
    EXPECT_EQ(SidebarSelection::topDeckOf("Geo"), SidebarSelection::deck("Geo"));
}

// The pull fires at 50 and is then disarmed, so holding at 50 or going on to 80 starts nothing.
// Falling back to 10 is not enough to arm it again; 3.5 is, and the next 60 fires.
TEST(PullToSyncTest, OnePullStartsOneSync) {
    PullToSync pull;
    EXPECT_FALSE(pull.update(49, false));
    EXPECT_TRUE(pull.update(50, false));
    EXPECT_FALSE(pull.update(50, false));
    EXPECT_FALSE(pull.update(80, false));
    EXPECT_FALSE(pull.update(10, false));
    EXPECT_FALSE(pull.armed());
    EXPECT_FALSE(pull.update(3.5, false));
    EXPECT_TRUE(pull.armed());
    EXPECT_TRUE(pull.update(60, false));
}

TEST(PullToSyncTest, APullDuringASyncStaysArmedForTheNextMovement) {
    PullToSync pull;
    // The second argument says that a sync is running. Crossing the threshold then must not use up
    // the pull, so 71 fires as soon as the flag is false, without a return to the top first.
    EXPECT_FALSE(pull.update(70, true));
    EXPECT_TRUE(pull.armed());
    EXPECT_TRUE(pull.update(71, false));
    // NaN and negative distances are stored as 0, so neither reaches the hint's arithmetic.
    EXPECT_FALSE(pull.update(std::nan(""), false));
    EXPECT_EQ(pull.pull(), 0);
    EXPECT_FALSE(pull.update(-12, false));
    EXPECT_EQ(pull.pull(), 0);
}

TEST(PullToSyncTest, TheHintFadesInFrom18Points) {
    PullToSync pull;
    // At exactly 18 the hint is still hidden; it needs a pull beyond that.
    pull.update(18, false);
    EXPECT_FALSE(pull.hintVisible(false));
    pull.update(25, false);
    EXPECT_TRUE(pull.hintVisible(false));
    // The same pull of 25 shows no hint once the argument is true, so the distance alone does not
    // decide.
    EXPECT_FALSE(pull.hintVisible(true));
    EXPECT_DOUBLE_EQ(pull.hintOpacity(), 0.5);
    EXPECT_DOUBLE_EQ(pull.hintInset(), 4.5);
    // Far past the threshold the opacity stops at 1 instead of growing with the pull.
    pull.update(90, true);
    EXPECT_DOUBLE_EQ(pull.hintOpacity(), 1);
}

} // namespace
} // namespace vellorin
