// The thumbnail cache's states (one rendering per card, failures remembered,
// cards without pictures never queued) and a review read the same from the
// history and from the walk recap: the same title, answer line, heard text
// and thumbnail, with the facts each place tells.
#include "live/app/ReviewShown.hpp"

#include "live/app/AppModel.hpp"
#include "live/app/CardThumbnails.hpp"
#include "tests/core/store/StoreSandbox.hpp"
#include "tests/live/app/AppTestSupport.hpp"

#include <QCoreApplication>
#include <atomic>
#include <gtest/gtest.h>

namespace vellorin {
namespace {

using testing_support::bundleJson;
using testing_support::cardJson;
using testing_support::ensureCoreApplication;
using testing_support::StoreSandbox;
using testing_support::review;

BundleCard cardWith(int64_t cid, std::map<std::string, std::string> fields) {
    BundleCard card;
    card.cid = cid;
    card.fields = std::move(fields);
    return card;
}

struct ReviewShownTest : ::testing::Test {
    ReviewShownTest() {
        ensureCoreApplication();
        nlohmann::json card = cardJson(101, "Geo::Peru");
        card["fields"] = {{"Front", "<img src=\"peru.png\">"}, {"Back", "Lima"}};
        card["spoken_question"] = "Capital of Peru?";
        card["expected_answer"] = "Lima";
        sandbox.writeBundle(bundleJson({card}));
        model.reload();
    }
    StoreSandbox sandbox;
    AppModel model{*sandbox.sync};
};

TEST_F(ReviewShownTest, TheCacheRendersEachPictureOnceAndRemembersFailures) {
    std::atomic<int> renders = 0;
    CardThumbnails cache([](const std::string& name, const Store&) -> std::optional<std::filesystem::path> {
        if (name == "gone.png") return std::nullopt;
        return "/media/" + name;
    },
                         [&renders](const BundleCard&, const std::filesystem::path& at) -> std::optional<std::string> {
                             ++renders;
                             if (at.filename() == "broken.jpg") return std::nullopt;
                             return std::string("JPEG:") + at.filename().string();
                         });
    const Store& store = *model.store();
    int changes = 0;
    QObject::connect(&cache, &CardThumbnails::changed, [&changes] { ++changes; });

    // A sound first, then an upper-case picture: the picture is the card's.
    const BundleCard pictured = cardWith(1, {{"Front", "[sound:hello.mp3] <img src=\"peru.PNG\">"}});
    EXPECT_EQ(cache.pictureFile(pictured, store), std::filesystem::path("/media/peru.PNG"));
    EXPECT_FALSE(cache.thumbnail(pictured, store));
    EXPECT_TRUE(cache.loading(1));
    // Two rows of one card share one rendering.
    EXPECT_FALSE(cache.thumbnail(pictured, store));
    cache.waitForRenderings();
    EXPECT_FALSE(cache.loading(1));
    EXPECT_EQ(cache.thumbnail(pictured, store), QByteArray("JPEG:peru.PNG"));
    EXPECT_EQ(renders, 1);

    const BundleCard broken = cardWith(2, {{"Front", "<img src=\"broken.jpg\">"}});
    EXPECT_FALSE(cache.thumbnail(broken, store));
    cache.waitForRenderings();
    EXPECT_FALSE(cache.thumbnail(broken, store));
    EXPECT_FALSE(cache.loading(2));
    EXPECT_EQ(renders, 2);

    // No picture, or a picture without a file: nothing starts, nothing is remembered.
    for (const BundleCard& card : {cardWith(3, {{"Front", "[sound:only.mp3]"}}), cardWith(4, {{"Front", "<img src=\"gone.png\">"}})}) {
        EXPECT_FALSE(cache.thumbnail(card, store));
        EXPECT_FALSE(cache.loading(card.cid));
    }
    cache.waitForRenderings();
    EXPECT_EQ(renders, 2);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(cache.bytesHeld(), QByteArray("JPEG:peru.PNG").size());
}

TEST_F(ReviewShownTest, AThumbnailForACacheThatIsGoneIsDropped) {
    auto cache = std::make_unique<CardThumbnails>(
        [](const std::string& name, const Store&) { return std::optional<std::filesystem::path>("/m/" + name); },
        [](const BundleCard&, const std::filesystem::path&) { return std::optional<std::string>("x"); });
    cache->thumbnail(cardWith(1, {{"Front", "<img src=\"a.png\">"}}), *model.store());
    cache.reset(); // waits for the rendering; its result finds no cache
    QCoreApplication::processEvents();
}

TEST_F(ReviewShownTest, AReviewReadsTheSameInTheHistoryAndInTheRecap) {
    Store::HistoryItem item;
    item.root = review().voice().card(101).grade(3).at(1'767'400'000.0);
    item.root.transcript = "Lima";
    item.root.question = "Which city is the *capital* of Peru?";
    item.root.verdict = "correct";
    item.root.confidence = 0.92;
    item.effective = review().voice().card(101).grade(1).at(1'767'400'100.0);
    item.effective.grade_source = "override";

    TutorEngine::Result result;
    result.card = *model.store()->card(101);
    result.card.expected_answer = "stale copy";
    result.question = *item.root.question;
    result.transcript = "Lima";
    result.outcome.verdict = "correct";
    result.outcome.confidence = 0.92;
    result.outcome.feedback = "Right.";
    result.grade = Grade::again;
    result.interval = "10 min";
    result.originalTs = 1'767'400'000.0;
    result.entryTs = 1'767'400'100.0;

    const ReviewShown history = ReviewShown::make(item, model);
    const ReviewShown recap = ReviewShown::make(result, model);
    EXPECT_EQ(history.summary, recap.summary);
    EXPECT_EQ(history.summary.title, "Which city is the capital of Peru?");
    // The collection's card wins over the walk's copy.
    EXPECT_EQ(recap.summary.detail, "Lima");
    EXPECT_EQ(history.summary.image, "peru.png");
    EXPECT_EQ(history.heard, recap.heard);
    EXPECT_EQ(history.grade, 1);
    EXPECT_EQ(recap.grade, 1);
    EXPECT_TRUE(history.facts.corrected && recap.facts.corrected);
    EXPECT_EQ(history.facts.verdict, recap.facts.verdict);
    // The history tells when and never an interval; the recap the interval and never when.
    EXPECT_EQ(history.facts.when, item.root.ts);
    EXPECT_FALSE(history.facts.interval);
    EXPECT_EQ(recap.facts.interval, "10 min");
    EXPECT_FALSE(recap.facts.when);
    EXPECT_FALSE(history.feedback);
    EXPECT_EQ(recap.feedback, "Right.");
    // One thumbnail request for both; the picture file is not on this device, so none shows.
    EXPECT_EQ(history.thumbnail, recap.thumbnail);

    // A review on screen has no heard line; a voice review heard as nothing has an empty one.
    Store::HistoryItem screen;
    screen.root = review().card(101).grade(3).at(1'767'400'000.0).source("button");
    screen.effective = screen.root;
    EXPECT_FALSE(ReviewShown::make(screen, model).heard);
    Store::HistoryItem silent;
    silent.root = review().voice().card(999).grade(2).at(1'767'400'000.0);
    silent.effective = silent.root;
    const ReviewShown gone = ReviewShown::make(silent, model);
    EXPECT_EQ(gone.heard, "");
    EXPECT_FALSE(gone.card);
    EXPECT_FALSE(gone.facts.corrected);
}

} // namespace
} // namespace vellorin
