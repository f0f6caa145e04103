// The app model's recording over a sandboxed collection: what reaches the
// logs, what is published, and that nothing is written without a collection.
#include "live/app/AppModel.hpp"

#include "core/base/Files.hpp"
#include "core/collection/ISO.hpp"
#include "core/collection/StoreError.hpp"
#include "core/log/ReviewLog.hpp"
#include "tests/core/base/HeldDisk.hpp"
#include "tests/core/store/StoreSandbox.hpp"
#include "tests/live/app/AppTestSupport.hpp"

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

namespace vellorin {
namespace {

using testing_support::bundleJson;
using testing_support::cardJson;
using testing_support::ensureCoreApplication;
using testing_support::StoreSandbox;
using testing_support::review;

constexpr double reviewTime = 1'767'400'000.0; // 2026-01-03, when both cards are due

std::string readText(const std::filesystem::path& file) {
    return std::filesystem::exists(file) ? readFile(file) : std::string();
}

int64_t lineCount(const std::filesystem::path& file) {
    std::string text = readText(file);
    return std::count(text.begin(), text.end(), '\n');
}

struct AppModelTest : ::testing::Test {
    AppModelTest() { ensureCoreApplication(); }

    void loadCollection() {
        sandbox.writeBundle(bundleJson({cardJson(101, "Geo"), cardJson(102, "Geo")}));
        model.reload();
    }

    StoreSandbox sandbox;
    double clock = reviewTime;
    AppModel model{*sandbox.sync, [this] { return clock; }};
};

TEST_F(AppModelTest, WithoutACollectionNothingIsWrittenAndEveryChangeFails) {
    auto expectBundleNotFound = [](auto&& change) {
        try {
            change();
            FAIL() << "no error";
        } catch (const StoreError& error) {
            EXPECT_EQ(error.kind(), StoreError::Kind::bundleNotFound);
        }
    };
    expectBundleNotFound([&] { model.record(review().voice().card(101).grade(3).at(reviewTime)); });
    expectBundleNotFound([&] { model.appendAndReload(review().voice().card(101).grade(3).at(reviewTime)); });
    expectBundleNotFound([&] { model.appendContentAndReload({ContentRecord::deckLine("Geo", "create", 1)}); });
    EXPECT_FALSE(model.setRetired(true, CardID(101)));
    EXPECT_TRUE(model.previewIntervals(BundleCard{}, reviewTime).empty());
    EXPECT_FALSE(std::filesystem::exists(sandbox.sync->config.localLogURL));
    EXPECT_FALSE(std::filesystem::exists(sandbox.sync->config.contentURL));
    EXPECT_FALSE(model.pendingBackup());
}

TEST_F(AppModelTest, RecordAppendsOneLineUpdatesTheStoreAndOnlyMarksABackup) {
    loadCollection();
    int changes = 0, requests = 0;
    QObject::connect(&model, &AppModel::storeChanged, [&] { ++changes; });
    QObject::connect(&model, &AppModel::backupRequested, [&] { ++requests; });
    fsrs::FSRSCard after = model.record(review().voice().card(101).grade(3).at(reviewTime));
    EXPECT_GT(after.due, reviewTime);
    EXPECT_EQ(lineCount(sandbox.sync->config.localLogURL), 1);
    EXPECT_EQ(model.store()->appReviews.at(101), 1);
    EXPECT_EQ(model.store()->states.at(101).due, after.due);
    EXPECT_TRUE(model.pendingBackup());
    QCoreApplication::processEvents();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(requests, 0);
}

// Work off the main thread holds snapshots while answers are recorded: the
// recording changes the published Store in place all the same, a snapshot
// held keeps what it had, and every later one has each answer exactly once.
TEST_F(AppModelTest, SnapshotsHeldWhileAnswersAreRecordedNeitherMissNorRepeatOne) {
    loadCollection();
    // The load's habit digest reads a snapshot too: only this test's are held from here on.
    for (int i = 0; i < 1000 && !model.habit(); ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    ASSERT_TRUE(model.habit());
    const Store* published = model.store();
    auto answers = [](const Store& store, int64_t card) {
        auto count = store.appReviews.find(card);
        return count == store.appReviews.end() ? int64_t{0} : count->second;
    };
    auto expectAsPublished = [&](const Store& given) {
        EXPECT_EQ(given.appReviews, model.store()->appReviews);
        EXPECT_EQ(given.newDoneToday, model.store()->newDoneToday);
        EXPECT_EQ(given.replay.size(), model.store()->replay.size());
        for (int64_t card : {101, 102})
            EXPECT_EQ(given.states.at(card).due, model.store()->states.at(card).due);
    };

    StoreSnapshot first = model.snapshot();
    EXPECT_TRUE(first.mark().of(model.store()));
    std::shared_ptr<const Store> held = first.take();
    model.record(review().card(101).grade(3).at(reviewTime).source("button"));
    EXPECT_FALSE(first.mark().of(model.store()));
    EXPECT_EQ(answers(*held, 101), 0);

    // Taken while the first is held: it carries the answer the held one lacks.
    const std::shared_ptr<const Store> second = model.snapshot().take();
    expectAsPublished(*second);
    model.record(review().card(102).grade(1).at(reviewTime + 1).source("button"));
    EXPECT_EQ(answers(*held, 102), 0);
    EXPECT_EQ(answers(*second, 102), 0);

    // Let go, the held twin takes in both answers, once each, and is given again without a copy.
    const Store* twin = held.get();
    first = {};
    held.reset();
    model.record(review().card(101).grade(4).at(reviewTime + 2).source("button"));
    const std::shared_ptr<const Store> third = model.snapshot().take();
    EXPECT_EQ(third.get(), twin);
    expectAsPublished(*third);
    EXPECT_EQ(answers(*third, 101), 2);
    EXPECT_EQ(answers(*third, 102), 1);
    EXPECT_EQ(lineCount(sandbox.sync->config.localLogURL), 3);
    EXPECT_EQ(model.store(), published);

    model.reload();
    expectAsPublished(*model.snapshot().take());
}

// A reload's twin is copied on the pool: a snapshot taken meanwhile, and an
// answer recorded at once, each see the collection as they should, and the
// answer still goes into the published Store in place.
TEST_F(AppModelTest, AReloadsTwinIsCopiedOffTheMainThreadWithoutAReaderSeeingARecording) {
    loadCollection();
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        model.reload();
        const Store* published = model.store();
        const StoreSnapshot before = model.snapshot();
        ASSERT_TRUE(before);
        std::shared_ptr<const Store> takenMeanwhile;
        std::thread reader([&] { takenMeanwhile = before.take(); });
        const int64_t answered = model.store()->appReviews.count(101) ? model.store()->appReviews.at(101) : 0;
        model.record(review().card(101).grade(3).at(reviewTime + round).source("button"));
        reader.join();
        EXPECT_EQ(model.store(), published);
        EXPECT_FALSE(before.mark().of(model.store()));
        ASSERT_TRUE(takenMeanwhile);
        EXPECT_NE(takenMeanwhile.get(), model.store());
        const auto count = [](const Store& store) {
            auto found = store.appReviews.find(101);
            return found == store.appReviews.end() ? int64_t{0} : found->second;
        };
        EXPECT_EQ(count(*takenMeanwhile), answered);
        EXPECT_EQ(count(*model.store()), answered + 1);
        EXPECT_EQ(count(*model.snapshot().take()), answered + 1);
    }
}

// An answer's sync to the disk is made off the main thread: the answers are
// in the log at once, in the order given, before any sync; the model's end (a
// quit) and its retirement (a relaunch, which may end the process without
// that end) return only once every one is on the disk.
TEST(AppModelSyncs, AnswersAreLoggedAtOnceInOrderAndOnTheDiskBeforeAQuitOrARetirementReturns) {
    ensureCoreApplication();
    struct Case {
        const char* name;
        void (*quit)(std::optional<AppModel>& model);
    };
    const Case cases[] = {{"the model's end", [](std::optional<AppModel>& model) { model.reset(); }},
                          {"its retirement", [](std::optional<AppModel>& model) { model->markRetired(); }}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreSandbox sandbox;
        sandbox.writeBundle(bundleJson({cardJson(101, "Geo"), cardJson(102, "Geo")}));
        testing::HeldDisk disk(sandbox.sync->config.localLogURL);
        std::optional<AppModel> model(std::in_place, *sandbox.sync, [] { return reviewTime; });
        model->reload();
        model->record(review().card(101).grade(3).at(reviewTime).source("button"));
        model->record(review().card(102).grade(1).at(reviewTime + 1).source("button"));
        const auto logged = ReviewLog::readLog(sandbox.sync->config.localLogURL).entries;
        ASSERT_EQ(logged.size(), 2u);
        EXPECT_EQ(logged[0].card_id.value, 101);
        EXPECT_EQ(logged[1].card_id.value, 102);
        EXPECT_TRUE(disk.synced().empty());

        std::thread later([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            disk.letThrough();
        });
        c.quit(model);
        const std::vector<std::string> synced = disk.synced();
        later.join();
        ASSERT_EQ(synced.size(), 2u);
        EXPECT_EQ(std::count(synced[1].begin(), synced[1].end(), '\n'), 2);
        model.reset();
    }
}

TEST_F(AppModelTest, AFailedRecordingLeavesStoreAndFlagAlone) {
    loadCollection();
    auto before = model.store()->states;
    EXPECT_ANY_THROW(model.record(review().voice().card(999).grade(3).at(reviewTime)));
    EXPECT_ANY_THROW(model.record(review().voice().card(101).grade(7).at(reviewTime)));
    EXPECT_EQ(model.store()->states.size(), before.size());
    EXPECT_EQ(model.store()->states.at(101).due, before.at(101).due);
    EXPECT_EQ(lineCount(sandbox.sync->config.localLogURL), 0);
    EXPECT_FALSE(model.pendingBackup());
}

TEST_F(AppModelTest, CorrectionsChainToTheEntryInForce) {
    loadCollection();
    model.record(review().voice().card(101).grade(3).at(reviewTime));
    auto items = model.store()->historyItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_FALSE(model.regrade(items[0], Grade::good));
    EXPECT_EQ(lineCount(sandbox.sync->config.localLogURL), 1);

    clock = reviewTime + 10;
    int requests = 0;
    QObject::connect(&model, &AppModel::backupRequested, [&] { ++requests; });
    EXPECT_TRUE(model.regrade(items[0], Grade::again));
    clock = reviewTime + 20;
    items = model.store()->historyItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].effective.final_grade, 1);
    EXPECT_TRUE(model.regrade(items[0], Grade::hard));

    auto corrections = ReviewLog::readLog(sandbox.sync->config.localLogURL).entries;
    ASSERT_EQ(corrections.size(), 3u);
    EXPECT_EQ(corrections[1].overrides_ts, reviewTime);
    EXPECT_EQ(corrections[2].overrides_ts, reviewTime + 10);
    EXPECT_EQ(corrections[2].grade_source, "override");
    EXPECT_EQ(corrections[2].mode, "voice");
    EXPECT_FALSE(corrections[2].transcript);
    QCoreApplication::processEvents();
    EXPECT_EQ(requests, 2);
}

TEST_F(AppModelTest, RetiringWritesOneContentLineAndReloads) {
    loadCollection();
    EXPECT_TRUE(model.setRetired(true, CardID(102)));
    EXPECT_EQ(lineCount(sandbox.sync->config.contentURL), 1);
    EXPECT_NE(readText(sandbox.sync->config.contentURL).find("\"op\":\"delete\""), std::string::npos);
    ASSERT_TRUE(model.store()->card(102));
    EXPECT_TRUE(model.store()->card(102)->deleted);
    EXPECT_TRUE(model.setRetired(false, CardID(102)));
    EXPECT_FALSE(model.store()->card(102)->deleted);
    EXPECT_TRUE(model.pendingBackup());
}

// Another device's clock an hour ahead wrote its retirement "later" than any
// edit made here now: those edits still take, each after the one before.
TEST_F(AppModelTest, EditsMadeBehindAnotherDevicesClockStillTake) {
    loadCollection();
    std::filesystem::create_directories(sandbox.shared() / "devices");
    writeFileAtomically(sandbox.shared() / "devices" / "DEVICE-B.content.jsonl",
                        encodeJsonLine(ContentRecord::cardLine(102, "delete", clock + 3600)) + "\n");
    model.reload();
    ASSERT_TRUE(model.store()->card(102)->deleted);
    for (bool retired : {false, true, false}) {
        EXPECT_TRUE(model.setRetired(retired, CardID(102)));
        EXPECT_EQ(model.store()->card(102)->deleted, retired);
    }
}

TEST_F(AppModelTest, AnEmptyEditStillReloadsAndAsksForABackup) {
    loadCollection();
    int changes = 0, requests = 0;
    QObject::connect(&model, &AppModel::storeChanged, [&] { ++changes; });
    QObject::connect(&model, &AppModel::backupRequested, [&] { ++requests; });
    model.appendContentAndReload({});
    QCoreApplication::processEvents();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(requests, 1);
    EXPECT_FALSE(std::filesystem::exists(sandbox.sync->config.contentURL));
}

TEST_F(AppModelTest, PreviewCaptionsEveryGrade) {
    loadCollection();
    auto table = model.previewIntervals(*model.store()->card(101), reviewTime);
    ASSERT_EQ(table.size(), 4u);
    EXPECT_EQ(table.begin()->first, 1);
}

} // namespace
} // namespace vellorin
