// The history finder over a small collection: a query before the first index
// waits and then shows its matches, the caption's counts, a reload searches
// with the previous index until its own is ready, and only the latest
// reload's index is applied; a long history lists its newest rows first and
// is searched off the main thread, the latest query's matches shown.
#include "live/app/HistoryFinder.hpp"

#include "core/base/TeacherLanguage.hpp"
#include "live/client/Await.hpp"
#include "tests/core/base/WaitFor.hpp"
#include "tests/core/store/StoreSandbox.hpp"
#include "tests/live/app/AppTestSupport.hpp"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace vellorin {
namespace {

using testing_support::bundleJson;
using testing_support::cardJson;
using testing_support::ensureCoreApplication;
using testing_support::StoreSandbox;
using testing_support::review;

struct HistoryFinderTest : ::testing::Test {
    HistoryFinderTest() {
        ensureCoreApplication();
        TeacherLanguage::setOverride(TeacherLanguage::en);
        sandbox.writeBundle(bundleJson({cardJson(101, "Geo"), cardJson(102, "Geo")}));
        ReviewLogEntry heard = review().voice().card(101).grade(3).at(1'767'400'000.0);
        heard.transcript = "Lima je crois";
        sandbox.appendReview(heard);
        sandbox.appendReview(review().voice().card(102).grade(1).at(1'767'400'100.0));
        sandbox.appendReview(review().voice().card(102).grade(4).at(1'767'400'200.0));
        store.emplace(Store::load(*sandbox.sync));
    }
    ~HistoryFinderTest() override { TeacherLanguage::setOverride(std::nullopt); }

    StoreSandbox sandbox;
    std::optional<Store> store;
    HistoryFinder finder;
};

TEST_F(HistoryFinderTest, AQueryBeforeTheFirstIndexWaitsThenShowsItsMatches) {
    QCoro::Task<void> building = finder.reload(&*store);
    EXPECT_EQ(finder.reviews().size(), 3u);
    EXPECT_EQ(finder.shown().size(), 3u);
    finder.setQuery("LIMA");
    EXPECT_TRUE(finder.indexing());
    EXPECT_TRUE(finder.shown().empty());
    blockingWait(std::move(building));
    EXPECT_FALSE(finder.indexing());
    ASSERT_EQ(finder.shown().size(), 1u);
    EXPECT_EQ(finder.shown()[0].root.card_id.value, 101);
    EXPECT_EQ(finder.summary(), "1 review of 1 card");

    finder.setQuery("q102");
    EXPECT_EQ(finder.summary(), "2 reviews of 1 card");
    finder.setQuery("nowhere");
    EXPECT_EQ(finder.summary(), "No review matches");
    TeacherLanguage::setOverride(TeacherLanguage::fr);
    EXPECT_EQ(finder.summary(), "Aucune révision correspondante");
}

TEST_F(HistoryFinderTest, OnlyTheLatestReloadsIndexIsApplied) {
    // The first build indexes nothing; were it applied last, "lima" would find nothing.
    QCoro::Task<void> first = finder.reload(nullptr);
    QCoro::Task<void> second = finder.reload(&*store);
    finder.setQuery("lima");
    blockingWait(std::move(second));
    blockingWait(std::move(first));
    EXPECT_FALSE(finder.indexing());
    EXPECT_EQ(finder.shown().size(), 1u);
}

TEST_F(HistoryFinderTest, AReloadSearchesWithThePreviousIndexUntilTheNextIsReady) {
    blockingWait(finder.reload(&*store));
    ReviewLogEntry later = review().voice().card(102).grade(3).at(1'767'400'300.0);
    later.transcript = "Cusco peut-être";
    sandbox.appendReview(later);
    store.emplace(Store::load(*sandbox.sync));
    finder.setQuery("cusco");
    std::vector<std::string> told;
    QObject::connect(&finder, &HistoryFinder::changed, [&] { told.push_back(finder.summary()); });
    blockingWait(finder.reload(&*store));
    // First with the previous index, which never heard the new review, then with its own.
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0], "No review matches");
    EXPECT_EQ(told[1], "1 review of 1 card");
    EXPECT_EQ(finder.shown()[0].root.ts, later.ts);
    finder.setQuery("q102");
    EXPECT_EQ(finder.summary(), "3 reviews of 1 card");
    finder.setQuery("lima q101");
    EXPECT_EQ(finder.summary(), "1 review of 1 card");
}

TEST_F(HistoryFinderTest, ALongHistoryListsItsNewestRowsFirstAndIsSearchedApart) {
    HistoryFinder apart(nullptr, 0, 2);
    QCoro::Task<void> building = apart.reload(&*store);
    EXPECT_FALSE(apart.complete());
    ASSERT_EQ(apart.shownCount(), 2u);
    EXPECT_EQ(apart.shownAt(0).root.ts, 1'767'400'200.0);
    apart.setQuery("lima");
    EXPECT_TRUE(apart.indexing());
    std::vector<std::string> told;
    QObject::connect(&apart, &HistoryFinder::changed, [&] {
        if (!apart.searching()) told.push_back(apart.summary());
    });
    blockingWait(std::move(building));
    EXPECT_TRUE(apart.complete());
    EXPECT_EQ(apart.reviews().size(), 3u);
    const auto settle = [&] { ASSERT_TRUE(testing_support::waitFor([&] { return !apart.searching(); })); };
    settle();
    EXPECT_EQ(told.back(), "1 review of 1 card");

    // Typed faster than searched: the matches of "lima" stay until those of the last query replace them.
    told.clear();
    for (const char* typed : {"q", "q1", "q10", "q102"})
        apart.setQuery(typed);
    EXPECT_TRUE(apart.searching());
    EXPECT_EQ(apart.shown().size(), 1u);
    settle();
    EXPECT_EQ(told, std::vector<std::string>{"2 reviews of 1 card"});
    // A query without words shows everything at once, and a search under way is dropped.
    apart.setQuery("lima");
    apart.setQuery("");
    EXPECT_FALSE(apart.searching());
    EXPECT_EQ(apart.shownCount(), 3u);
    settle();
    EXPECT_EQ(apart.shownCount(), 3u);
}

// Rows listed from an older store would show a grade since corrected, and a
// correction made from one would start from the grade it replaced.
TEST_F(HistoryFinderTest, AReloadListsTheNewStoresRowsAtOnce) {
    HistoryFinder apart(nullptr, 0, 1);
    blockingWait(apart.reload(&*store));
    ASSERT_EQ(apart.reviews().size(), 3u);
    ReviewLogEntry correction = review().voice().card(101).grade(1).at(1'767'400'300.0);
    correction.grade_source = "override";
    correction.overrides_ts = 1'767'400'000.0;
    sandbox.appendReview(correction);
    const Store corrected = Store::load(*sandbox.sync);
    const auto oldest = [&] {
        const std::optional<size_t> row = apart.reviews().rowAt(1'767'400'000.0);
        return row ? std::optional(apart.reviews()[*row].effective.final_grade) : std::nullopt;
    };

    // The correction of the oldest review lies past the newest line: the whole history at once shows it.
    QCoro::Task<void> whole = apart.reload(&corrected, true);
    EXPECT_TRUE(apart.complete());
    EXPECT_EQ(oldest(), std::optional<int64_t>(1));
    blockingWait(std::move(whole));

    // Otherwise the new store's rows (its newest, or its whole history once read), never the previous ones.
    blockingWait(apart.reload(&*store));
    ASSERT_EQ(oldest(), std::optional<int64_t>(3));
    QCoro::Task<void> soon = apart.reload(&corrected);
    EXPECT_NE(oldest(), std::optional<int64_t>(3));
    blockingWait(std::move(soon));
    EXPECT_EQ(oldest(), std::optional<int64_t>(1));
}

} // namespace
} // namespace vellorin
