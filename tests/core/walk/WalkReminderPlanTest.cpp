// Planning the daily walk reminders over a small collection: which days get
// one and with which count, the clamped time, the wall-clock gaps, the texts
// and the plan file.
#include "core/walk/WalkReminderPlan.hpp"

#include "core/store/Store.hpp"
#include "tests/core/store/StoreSandbox.hpp"

#include <gtest/gtest.h>

namespace vellorin {
namespace {

using testing_support::bundleJson;
using testing_support::cardJson;
using testing_support::StoreSandbox;

const StatsCalendar utc{"en_US", "UTC"};
constexpr double march10At1015 = 1'773'137'700.0; // 2026-03-10T10:15:00Z
constexpr double march10At0859 = 1'773'133'140.0; // 2026-03-10T08:59:00Z

// A card in its learning steps: due at the exact moment, not by day.
nlohmann::json learningCard(int64_t cid, const std::string& due) {
    nlohmann::json card = cardJson(cid, "Geo", due);
    card["state"]["state"] = 1;
    return card;
}

struct WalkReminderPlanTest : ::testing::Test {
    // A list, not a json: as a json, `{card}` would be the card itself under clang.
    Store storeWith(std::initializer_list<nlohmann::json> cards) {
        // The collection's days start at 04:00 UTC.
        sandbox.writeBundle(bundleJson(cards, 1'699'934'400));
        return Store::load(*sandbox.sync);
    }
    StoreSandbox sandbox;
};

TEST_F(WalkReminderPlanTest, TodayIsPlannedOnlyWhileItsTimeIsAheadAndCountsCardsDueWithinTwentyMinutes) {
    const Store store = storeWith({cardJson(1, "Geo", "2026-03-01T00:00:00Z"), learningCard(2, "2026-03-10T09:15:00Z"),
                                   learningCard(3, "2026-03-10T09:30:00Z")});
    std::vector<WalkReminder::ScheduledDay> later = WalkReminder::plannedDays(store, march10At1015, 9, 0, 7, utc);
    ASSERT_EQ(later.size(), 6u);
    EXPECT_EQ(later.front(), (WalkReminder::ScheduledDay{2026, 3, 11, 9, 0, 3}));
    EXPECT_EQ(later.back().day, 16);

    std::vector<WalkReminder::ScheduledDay> early = WalkReminder::plannedDays(store, march10At0859, 9, 0, 7, utc);
    ASSERT_EQ(early.size(), 7u);
    // Card 2 falls due at 09:15, within the 20 minutes after 09:00; card 3 does not.
    EXPECT_EQ(early.front(), (WalkReminder::ScheduledDay{2026, 3, 10, 9, 0, 2}));
    EXPECT_EQ(WalkReminder::identifier(early.front()), "org.veruduva.walk-reminder.2026-03-10");
}

TEST_F(WalkReminderPlanTest, DaysWithoutReadyCardsAreLeftOutAndTheTimeIsClamped) {
    const Store store = storeWith({cardJson(1, "Geo", "2026-03-13T12:00:00Z")});
    std::vector<WalkReminder::ScheduledDay> plan = WalkReminder::plannedDays(store, march10At1015, 27, -4, 7, utc);
    ASSERT_EQ(plan.size(), 4u);
    EXPECT_EQ(plan.front(), (WalkReminder::ScheduledDay{2026, 3, 13, 23, 0, 1}));
    EXPECT_TRUE(WalkReminder::plannedDays(store, march10At1015, 9, 0, 0, utc).empty());
    EXPECT_TRUE(WalkReminder::plannedDays(storeWith({cardJson(1, "Geo", "2027-01-01T00:00:00Z")}), march10At1015, 9,
                                          0, 7, utc)
                    .empty());
}

TEST_F(WalkReminderPlanTest, AWallClockGapMovesToTheNextTimeThatExists) {
    const StatsCalendar paris{"fr_FR", "Europe/Paris"};
    const Store store = storeWith({cardJson(1, "Geo", "2026-03-01T00:00:00Z")});
    // 2026-03-29: clocks in Paris jump from 02:00 to 03:00.
    std::vector<WalkReminder::ScheduledDay> plan =
        WalkReminder::plannedDays(store, 1'774'648'800.0 /* 2026-03-27T22:00Z */, 2, 30, 4, paris);
    ASSERT_EQ(plan.size(), 3u);
    EXPECT_EQ(plan[1].day, 29);
    EXPECT_EQ(plan[1].hour, 2);
    EXPECT_EQ(plan[1].minute, 30);
    // 03:00 local, 01:00 UTC.
    EXPECT_EQ(WalkReminder::moment(plan[1], paris), 1'774'746'000.0);
}

TEST(WalkReminderTexts, CountsAgreeInBothLanguages) {
    struct Case {
        int64_t count;
        TeacherLanguage language;
        const char* body;
    };
    for (const Case& c : {Case{1, TeacherLanguage::en, "1 card ready for the voice tutor today."},
                          Case{3, TeacherLanguage::en, "3 cards ready for the voice tutor today."},
                          Case{1, TeacherLanguage::fr, "1 carte prête pour le prof vocal aujourd’hui."},
                          Case{4, TeacherLanguage::fr, "4 cartes prêtes pour le prof vocal aujourd’hui."}})
        EXPECT_EQ(WalkReminder::body(c.count, c.language), c.body);
    EXPECT_EQ(WalkReminder::title(TeacherLanguage::fr), "Prêt pour ta marche");
}

TEST(WalkReminderPlanFile, ReadsBackWhatItWroteAndNothingElse) {
    const std::vector<WalkReminder::Pending> pending = {
        {"org.veruduva.walk-reminder.2026-03-10", "Ready for your walk", "2 cards ready for the voice tutor today.",
         1'773'133'200.0}};
    EXPECT_EQ(WalkReminder::decode(WalkReminder::encode(pending)), pending);
    EXPECT_FALSE(WalkReminder::decode("[]"));
    EXPECT_FALSE(WalkReminder::decode("{\"pending\":[{\"identifier\":1}]}"));
}

} // namespace
} // namespace vellorin
