// The rows of the menu-bar extra: without a snapshot, with one that has no
// reviews, and the walk count's singular and plural in both languages.
#include "ui/shell/MenuBarModel.hpp"

#include <gtest/gtest.h>

namespace vellorin {
namespace {

using Kind = MenuBarRow::Kind;
using Action = MenuBarRow::Action;

// The two flags before the time argument decide whether Sync now can be clicked: it is enabled
// only with the first true and the second false. The other two combinations tried here leave the
// row in place but disabled, so its index stays 1.
TEST(MenuBarRows, WithoutASnapshotTheMenuStartsWithOpenAndSyncWaitsForTheCollection) {
    std::vector<MenuBarRow> rows = menuBarRows(std::nullopt, false, false, 0, TeacherLanguage::en);
    // A fatal check, because the lines below index up to rows[3] and would read past the end of a
    // shorter vector.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], (MenuBarRow{Kind::action, "Open Veruduva", Action::open, true}));
    EXPECT_EQ(rows[1], (MenuBarRow{Kind::action, "Sync now", Action::syncNow, false}));
    EXPECT_EQ(rows[2].kind, Kind::divider);
    EXPECT_EQ(rows[3], (MenuBarRow{Kind::action, "Quit Veruduva", Action::quit, true}));
    EXPECT_TRUE(menuBarRows(std::nullopt, true, false, 0, TeacherLanguage::en)[1].enabled);
    EXPECT_FALSE(menuBarRows(std::nullopt, true, true, 0, TeacherLanguage::en)[1].enabled);
    EXPECT_EQ(menuBarRows(std::nullopt, true, false, 0, TeacherLanguage::fr)[1].text, "Synchroniser");
}

TEST(MenuBarRows, ASnapshotWithoutReviewsShowsTheCountAndADividerButNoStreak) {
    HabitSnapshot habit;
    habit.totalWalkableCount = 1;
    // The snapshot's own generatedAt is passed as the time, so the result does not depend on the
    // clock of the computer running the test.
    std::vector<MenuBarRow> rows = menuBarRows(habit, true, false, habit.generatedAt, TeacherLanguage::fr);
    ASSERT_EQ(rows.size(), 6u);
    // The row is written with two members only, so the comparison also requires the action and the
    // enabled state to have their defaults.
    EXPECT_EQ(rows[0], (MenuBarRow{Kind::text, "1 carte prête pour le prof vocal"}));
    EXPECT_EQ(rows[1].kind, Kind::divider);
    EXPECT_EQ(rows[2].action, Action::open);

    // One review and a streak of one add a single row: six become seven, and the divider moves
    // from index 1 to 2. The headline is taken from the snapshot, so only the joining and the
    // singular "1 review today" are fixed here.
    habit.studiedToday = 1;
    habit.streakCurrent = 1;
    habit.languageCode = "en";
    rows = menuBarRows(habit, true, false, habit.generatedAt, TeacherLanguage::en);
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[1].text, habit.streakHeadline() + " · 1 review today");
    EXPECT_EQ(rows[2].kind, Kind::divider);
}

TEST(MenuBarRows, TheWalkCountAgreesWithItsNumber) {
    struct Case {
        int64_t count;
        TeacherLanguage language;
        const char* line;
    };
    // Zero has a sentence of its own instead of "0 cards", 1 takes the singular and 2 the plural;
    // 12000 shows that no thousands separator is put in.
    for (const Case& c : {Case{0, TeacherLanguage::en, "Caught up for the walk"},
                          Case{0, TeacherLanguage::fr, "À jour pour la marche"},
                          Case{1, TeacherLanguage::en, "1 card ready for voice walk"},
                          Case{2, TeacherLanguage::en, "2 cards ready for voice walk"},
                          Case{2, TeacherLanguage::fr, "2 cartes prêtes pour le prof vocal"},
                          Case{12000, TeacherLanguage::en, "12000 cards ready for voice walk"}})
        EXPECT_EQ(walkCountLine(c.count, c.language), c.line) << c.count;
}

} // namespace
} // namespace vellorin
