// The app model's loading: what each outcome leaves in its state, that only
// the newest-started load publishes, that a review recorded while a load
// reads is taken into the published store once, without reading again, and
// that lines appended in the background are published by the read after them.
#include "live/app/AppModel.hpp"

#include "core/anki/CollectionSetup.hpp"
#include "core/base/Files.hpp"

#include "core/anki/FirstRead.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/collection/ISO.hpp"
#include "core/content/ContentRecord.hpp"
#include "core/log/ReviewLog.hpp"
#include "core/store/StoreDataError.hpp"
#include "core/sync/SyncManager.hpp"
#include "live/app/StudyMode.hpp"
#include "live/client/Await.hpp"
#include "tests/core/base/HeldDisk.hpp"
#include "tests/core/base/WaitFor.hpp"
#include "tests/core/store/SameStore.hpp"
#include "tests/core/store/StoreSandbox.hpp"
#include "tests/live/app/AppTestSupport.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace vellorin {
namespace {

namespace fs = std::filesystem;

using testing_support::bundleJson;
using testing_support::cardJson;
using testing_support::ensureCoreApplication;
using testing_support::expectSameStore;
using testing_support::StoreSandbox;
using testing_support::review;

constexpr double reviewTime = 1'767'400'000.0;

// Runs the event loop until the task is done (at most 10 s).
void finish(QCoro::Task<void>& task) {
    ASSERT_TRUE(testing_support::waitFor([&] { return task.isReady(); }, 10'000));
}

// A loader whose calls wait until the test opens their gate, in any order.
struct GatedLoader {
    struct Gate {
        std::mutex lock;
        std::condition_variable opened;
        bool open = false;
        std::optional<std::string> failure;
    };
    std::vector<std::shared_ptr<Gate>> gates;
    std::atomic<int> calls = 0;
    std::function<Store()> real;

    // Each load takes the gate of the loader it was started with, whichever
    // pool thread runs it first.
    AppModel::Loader loader(std::size_t index) {
        return [this, gate = gates.at(index)] {
            ++calls;
            std::unique_lock hold(gate->lock);
            gate->opened.wait(hold, [&] { return gate->open; });
            if (gate->failure) throw std::runtime_error(*gate->failure);
            return real();
        };
    }
    void open(std::size_t index, std::optional<std::string> failure = std::nullopt) {
        {
            std::lock_guard hold(gates.at(index)->lock);
            gates[index]->open = true;
            gates[index]->failure = std::move(failure);
        }
        gates[index]->opened.notify_all();
    }
};

struct AppModelLoadTest : ::testing::Test {
    AppModelLoadTest() {
        ensureCoreApplication();
        TeacherLanguage::setOverride(std::nullopt);
    }

    void writeCollection(std::vector<std::string> decks) {
        nlohmann::json cards = nlohmann::json::array();
        int64_t id = 100;
        for (const std::string& deck : decks)
            cards.push_back(cardJson(++id, deck));
        sandbox.writeBundle(bundleJson(cards));
    }

    // What a kill leaves in the middle of a replacement of three cards: the
    // journal, and the old collection's items moved into their set-aside
    // folder (returned), nothing at "data".
    fs::path cutShortReplacement() {
        writeCollection({"Geo", "Geo", "History"});
        const fs::path support = sandbox.support();
        const fs::path setAside = support / "set-aside" / "2026-12-16-101500";
        fs::create_directories(setAside);
        fs::rename(support / "data", setAside / "data");
        writeFileAtomically(support / std::string(CollectionSetup::replacementJournal), "2026-12-16-101500");
        return setAside;
    }

    StoreSandbox sandbox;
    double clock = reviewTime;
    // Times the clock was read off the main thread: a read on the pool reads it as it folds, or once
    // past its stamp when it reads the collection whole.
    std::atomic<int> clockReadsOnThePool = 0;
    // The clock throws when read off the main thread: a fold, which reads it first, fails.
    std::atomic<bool> clockFailsOnThePool = false;
    AppModel model{*sandbox.sync, [this, main = std::this_thread::get_id()] {
                       if (std::this_thread::get_id() != main) {
                           ++clockReadsOnThePool;
                           if (clockFailsOnThePool) throw std::runtime_error("no clock here");
                       }
                       return clock;
                   }};
};

TEST_F(AppModelLoadTest, WithoutACollectionTheWelcomeIsNeededAndTheLanguageFollowsTheSystem) {
    struct Case {
        const char* name;
        std::vector<std::string> languages;
        TeacherLanguage expected;
    };
    for (const Case& example : {Case{"canadian French", {"fr-CA", "en-US"}, TeacherLanguage::fr},
                                Case{"English first", {"en-GB", "fr-FR"}, TeacherLanguage::en}}) {
        SCOPED_TRACE(example.name);
        sandbox.settings->remove("teacherLanguage");
        int requests = 0;
        auto counting = QObject::connect(&model, &AppModel::backupRequested, [&] { ++requests; });
        model.setPreferredLanguages(example.languages);
        auto task = model.load();
        finish(task);
        QCoreApplication::processEvents();
        EXPECT_TRUE(model.needsCollection());
        EXPECT_FALSE(model.loading());
        EXPECT_FALSE(model.loadError());
        EXPECT_EQ(model.store(), nullptr);
        EXPECT_EQ(TeacherLanguage::current(), example.expected);
        EXPECT_EQ(requests, 0);
        QObject::disconnect(counting);
    }
}

TEST_F(AppModelLoadTest, AReplacementCutShortIsUndoneBeforeTheLoadSoTheOldCollectionLoads) {
    const fs::path support = sandbox.support();
    const fs::path setAside = cutShortReplacement();

    auto task = model.load();
    finish(task);
    EXPECT_FALSE(model.needsCollection());
    ASSERT_NE(model.store(), nullptr);
    EXPECT_EQ(model.store()->cards.size(), 3u);
    EXPECT_FALSE(fs::exists(support / std::string(CollectionSetup::replacementJournal)));
    EXPECT_FALSE(fs::exists(setAside));
}

// As the program starts: the read begun before the window settles the folder
// first, the first load publishes it, and later loads read again once a file changed.
TEST_F(AppModelLoadTest, TheFirstLoadTakesTheReadBegunAtTheStartOnceTheCutShortReplacementIsUndone) {
    const fs::path support = sandbox.support();
    const fs::path setAside = cutShortReplacement();

    FirstRead::begin(*sandbox.sync);
    EXPECT_FALSE(fs::exists(support / std::string(CollectionSetup::replacementJournal)));
    EXPECT_FALSE(fs::exists(setAside));
    // Another manager, not another sandbox: a sandbox would point the process at its folder under the read.
    EXPECT_FALSE(FirstRead::take(SyncManager(sandbox.sync->config))) << "begun for another collection";
    AppModel first{*sandbox.sync};
    auto task = first.load();
    finish(task);
    ASSERT_NE(first.store(), nullptr);
    EXPECT_EQ(first.store()->cards.size(), 3u);
    EXPECT_FALSE(FirstRead::take(*sandbox.sync)) << "the first load took it";

    // The begun read stamped what it read: coming back with nothing changed reads nothing.
    int published = 0;
    QObject::connect(&first, &AppModel::storeChanged, [&] { ++published; });
    auto unchanged = first.load();
    finish(unchanged);
    EXPECT_EQ(published, 0);

    writeCollection({"Geo"});
    auto again = first.load();
    finish(again);
    EXPECT_EQ(published, 1);
    ASSERT_NE(first.store(), nullptr);
    EXPECT_EQ(first.store()->cards.size(), 1u);
}

// The first collection's load tells of its replay while it runs, with the
// reviews it replays, before the collection is published: not once the
// replay has ended when the event loop comes to it, and not for a load after
// the first.
TEST_F(AppModelLoadTest, TheFirstLoadTellsOfItsReplayOnlyWhileItRuns) {
    writeCollection({"Geo"});
    for (const bool endsFirst : {false, true}) {
        SCOPED_TRACE(endsFirst);
        AppModel first{*sandbox.sync, [this] { return clock; }};
        std::vector<size_t> told;
        QObject::connect(&first, &AppModel::collectionReplaying, [&](size_t reviews) {
            told.push_back(reviews);
            EXPECT_EQ(first.store(), nullptr);
        });
        std::promise<void> replaying, opened;
        std::shared_future<void> open = opened.get_future().share();
        first.setWatchedLoader([&, open](LoadWatch* watch) {
            if (watch) {
                watch->replayBegins(7);
                if (endsFirst) watch->replayEnds();
            }
            replaying.set_value();
            open.wait();
            if (watch) watch->replayEnds();
            return Store::load(*sandbox.sync);
        });
        auto task = first.load();
        replaying.get_future().wait();
        QCoreApplication::processEvents();
        EXPECT_EQ(told, endsFirst ? std::vector<size_t>{} : std::vector<size_t>{7});
        opened.set_value();
        finish(task);
        ASSERT_NE(first.store(), nullptr);

        first.setWatchedLoader([&](LoadWatch* watch) {
            if (watch) watch->replayBegins(7);
            return Store::load(*sandbox.sync);
        });
        writeCollection({"Geo", "History"});
        auto reload = first.load();
        finish(reload);
        EXPECT_EQ(first.store()->cards.size(), 2u);
        EXPECT_EQ(told.size(), endsFirst ? 0u : 1u);
        writeCollection({"Geo"});
    }
}

TEST_F(AppModelLoadTest, ACollectionMakesTheFirstLanguageFrenchAndIsPublished) {
    writeCollection({"Geo", "Geo"});
    model.setPreferredLanguages({"en-US"});
    int requests = 0;
    QObject::connect(&model, &AppModel::backupRequested, [&] { ++requests; });
    auto task = model.load();
    EXPECT_TRUE(model.loading());
    finish(task);
    QCoreApplication::processEvents();
    ASSERT_NE(model.store(), nullptr);
    EXPECT_EQ(model.store()->cards.size(), 2u);
    EXPECT_FALSE(model.needsCollection());
    EXPECT_FALSE(model.loading());
    EXPECT_EQ(TeacherLanguage::current(), TeacherLanguage::fr);
    EXPECT_EQ(requests, 1);
}

// Coming back to the window loads again: only when a file the last read read changed, or
// one appeared where it looks, or the collection's day turned; otherwise the store stays.
TEST_F(AppModelLoadTest, ARefreshReadsAgainOnlyWhenWhatTheLastReadReadChanged) {
    writeCollection({"Geo"});
    const fs::path devices = sandbox.shared() / "devices";
    fs::create_directories(devices);
    auto deckLine = [](const std::string& deck, double at) {
        return encodeJsonLine(ContentRecord::deckLine(deck, "create", at));
    };
    const struct {
        const char* change;
        std::function<void()> make;
    } changes[] = {
        {"another device's new log", [&] { sandbox.appendReview(review().voice().card(101).grade(3).at(reviewTime), devices / "DEVICE-B.jsonl"); }},
        {"that log grown", [&] { sandbox.appendReview(review().voice().card(101).grade(3).at(reviewTime + 60), devices / "DEVICE-B.jsonl"); }},
        {"another device's content edits", [&] {
             ReviewLog::appendRaw(deckLine("Art", reviewTime) + "\n", devices / "DEVICE-B.content.jsonl");
         }},
        {"this device's content log", [&] { sandbox.appendContent(deckLine("Music", reviewTime)); }},
        {"the bundle rewritten", [&] { writeCollection({"Geo", "Geo"}); }},
        {"a new collection day", [&] { clock += 86'400; }},
    };
    int published = 0;
    QObject::connect(&model, &AppModel::storeChanged, [&] { ++published; });
    // Each load asks for a push, which may copy this device's files into the shared folder: a
    // change too, read by the load after it.
    auto loadAndPush = [&] {
        auto load = model.load();
        finish(load);
        QCoreApplication::processEvents();
        blockingWait(model.flushBackup(false));
    };
    loadAndPush();
    for (const auto& change : changes) {
        SCOPED_TRACE(change.change);
        loadAndPush();
        const int before = published;
        loadAndPush();
        EXPECT_EQ(published, before);
        EXPECT_FALSE(model.loading());
        change.make();
        loadAndPush();
        EXPECT_EQ(published, before + 1);
    }
    EXPECT_EQ(model.store()->replay.size(), 2u);
    EXPECT_TRUE(model.store()->declaredDecks.contains("Art"));
    EXPECT_TRUE(model.store()->declaredDecks.contains("Music"));
    EXPECT_EQ(model.store()->cards.size(), 2u);
}

// Told from the bundle the load decoded, and already right when the store is published.
TEST_F(AppModelLoadTest, TheCollectionMadeHereIsToldFromTheBundleItsLoadRead) {
    struct Case {
        std::optional<std::string> source;
        bool madeHere;
    };
    for (const Case& example : {Case{"veruduva-empty", true}, Case{"anki-export", false},
                                Case{std::nullopt, false}, Case{"veruduva-empty", true}}) {
        SCOPED_TRACE(example.source.value_or("no source"));
        nlohmann::json bundle = bundleJson(nlohmann::json::array({cardJson(101, "Geo")}));
        if (example.source) bundle["source"] = *example.source;
        sandbox.writeBundle(bundle);
        std::optional<bool> whenPublished;
        auto watching = QObject::connect(&model, &AppModel::storeChanged,
                                         [&] { whenPublished = model.collectionMadeHere(); });
        auto task = model.load();
        finish(task);
        QObject::disconnect(watching);
        EXPECT_EQ(model.collectionMadeHere(), example.madeHere);
        EXPECT_EQ(CollectionSetup::isMadeHere(sandbox.support()), example.madeHere);
        EXPECT_EQ(whenPublished, example.madeHere);
    }
    // A load that fails still reads the file itself.
    sandbox.writeBundle(nlohmann::json{{"source", "veruduva-empty"}, {"cards", "not a list"}});
    auto failing = model.load();
    finish(failing);
    ASSERT_TRUE(model.loadError());
    EXPECT_TRUE(model.collectionMadeHere());
}

TEST_F(AppModelLoadTest, AFailedLoadKeepsTheStoreShowsTheErrorAndStillBacksUp) {
    writeCollection({"Geo"});
    model.reload();
    sandbox.writeBundle(nlohmann::json{{"cards", "not a list"}});
    int requests = 0;
    QObject::connect(&model, &AppModel::backupRequested, [&] { ++requests; });
    auto task = model.load();
    finish(task);
    QCoreApplication::processEvents();
    ASSERT_TRUE(model.loadError());
    EXPECT_FALSE(model.loadError()->empty());
    ASSERT_NE(model.store(), nullptr);
    EXPECT_EQ(model.store()->cards.size(), 1u);
    EXPECT_FALSE(model.loading());
    EXPECT_EQ(requests, 1);

    // The next good load clears the error; a load that then finds no bundle keeps the store.
    writeCollection({"Geo", "Art"});
    auto again = model.load();
    finish(again);
    EXPECT_FALSE(model.loadError());
    EXPECT_EQ(model.store()->cards.size(), 2u);
    std::filesystem::remove(sandbox.bundlePath());
    auto gone = model.load();
    finish(gone);
    EXPECT_TRUE(model.needsCollection());
    EXPECT_FALSE(model.loadError());
    EXPECT_EQ(model.store()->cards.size(), 2u);
}

TEST_F(AppModelLoadTest, OnlyTheNewestStartedLoadPublishes) {
    writeCollection({"Geo"});
    GatedLoader gated;
    gated.gates = {std::make_shared<GatedLoader::Gate>(), std::make_shared<GatedLoader::Gate>()};
    std::atomic<int> reads = 0;
    gated.real = [&] {
        Store store = Store::load(*sandbox.sync);
        store.deck = "read " + std::to_string(++reads);
        return store;
    };
    model.setLoader(gated.loader(0));
    auto first = model.load();
    model.setLoader(gated.loader(1));
    auto second = model.load();
    // The second finishes first and is published; the older one, finishing
    // later, is dropped, and only then has every load ended.
    gated.open(1);
    testing_support::waitFor([&] { return model.store() != nullptr; }, 10'000);
    ASSERT_NE(model.store(), nullptr);
    EXPECT_TRUE(model.loading());
    gated.open(0);
    finish(first);
    finish(second);
    EXPECT_FALSE(model.loading());
    EXPECT_EQ(model.store()->deck, "read 1");
}

TEST_F(AppModelLoadTest, AReviewRecordedWhileALoadReadsIsTakenInOnceWithoutReadingAgain) {
    // The read saw the log before the review was appended, or after it.
    for (bool readAfterTheAppend : {false, true}) {
        SCOPED_TRACE(readAfterTheAppend ? "read after the append" : "read before the append");
        model.setLoader({});
        writeCollection({"Geo", "Geo"});
        model.reload();
        const int64_t earlier = model.store()->appReviews.contains(101) ? model.store()->appReviews.at(101) : 0;
        GatedLoader gated;
        gated.gates = {std::make_shared<GatedLoader::Gate>()};
        Store before = Store::load(*sandbox.sync);
        gated.real = [&] { return readAfterTheAppend ? Store::load(*sandbox.sync) : before; };
        model.setLoader(gated.loader(0));
        auto task = model.load();
        model.record(review().card(101).grade(3).at(reviewTime + earlier).source("button"));
        gated.open(0);
        finish(task);
        EXPECT_EQ(gated.calls.load(), 1);
        EXPECT_EQ(model.store()->appReviews.at(101), earlier + 1);
        EXPECT_EQ(model.store()->replay.back().at, reviewTime + earlier);
        // Work off the main thread is given the same collection.
        std::shared_ptr<const Store> given = model.snapshot().take();
        EXPECT_EQ(given->appReviews, model.store()->appReviews);
        EXPECT_EQ(given->replay.size(), model.store()->replay.size());
        // The twin the load came with takes in the next answer apart from the published Store.
        given.reset();
        model.record(review().card(101).grade(4).at(reviewTime + earlier + 1).source("button"));
        given = model.snapshot().take();
        EXPECT_NE(given.get(), model.store());
        EXPECT_EQ(given->appReviews.at(101), earlier + 2);
        EXPECT_EQ(given->replay.size(), model.store()->replay.size());
    }
}

// Another device, its clock an hour ahead, made "Art" and took it away: the
// deck made again here now (an import's undo goes the same way) still takes.
TEST_F(AppModelLoadTest, LinesAppendedInTheBackgroundFollowTheLogsLastLine) {
    writeCollection({"Geo"});
    fs::create_directories(sandbox.shared() / "devices");
    writeFileAtomically(sandbox.shared() / "devices" / "DEVICE-B.content.jsonl",
                        encodeJsonLine(ContentRecord::deckLine("Art", "create", reviewTime + 3500)) + "\n" +
                            encodeJsonLine(ContentRecord::deckLine("Art", "delete", reviewTime + 3600)) + "\n");
    model.reload();
    ASSERT_FALSE(model.store()->declaredDecks.contains("Art"));
    blockingWait(model.appendContentInBackground({ContentRecord::deckLine("Art", "create", reviewTime)}));
    EXPECT_TRUE(model.store()->declaredDecks.contains("Art"));
    blockingWait(model.appendContentInBackground({ContentRecord::deckLine("Art", "delete", reviewTime + 1)}));
    EXPECT_FALSE(model.store()->declaredDecks.contains("Art"));
}

TEST_F(AppModelLoadTest, LinesAppendedInTheBackgroundArePublishedOrTheFailedReadSaysTheyWereWritten) {
    writeCollection({"Geo"});
    model.reload();
    blockingWait(model.appendContentInBackground({ContentRecord::deckLine("Art", "create", reviewTime)}));
    EXPECT_TRUE(model.store()->declaredDecks.contains("Art"));
    EXPECT_FALSE(model.loading());

    // The lines are in the log even though the read after them failed; the store stays as it was.
    GatedLoader gated;
    gated.gates = {std::make_shared<GatedLoader::Gate>()};
    model.setLoader(gated.loader(0));
    gated.open(0, "disk gone");
    try {
        blockingWait(
            model.appendContentInBackground({ContentRecord::deckLine("Music", "create", reviewTime + 1)}));
        ADD_FAILURE() << "no failure";
    } catch (const AppModel::ContentWriteFailure& failure) {
        EXPECT_TRUE(failure.appended);
        EXPECT_STREQ(failure.what(), "disk gone");
    }
    EXPECT_FALSE(model.store()->declaredDecks.contains("Music"));
    EXPECT_FALSE(model.loading());
    model.setLoader({});
    model.reload();
    EXPECT_TRUE(model.store()->declaredDecks.contains("Music"));
}

// An editor's save: written at once, read off the main thread, and over only
// once the published Store holds the lines, even when a later load publishes them.
TEST_F(AppModelLoadTest, LinesWrittenNowAreReadOnThePoolAndTheTaskEndsOnceTheyArePublished) {
    writeCollection({"Geo"});
    model.reload();
    GatedLoader gated;
    gated.gates = {std::make_shared<GatedLoader::Gate>(), std::make_shared<GatedLoader::Gate>(),
                   std::make_shared<GatedLoader::Gate>()};
    gated.real = [&] { return Store::load(*sandbox.sync); };
    model.setLoader(gated.loader(0));
    auto saving = model.appendContentThenRead({ContentRecord::deckLine("Art", "create", reviewTime)});
    EXPECT_EQ(sandbox.contentLines().size(), 1u);
    EXPECT_FALSE(saving.isReady());
    EXPECT_TRUE(model.loading());
    model.setLoader(gated.loader(1));
    auto later = model.load();
    gated.open(0);
    for (int i = 0; i < 50 && !saving.isReady(); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_FALSE(saving.isReady()) << "ended before the load that publishes the lines";
    gated.open(1);
    finish(saving);
    EXPECT_TRUE(model.store()->declaredDecks.contains("Art"));
    EXPECT_FALSE(model.loading());
    finish(later);

    // A read that fails after the lines were written is the model's load error, not the write's.
    model.setLoader(gated.loader(2));
    gated.open(2, "disk gone");
    auto failing = model.appendContentThenRead({ContentRecord::deckLine("Music", "create", reviewTime + 1)});
    finish(failing);
    EXPECT_EQ(model.loadError(), "disk gone");
    EXPECT_EQ(sandbox.contentLines().size(), 2u);
    EXPECT_FALSE(model.loading());
}

// A retirement and its undo written here fold into the published Store; a line of another
// device that came meanwhile is one the fold cannot know of, and is read with them.
TEST_F(AppModelLoadTest, AnEditWrittenHereIsFoldedInAndAnotherDevicesLineMeanwhileIsReadWithIt) {
    writeCollection({"Geo", "History"});
    auto loading = model.load();
    finish(loading);
    auto retiring = model.setRetiredThenRead(true, CardID(101));
    finish(retiring);
    EXPECT_TRUE(model.store()->card(101)->deleted);
    EXPECT_FALSE(model.loading());

    const fs::path devices = sandbox.shared() / "devices";
    fs::create_directories(devices);
    ReviewLog::appendRaw(encodeJsonLine(ContentRecord::deckLine("Art", "create", reviewTime)) + "\n",
                           devices / "DEVICE-B.content.jsonl");
    auto restoring = model.setRetiredThenRead(false, CardID(101));
    finish(restoring);
    EXPECT_FALSE(model.store()->card(101)->deleted);
    EXPECT_TRUE(model.store()->declaredDecks.contains("Art"));
    EXPECT_FALSE(model.loading());
}

// An answer given while a change is folded in is not held back by a holder of the collection shown.
TEST_F(AppModelLoadTest, AnAnswerWhileAChangeFoldsWaitsForNoHolderOfTheCollectionShown) {
    writeCollection({"Geo", "History"});
    auto loading = model.load();
    finish(loading);
    // The load's own readers let go of its copy, so the first change may fold in place.
    testing_support::runEventsFor(500);
    auto first = model.setRetiredThenRead(true, CardID(101));
    std::shared_ptr<const Store> held = model.sharedStore(); // as a view keeps it on the main thread
    ASSERT_TRUE(held);
    std::atomic<bool> recorded = false;
    std::jthread watchdog([&recorded] {
        for (int i = 0; i < 100 && !recorded; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!recorded) {
            std::fputs("an answer waited 10 s for the collection shown to be let go\n", stderr);
            std::_Exit(1);
        }
    });
    model.record(review().card(102).grade(3).at(reviewTime + 60).source("button"));
    recorded = true;
    finish(first);
    held.reset();
    EXPECT_TRUE(model.store()->card(101)->deleted);
    EXPECT_FALSE(model.loading());
}

// A change written here is made durable on the syncs' thread, not the window's, which a busy disk would
// stop for as long as it takes; the change is shown once the disk holds it.
TEST_F(AppModelLoadTest, AChangeWrittenHereIsSyncedOffTheWindowsThreadAndShownOnceOnTheDisk) {
    clock = Store::schedulerSwitchAt + 86'400;
    writeCollection({"Geo", "History"});
    auto loading = model.load();
    finish(loading);
    struct Case {
        const char* name;
        fs::path file;
        std::function<QCoro::Task<void>()> change;
        std::function<bool(const Store&)> shown;
    };
    for (const Case& example : {
             Case{"an edit", sandbox.sync->config.contentURL,
                  [&] {
                      ContentRecord edit = ContentRecord::cardLine(102, "update", clock);
                      edit.fields = FieldMap{{"Back", "a102 (edited)"}};
                      return model.appendContentThenRead({edit});
                  },
                  [](const Store& store) {
                      const FieldMap& fields = store.card(102)->fields;
                      return fields.contains("Back") && fields.at("Back") == "a102 (edited)";
                  }},
             Case{"an answer written whole", sandbox.sync->config.localLogURL,
                  [&] { return model.appendThenRead(review().card(101).grade(3).at(clock).source("button")); },
                  [](const Store& store) { return store.replay.size() == 1; }},
         }) {
        SCOPED_TRACE(example.name);
        clock += 10;
        testing::HeldDisk disk(example.file);
        // Lets the disk go on should the change wait for it here.
        std::atomic<bool> checked = false;
        std::jthread watchdog([&] {
            for (int i = 0; i < 200 && !checked; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            disk.letThrough();
        });
        const int clockReadsBefore = clockReadsOnThePool;
        auto changing = example.change();
        EXPECT_TRUE(disk.synced().empty()) << "the window waited for the disk";
        // The fold goes on beside the sync: it reads the clock on the pool while the disk is held.
        QElapsedTimer folding;
        folding.start();
        while (clockReadsOnThePool == clockReadsBefore && folding.elapsed() < 1'000)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_NE(clockReadsOnThePool, clockReadsBefore) << "the fold waited for the disk";
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_FALSE(changing.isReady()) << "shown before the disk held it";
        EXPECT_FALSE(example.shown(*model.store()));
        checked = true;
        disk.letThrough();
        finish(changing);
        ASSERT_EQ(disk.synced().size(), 1u);
        EXPECT_EQ(disk.synced()[0], readFile(example.file));
        EXPECT_TRUE(example.shown(*model.store()));
    }
}

// A change whose fold fails ends only once the disk has answered for its lines, as one whose fold
// stands: a refusal of their sync comes before its end, and so is told with it.
TEST_F(AppModelLoadTest, AChangeWhoseFoldFailsEndsOnlyOnceTheDiskAnswers) {
    clock = Store::schedulerSwitchAt + 86'400;
    writeCollection({"Geo", "History"});
    auto loading = model.load();
    finish(loading);
    testing::HeldDisk disk(sandbox.sync->config.contentURL);
    std::atomic<bool> checked = false;
    std::jthread watchdog([&] {
        for (int i = 0; i < 200 && !checked; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        disk.letThrough();
    });
    clockFailsOnThePool = true;
    const int clockReadsBefore = clockReadsOnThePool;
    ContentRecord edit = ContentRecord::cardLine(102, "update", clock);
    edit.fields = FieldMap{{"Back", "a102 (edited)"}};
    auto changing = model.appendContentThenRead({edit});
    QElapsedTimer waiting;
    waiting.start();
    while (clockReadsOnThePool == clockReadsBefore && waiting.elapsed() < 1'000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_NE(clockReadsOnThePool, clockReadsBefore) << "no fold began";
    waiting.restart();
    while (!changing.isReady() && waiting.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_FALSE(changing.isReady()) << "ended before the disk answered";
    checked = true;
    disk.letThrough();
    finish(changing);
    clockFailsOnThePool = false;
    EXPECT_EQ(disk.synced().size(), 1u);
    EXPECT_EQ(model.loadError(), std::optional<std::string>("no clock here"));
}

// An answer given once a change is written, before the change's read takes the files' stamp (here while
// the disk syncs the change), is taken in with the fold: it does not send the change to a whole read.
TEST_F(AppModelLoadTest, AnAnswerBeforeTheChangesReadStampsTheFilesIsTakenInWithTheFold) {
    clock = Store::schedulerSwitchAt + 86'400;
    writeCollection({"Geo", "History"});
    testing::HeldDisk disk(sandbox.sync->config.contentURL);
    auto loading = model.load();
    finish(loading);
    std::optional<StoreChange::Read> shown;
    QObject::connect(&model, &AppModel::storeChanged, &model, [&](const StoreChange& change) {
        if (change.content) shown = change.read;
    });
    ContentRecord edit = ContentRecord::cardLine(102, "update", clock);
    edit.fields = FieldMap{{"Back", "a102 (edited)"}};
    auto saving = model.appendContentThenRead({edit});
    model.record(review().card(101).grade(3).at(clock + 5).source("button"));
    disk.letThrough();
    finish(saving);
    EXPECT_EQ(shown, StoreChange::Read::none) << "read whole";
    expectSameStore(*model.store(), Store::load(*sandbox.sync, {}, [this] { return clock; }));
    ASSERT_TRUE(model.stamp());
    EXPECT_TRUE(*model.stamp() == LoadStamp::take(*sandbox.sync));
}

// Each change, the first of a start too, folds into a copy of the collection made after it was shown, with
// the answers given since taken in: what it shows is what a fresh load gives, and a view still holding the
// collection shown before sees it as it was.
TEST_F(AppModelLoadTest, ChangesFoldedOneAfterAnotherChangeOnlyTheirOwnCopy) {
    // Answers here are answered as a load replays them.
    clock = Store::schedulerSwitchAt + 86'400;
    writeCollection({"Geo", "History", "Geo"});
    auto loading = model.load();
    finish(loading);
    const auto answer = [this](int64_t card) {
        model.record(review().card(card).grade(3).at(clock).source("button"));
    };
    using Change = std::function<QCoro::Task<void>()>;
    struct Case {
        const char* name;
        std::function<void()> before;
        Change change;
    };
    for (const Case& example : {
             Case{"the first retirement", {}, [&] { return model.setRetiredThenRead(true, CardID(101)); }},
             Case{"an edit", {}, [&] {
                      ContentRecord edit = ContentRecord::cardLine(102, "update", clock);
                      edit.fields = FieldMap{{"Back", "a102 (edited)"}};
                      return model.appendContentThenRead({edit});
                  }},
             Case{"a new deck after an answer", [&] { answer(103); },
                  [&] { return model.appendContentThenRead({ContentRecord::deckLine("Art", "create", clock)}); }},
             Case{"an answer taken back", [&] { answer(103); },
                  [&] {
                      const double answered = model.store()->replay.at(model.store()->replay.size() - 1);
                      return model.appendThenRead(
                          ReviewLogEntry::correction(clock, CardID(103), "visual", std::nullopt, answered));
                  }},
             Case{"a restore", {}, [&] { return model.setRetiredThenRead(false, CardID(101)); }},
         }) {
        SCOPED_TRACE(example.name);
        testing_support::waitFor([&] { return model.spareReady(); }, 5'000);
        ASSERT_TRUE(model.spareReady());
        clock += 10;
        if (example.before) example.before();
        clock += 10;
        const std::shared_ptr<const Store> held = model.sharedStore();
        const std::vector<BundleCard> cards = held->cards;
        const std::unordered_map<int64_t, fsrs::FSRSCard> states = held->states;
        auto changing = example.change();
        finish(changing);
        EXPECT_EQ(held->cards.get(), cards);
        EXPECT_EQ(held->states, states);
        EXPECT_FALSE(model.loading());
        expectSameStore(*model.store(), Store::load(*sandbox.sync, {}, [this] { return clock; }));
        ASSERT_TRUE(model.stamp());
        EXPECT_TRUE(*model.stamp() == LoadStamp::take(*sandbox.sync));
    }
}

// A reader of the twin still at work when the next change is shown (the habit's digest is built at every
// publication) is waited for: the collection shown before becomes the next spare with its own cards, not
// with a copy of them.
TEST_F(AppModelLoadTest, AReaderOfTheTwinReplacedLeavesTheNextSpareItsCards) {
    clock = Store::schedulerSwitchAt + 86'400;
    writeCollection({"Geo", "History"});
    auto loading = model.load();
    finish(loading);
    const auto spareMade = [this] {
        testing_support::waitFor([&] { return model.spareReady(); }, 5'000);
        return model.spareReady();
    };
    auto first = model.setRetiredThenRead(true, CardID(101));
    finish(first);
    ASSERT_TRUE(spareMade());
    const BundleCard* shownCards = model.store()->cards.data();
    StoreSnapshot reading = model.snapshot();
    auto second = model.setRetiredThenRead(false, CardID(101));
    finish(second);
    QTimer::singleShot(50, [&] { reading = {}; });
    ASSERT_TRUE(spareMade());
    EXPECT_FALSE(reading);
    ContentRecord edit = ContentRecord::cardLine(102, "update", clock);
    edit.fields = FieldMap{{"Back", "a102 (edited)"}};
    auto third = model.appendContentThenRead({edit});
    finish(third);
    EXPECT_EQ(model.store()->cards.data(), shownCards);
    expectSameStore(*model.store(), Store::load(*sandbox.sync, {}, [this] { return clock; }));
}

// A run keeps reading the cards of the collection it lined up from after that collection is replaced:
// the spare made from it has cards of its own, so the next fold (a retirement) copies none.
TEST_F(AppModelLoadTest, TheSpareOwnsItsCardsWhileARunReadsThoseItWasMadeFrom) {
    clock = Store::schedulerSwitchAt + 86'400;
    writeCollection({"Geo", "History", "Geo"});
    auto loading = model.load();
    finish(loading);
    auto first = model.setRetiredThenRead(true, CardID(101));
    finish(first);
    using Change = std::function<QCoro::Task<void>()>;
    struct Case {
        const char* name;
        Change change;
    };
    // Changes whose folds leave the cards as they are.
    for (const Case& example : {
             Case{"an answer taken back",
                  [&] {
                      model.record(review().card(103).grade(3).at(clock += 10).source("button"));
                      const double answered = model.store()->replay.at(model.store()->replay.size() - 1);
                      return model.appendThenRead(
                          ReviewLogEntry::correction(clock += 10, CardID(103), "visual", std::nullopt, answered));
                  }},
             Case{"a new deck",
                  [&] { return model.appendContentThenRead({ContentRecord::deckLine("Art", "create", clock += 10)}); }},
         }) {
        SCOPED_TRACE(example.name);
        const SharedVector<BundleCard> runReads = model.store()->cards;
        auto changing = example.change();
        finish(changing);
        testing_support::waitFor([&] { return model.spareReady(); }, 5'000);
        EXPECT_TRUE(model.spareOwnsItsCards());
    }
}

// A change folded into the spare copy while answers keep coming, with a second change written before the
// first is shown: what is shown equals a fresh load, and the next spare starts from it.
TEST_F(AppModelLoadTest, AnswersGivenWhileTheSpareFoldsAreKept) {
    clock = Store::schedulerSwitchAt + 86'400;
    writeCollection({"Geo", "History", "Geo", "History"});
    auto loading = model.load();
    finish(loading);
    auto first = model.setRetiredThenRead(true, CardID(101));
    finish(first);
    const auto answer = [this](int64_t card) {
        clock += 5;
        model.record(review().card(card).grade(3).at(clock).source("button"));
    };
    const auto spare = [this] {
        testing_support::waitFor([&] { return model.spareReady(); }, 5'000);
        ASSERT_TRUE(model.spareReady());
    };
    using Step = std::function<void(std::vector<QCoro::Task<void>>&)>;
    const Step retire102 = [&](auto& running) { running.push_back(model.setRetiredThenRead(true, CardID(102))); };
    const Step edit104 = [&](auto& running) {
        ContentRecord edit = ContentRecord::cardLine(104, "update", clock);
        edit.fields = FieldMap{{"Back", "a104 (edited)"}};
        running.push_back(model.appendContentThenRead({edit}));
    };
    const Step restore101 = [&](auto& running) { running.push_back(model.setRetiredThenRead(false, CardID(101))); };
    const Step answer103 = [&](auto&) { answer(103); };
    const Step answer104 = [&](auto&) { answer(104); };
    // Holds the event loop until the read on the pool folds, so the answer after it is appended after
    // the fold read the collection and taken in when the read is published.
    int clockReadsBefore = 0;
    const Step whileItFolds = [&](auto&) {
        QElapsedTimer waiting;
        waiting.start();
        while (clockReadsOnThePool == clockReadsBefore && waiting.elapsed() < 5'000)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_NE(clockReadsOnThePool, clockReadsBefore);
    };
    const Step undo103 = [&](auto& running) {
        const double answered = model.store()->replay.at(model.store()->replay.size() - 1);
        clock += 5;
        running.push_back(
            model.appendThenRead(ReviewLogEntry::correction(clock, CardID(103), "visual", std::nullopt, answered)));
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    for (const Case& example : {
             Case{"an answer while a retirement folds", {retire102, answer103}},
             Case{"answers before and while an edit folds", {answer104, edit104, answer103}},
             Case{"an answer between two changes in flight", {retire102, answer103, edit104}},
             Case{"an answer, a change, the answer's undo", {answer103, restore101, undo103}},
             Case{"a change, an answer, a change, an answer", {edit104, answer103, retire102, answer104}},
             Case{"an answer once the edit's read folds", {edit104, whileItFolds, answer103}},
         }) {
        SCOPED_TRACE(example.name);
        spare();
        clockReadsBefore = clockReadsOnThePool;
        std::vector<QCoro::Task<void>> running;
        for (const Step& step : example.steps)
            step(running);
        for (QCoro::Task<void>& task : running)
            finish(task);
        EXPECT_FALSE(model.loading());
        EXPECT_FALSE(model.loadError());
        expectSameStore(*model.store(), Store::load(*sandbox.sync, {}, [this] { return clock; }));
        // The files as they ended, answers after the read's stamp included: the next change folds.
        ASSERT_TRUE(model.stamp());
        EXPECT_TRUE(*model.stamp() == LoadStamp::take(*sandbox.sync));
        // The next change folds into the spare made from what is now shown.
        spare();
        answer(104);
        auto next = model.setRetiredThenRead(!model.store()->card(101)->deleted, CardID(101));
        finish(next);
        expectSameStore(*model.store(), Store::load(*sandbox.sync, {}, [this] { return clock; }));
    }
}

// Changes written one after another before the first is published: each read back must leave what a
// fresh load of the files gives, whichever read publishes, with answers given between them.
TEST(AppModelChangesInFlightTest, ChangesWrittenBeforeTheFirstIsPublishedAreAllShown) {
    ensureCoreApplication();
    TeacherLanguage::setOverride(std::nullopt);
    using Step = std::function<std::optional<QCoro::Task<void>>(AppModel&, double at)>;
    const Step retire101 = [](AppModel& model, double) {
        return model.setRetiredThenRead(true, CardID(101));
    };
    const Step retire102 = [](AppModel& model, double) {
        return model.setRetiredThenRead(true, CardID(102));
    };
    const Step restore101 = [](AppModel& model, double) {
        return model.setRetiredThenRead(false, CardID(101));
    };
    const Step edit102 = [](AppModel& model, double at) {
        ContentRecord line = ContentRecord::cardLine(102, "update", at);
        line.fields = FieldMap{{"Back", "a102 (edited)"}};
        return model.appendContentThenRead({line});
    };
    const Step newDeck = [](AppModel& model, double at) {
        return model.appendContentThenRead({ContentRecord::deckLine("Art", "create", at)});
    };
    const Step answer103 = [](AppModel& model, double at) -> std::optional<QCoro::Task<void>> {
        model.record(review().card(103).grade(3).at(at).source("button"));
        return std::nullopt;
    };
    // The answer a step before gave, taken back.
    const Step undo103 = [](AppModel& model, double at) {
        const double answered = model.store()->replay.at(model.store()->replay.size() - 1);
        return model.appendThenRead(ReviewLogEntry::correction(at, CardID(103), "visual", std::nullopt, answered));
    };
    const Step refresh = [](AppModel& model, double) { return model.load(); };
    // What another part of the window reads as the files hold it, the change still on its way.
    const Step asOnDisk = [](AppModel& model, double) -> std::optional<QCoro::Task<void>> {
        EXPECT_TRUE(model.storeAsOnDisk()->card(101)->deleted);
        return std::nullopt;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool folded; // only changes written here: each publication folds them in, none reads the files whole
    };
    for (const Case& example : {
             Case{"two retirements", {retire101, retire102}, true},
             Case{"a retirement and its undo", {retire101, restore101}, true},
             Case{"an edit, then a retirement", {edit102, retire101}, true},
             Case{"a retirement, then an edit", {retire101, edit102}, true},
             Case{"a retirement, a new deck, a retirement", {retire101, newDeck, retire102}, true},
             Case{"a retirement, an answer, a retirement", {retire101, answer103, retire102}, true},
             Case{"an answer, a retirement, the answer's undo", {answer103, retire101, undo103}, true},
             Case{"an answer, its undo, a retirement", {answer103, undo103, retire101}, true},
             Case{"a retirement, then a refresh", {retire101, refresh}, false},
             Case{"a retirement, then the collection as on disk", {retire101, asOnDisk}, false},
         }) {
        SCOPED_TRACE(example.name);
        StoreSandbox sandbox;
        sandbox.writeBundle(bundleJson({cardJson(101, "Geo"), cardJson(102, "History"), cardJson(103, "Geo")}));
        // After the scheduler's switch, where an answer given here is answered again with a retirement.
        double clock = Store::schedulerSwitchAt + 30 * 86'400;
        AppModel model{*sandbox.sync, [&clock] { return clock; }};
        auto loading = model.load();
        finish(loading);
        std::vector<StoreChange::Read> reads;
        QObject::connect(&model, &AppModel::storeChanged,
                         [&reads](const StoreChange& change) { reads.push_back(change.read); });
        std::vector<QCoro::Task<void>> running;
        size_t shownBeforeLastStep = 0;
        for (const Step& step : example.steps) {
            clock += 1;
            shownBeforeLastStep = reads.size();
            if (std::optional<QCoro::Task<void>> task = step(model, clock)) running.push_back(std::move(*task));
        }
        for (QCoro::Task<void>& task : running)
            finish(task);
        EXPECT_FALSE(model.loading());
        EXPECT_FALSE(model.loadError());
        expectSameStore(*model.store(), Store::load(*sandbox.sync, {}, [&clock] { return clock; }));
        // A read done before its task awaits it publishes at once (a busy machine): the files then hold
        // nothing the collection shown lacks, and a refresh or a look at the disk rightly reads nothing.
        if (example.folded || shownBeforeLastStep == 0)
            EXPECT_EQ(
                std::ranges::all_of(reads, [](StoreChange::Read read) { return read == StoreChange::Read::none; }),
                example.folded);
        // The last read took the files as they ended: the next change folds rather than reading them whole.
        ASSERT_TRUE(model.stamp());
        EXPECT_TRUE(*model.stamp() == LoadStamp::take(*sandbox.sync));
    }
}

TEST_F(AppModelLoadTest, AModelEndsOnlyOnceItsReadHasEnded) {
    writeCollection({"Geo"});
    std::atomic<bool> readEnded = false;
    auto ending = std::make_unique<AppModel>(*sandbox.sync, [this] { return clock; });
    ending->setLoader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        Store store = Store::load(*sandbox.sync);
        readEnded = true;
        return store;
    });
    auto task = ending->load();
    ending.reset();
    // The read goes through the sandbox's sync manager, which may end right after the model.
    EXPECT_TRUE(readEnded);
    finish(task);
}

TEST_F(AppModelLoadTest, ARetiredModelNoLongerLoads) {
    writeCollection({"Geo"});
    model.markRetired();
    int changes = 0;
    QObject::connect(&model, &AppModel::stateChanged, [&] { ++changes; });
    auto task = model.load();
    finish(task);
    EXPECT_EQ(model.store(), nullptr);
    EXPECT_FALSE(model.needsCollection());
    EXPECT_EQ(changes, 0);
}

TEST(StudyModeTest, OnlyTheExactTextVisualStartsVisualOnlyAndEveryAssignmentIsKept) {
    ensureCoreApplication();
    StoreSandbox sandbox;
    for (const char* text : {"Visual", "visualOnly", "", "all"}) {
        sandbox.settings->setString("studyScope", text);
        EXPECT_EQ(StudyMode(*sandbox.settings).scope(), StudyScope::all) << text;
    }
    sandbox.settings->remove("studyScope");
    StudyMode mode(*sandbox.settings);
    EXPECT_FALSE(sandbox.settings->string("studyScope"));
    int changes = 0;
    QObject::connect(&mode, &StudyMode::scopeChanged, [&] { ++changes; });
    mode.setScope(StudyScope::all);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(sandbox.settings->string("studyScope"), "all");
    mode.setScope(StudyScope::visualOnly);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(StudyMode(*sandbox.settings).scope(), StudyScope::visualOnly);
}

} // namespace
} // namespace vellorin
