// An answer undone on screen (a correction with grade 0 naming it) is not an
// answer for the statistics: neither the habit digest nor the report counts it.
#include "core/stats/CollectionStats.hpp"
#include "core/stats/HabitSnapshot.hpp"
#include "core/store/Replay.hpp"

#include "tests/core/store/StoreTestSupport.hpp"

#include <gtest/gtest.h>

namespace vellorin {
namespace {

using testing_support::makeCard;
using testing_support::makeStore;
using testing_support::review;

constexpr double crt = 1'700'000'000;
constexpr double now = crt + 1000 * 86'400 + 7200;
const StatsCalendar utc{"en_US", "UTC"};

TEST(UndoneAnswer, CountsInNoStatistic) {
    Store store = makeStore({makeCard(1, "Deck"), makeCard(2, "Deck")}, {}, crt);
    const double at = now - 600;
    Replay::run(store, {review().at(at).card(1).grade(3), review().at(at + 5).card(1).grade(0).overrides(at), review().at(at + 10).card(2).grade(3)}, {});
    ASSERT_EQ(store.replay.size(), 1u);

    const HabitSnapshot habit = HabitSnapshot::build(store, std::nullopt, std::nullopt, TeacherLanguage::en, now, utc);
    EXPECT_EQ(habit.studiedToday, 1);

    const CollectionStats::Basis basis(store, std::nullopt, now, utc);
    ASSERT_EQ(basis.answers.size(), 1u);
    const CollectionStats report(basis, std::nullopt);
    EXPECT_EQ(report.answersHere, 1);
    EXPECT_EQ(report.reviewSummary(CollectionStats::Period::month).answers, 1);
}

} // namespace
} // namespace vellorin
