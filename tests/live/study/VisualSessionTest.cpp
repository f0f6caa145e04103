// The visual study run over a sandboxed collection, through the app model:
// the queue order and the day's new-card limit under deletions, learning cards
// coming back, undo of the latest answer or deletion, and what reaches the
// review log.
#include "live/study/VisualSession.hpp"

#include "core/base/Diag.hpp"
#include "core/collection/ISO.hpp"
#include "core/log/ReviewLog.hpp"
#include "core/store/StudyQueues.hpp"
#include "core/sync/SyncManager.hpp"
#include "live/app/AppModel.hpp"
#include "live/app/SandboxRecorder.hpp"
#include "tests/core/base/RefusedDisk.hpp"
#include "tests/core/base/WaitFor.hpp"
#include "tests/core/store/StoreSandbox.hpp"

#include <QCoreApplication>
#include <algorithm>
#include <future>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace vellorin {
namespace {

using testing_support::bundleJson;
using testing_support::StoreSandbox;
using testing_support::waitFor;

constexpr double startTime = 1'767'400'000.0;
constexpr int64_t firstID = 1'000;

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "live_study_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// A card never studied, numbered in study order by its position.
nlohmann::json newCardJson(int64_t cid, int64_t position, const std::string& deck) {
    return {{"cid", cid},
            {"nid", cid},
            {"home_deck", deck},
            {"notetype", "Basic"},
            {"position", position},
            {"spoken_question", "Refill " + std::to_string(position) + " ?"},
            {"expected_answer", "Réponse " + std::to_string(position)},
            {"voice_eligible", true},
            {"suspended", false},
            {"reviews", 0},
            {"state", {{"state", 1}, {"due", "2023-11-14T22:13:20Z"}}}};
}

// The app model, with every change refused while `failing` is set.
struct FlakyRecorder : ReviewRecorder {
    explicit FlakyRecorder(AppModel& model) : model(model) {}
    const Store* store() const override { return model.store(); }
    fsrs::FSRSCard record(const ReviewLogEntry& entry) override {
        refuse();
        return model.record(entry);
    }
    void appendAndReload(const ReviewLogEntry& entry) override {
        refuse();
        model.appendAndReload(entry);
    }
    void appendContentAndReload(const std::vector<ContentRecord>& records) override {
        refuse();
        model.appendContentAndReload(records);
    }
    // With `onPool` the collection is read back as the app model does it, off the main thread.
    QCoro::Task<void> appendContentThenRead(std::vector<ContentRecord> records) override {
        if (!onPool) return ReviewRecorder::appendContentThenRead(std::move(records));
        refuse();
        return model.appendContentThenRead(std::move(records));
    }
    QCoro::Task<void> appendContentThenRead(std::vector<ContentRecord> records, ReadAlong along) override {
        if (!onPool) return ReviewRecorder::appendContentThenRead(std::move(records), std::move(along));
        refuse();
        return model.appendContentThenRead(std::move(records), std::move(along));
    }
    QCoro::Task<void> appendThenRead(ReviewLogEntry entry) override {
        if (!onPool) return ReviewRecorder::appendThenRead(std::move(entry));
        refuse();
        return model.appendThenRead(std::move(entry));
    }
    void backUpSoon() override { model.backUpSoon(); }
    void refuse() const {
        if (failing) throw std::runtime_error("disk full");
    }

    AppModel& model;
    bool failing = false;
    bool onPool = false;
};

// Holds the app model's reads of the collection till `open`; the gate opens
// as well once the test lets go of it, so no read waits past the test.
struct HeldReads {
    // The reads see the collection at `now`, as the model's own do.
    HeldReads(AppModel& model, SyncManager& sync, double now) {
        model.setLoader([&sync, now, opened = gate.get_future().share()] {
            opened.wait();
            return Store::load(sync, {}, [now] { return now; });
        });
    }
    void open() { gate.set_value(); }
    std::promise<void> gate;
};


struct VisualSessionTest : ::testing::Test {
    VisualSessionTest() {
        application();
        Diag::setDirectoryOverride(sandbox.support());
    }
    ~VisualSessionTest() override { Diag::setDirectoryOverride(std::nullopt); }

    // `count` new cards in "Refill", at most `perDay` of them a day, and the cards `others`.
    void newDeck(int count, int64_t perDay, nlohmann::json scheduler = nullptr,
                 nlohmann::json others = nlohmann::json::array()) {
        nlohmann::json cards = std::move(others);
        for (int n = 1; n <= count; ++n)
            cards.push_back(newCardJson(firstID + n, n, "Refill"));
        nlohmann::json bundle = bundleJson(cards);
        if (!scheduler.is_null()) bundle["scheduler"].update(scheduler);
        sandbox.writeBundle(bundle);
        sandbox.appendContent(fmt::format(R"({{"deck":"Refill","iso":"{}","kind":"deck","new_per_day":{},"ts":{}}})",
                                          ISO::plain().format(startTime - 100), perDay, startTime - 100));
        model.reload();
    }

    std::unique_ptr<VisualSession> start() {
        auto session = VisualSession::make("Refill", StudyScope::all, recorder, [this] { return tick(); });
        if (session) QObject::connect(session.get(), &VisualSession::notice, [this](const QString& text) {
            notices.push_back(text.toStdString());
        });
        return session;
    }

    // Every reading of the clock is one second later, so no two lines share a time.
    double tick() { return clock += 1; }

    static int64_t number(const BundleCard& card) { return card.cid - firstID; }

    // "new N [cards shown] card K": the run's new count, the new cards from the one on screen on, and
    // the card on screen; as the content self-test compares them.
    std::string shown(const VisualSession& session) const {
        std::vector<BundleCard> cards;
        if (session.current()) cards.push_back(*session.current());
        for (const BundleCard& card : session.upcoming(50))
            cards.push_back(card);
        std::vector<int64_t> numbers;
        const Store* store = model.store();
        for (const BundleCard& card : cards) {
            const bool isNew = store && card.reviews == 0 && !store->appReviews.contains(card.cid);
            if (isNew) numbers.push_back(number(card));
        }
        const int64_t onScreen = session.current() ? number(*session.current()) : 0;
        return fmt::format("new {} [{}] card {}", session.remainingCounts().new_, fmt::join(numbers, ", "),
                           onScreen);
    }

    bool deletedInStore(int64_t n) const {
        const BundleCard* card = model.store()->card(firstID + n);
        return card && card->deleted;
    }

    std::vector<ReviewLogEntry> logLines() const {
        return ReviewLog::readLog(sandbox.sync->config.localLogURL).entries;
    }

    StoreSandbox sandbox;
    double clock = startTime;
    AppModel model{*sandbox.sync, [this] { return clock; }};
    FlakyRecorder recorder{model};
    std::vector<std::string> notices;
};

TEST_F(VisualSessionTest, NoSessionWithoutACollectionOrWithNothingToStudy) {
    EXPECT_EQ(start(), nullptr);
    newDeck(3, 0);
    EXPECT_EQ(start(), nullptr);
}

// The self-tests' recorder over the same collection lines up the same run.
TEST_F(VisualSessionTest, TheSandboxRecorderGivesTheSameRunAsTheAppModel) {
    newDeck(12, 5);
    SandboxRecorder sandboxed(*sandbox.sync);
    auto fromModel = VisualSession::make("Refill", StudyScope::all, model, [this] { return clock; });
    auto fromSandbox = VisualSession::make("Refill", StudyScope::all, sandboxed, [this] { return clock; });
    ASSERT_TRUE(fromModel && fromSandbox);
    EXPECT_EQ(fromModel->current()->cid, fromSandbox->current()->cid);
    EXPECT_EQ(fromModel->queue().main(), fromSandbox->queue().main());
    EXPECT_EQ(shown(*fromModel), "new 5 [1, 2, 3, 4, 5] card 1");
    EXPECT_EQ(shown(*fromSandbox), shown(*fromModel));
}

// A deletion hands its place in the day's new-card limit to the next new card;
// undo takes the stand-in back; deletions and moves made outside the run are followed;
// undoing a grade makes the card new again, with one line for each.
TEST_F(VisualSessionTest, DeletionsDuringARunKeepTheDaysLimitFilled) {
    newDeck(30, 5);
    auto session = start();
    ASSERT_TRUE(session);
    VisualSession& run = *session;
    const auto id = [](int64_t n) { return firstID + n; };
    // The editor's change of card n, read back as the editor has it read, and followed by the run.
    const auto edited = [&](int64_t n, const char* op, std::optional<std::string> deck = std::nullopt) {
        ContentRecord line;
        line.ts = tick();
        line.iso = ContentRecord::isoText(line.ts);
        line.kind = "card";
        line.card_id = id(n);
        line.op = op;
        line.deck = std::move(deck);
        model.appendContentAndReload({line});
        run.refreshFromStore();
    };

    struct Step {
        const char* label;
        std::function<void()> action;
        const char* expected;
    };
    const Step steps[] = {
        {"at the start", [] {}, "new 5 [1, 2, 3, 4, 5] card 1"},
        {"card 1 deleted",
         [&] {
             EXPECT_TRUE(run.deleteCurrent());
             EXPECT_TRUE(deletedInStore(1));
             EXPECT_EQ(StudyQueues(*model.store()).deckSummary("Refill", clock, StudyScope::all).new_, 5);
             ASSERT_TRUE(run.undoesDeletion());
             EXPECT_EQ(number(*run.undoesDeletion()), 1);
         },
         "new 5 [2, 3, 4, 5, 6] card 2"},
        {"the delete undone",
         [&] {
             run.undo();
             EXPECT_FALSE(deletedInStore(1));
             EXPECT_FALSE(run.undoesDeletion());
         },
         "new 5 [1, 2, 3, 4, 5] card 1"},
        {"card 1 studied",
         [&] {
             run.setRevealed(true);
             run.grade(Grade::good);
         },
         "new 4 [2, 3, 4, 5] card 2"},
        {"card 2 deleted", [&] { EXPECT_TRUE(run.deleteCurrent()); }, "new 4 [3, 4, 5, 6] card 3"},
        {"card 3 deleted elsewhere",
         [&] {
             EXPECT_TRUE(model.setRetired(true, CardID(id(3))));
             run.dropCurrent();
         },
         "new 4 [4, 5, 6, 7] card 4"},
        {"card 4 deleted in the editor", [&] { edited(4, "delete"); }, "new 4 [5, 6, 7, 8] card 5"},
        {"card 6 moved in the editor",
         [&] {
             edited(6, "update", "Refill::Moved");
             // The run shows its cards as the collection now holds them.
             const std::vector<BundleCard> upcoming = run.upcoming(50);
             const auto moved = std::find_if(upcoming.begin(), upcoming.end(),
                                             [&](const BundleCard& card) { return card.cid == id(6); });
             ASSERT_NE(moved, upcoming.end());
             EXPECT_EQ(moved->home_deck, "Refill::Moved");
         },
         "new 4 [5, 6, 7, 8] card 5"},
        {"card 2 back", [&] { run.undo(); }, "new 4 [2, 5, 6, 7] card 2"},
        {"the grade undone",
         [&] {
             run.undo();
             EXPECT_FALSE(model.store()->appReviews.contains(id(1)) && model.store()->appReviews.at(id(1)) > 0);
             EXPECT_TRUE(run.revealed());
             EXPECT_FALSE(run.canUndo());
         },
         "new 5 [1, 2, 5, 6, 7] card 1"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        step.action();
        EXPECT_EQ(shown(run), step.expected);
    }

    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].grade_source, "self");
    EXPECT_EQ(lines[0].final_grade, 3);
    EXPECT_EQ(lines[1].grade_source, "override");
    EXPECT_EQ(lines[1].final_grade, 0);
    EXPECT_EQ(lines[1].overrides_ts, lines[0].ts);
    for (const ReviewLogEntry& line : lines) {
        EXPECT_EQ(line.mode, "visual");
        EXPECT_EQ(line.iso, ISO::plain().format(line.ts));
        EXPECT_FALSE(line.transcript || line.question || line.verdict);
    }
    EXPECT_TRUE(lines[0].total_ms) << "the answer's time";
    EXPECT_FALSE(lines[1].total_ms) << "a correction takes no time";
    EXPECT_EQ(run.reviewed(), 0);
    EXPECT_TRUE(notices.empty());
}

TEST_F(VisualSessionTest, OnlyTheLatestAnswerAndTheDeletionsAfterItCanBeUndone) {
    newDeck(6, 10);
    auto run = start();
    ASSERT_TRUE(run);
    const auto answer = [&](Grade grade) {
        run->setRevealed(true);
        run->grade(grade);
    };

    // Without the answer shown, a grade does nothing.
    run->grade(Grade::good);
    EXPECT_EQ(number(*run->current()), 1);
    EXPECT_EQ(run->reviewed(), 0);

    answer(Grade::easy);
    answer(Grade::easy);
    EXPECT_EQ(number(*run->current()), 3);
    EXPECT_EQ(run->reviewed(), 2);
    run->undo();
    EXPECT_EQ(number(*run->current()), 2);
    EXPECT_TRUE(run->revealed());
    EXPECT_EQ(run->reviewed(), 1);
    run->undo(); // the first answer can no longer be undone
    EXPECT_EQ(number(*run->current()), 2);
    EXPECT_EQ(logLines().size(), 3u);

    // A deletion before an answer is out of reach once the answer is given.
    EXPECT_TRUE(run->deleteCurrent());
    answer(Grade::easy);
    EXPECT_EQ(number(*run->current()), 4);
    run->undo();
    EXPECT_EQ(number(*run->current()), 3);
    EXPECT_FALSE(run->canUndo());
    EXPECT_TRUE(deletedInStore(2));
}

// A visual answer records its time from the question shown to the grade, capped at a minute as
// Anki caps it, in the field the voice answers use; Anki's statistics read it from there.
TEST_F(VisualSessionTest, AnAnswerRecordsItsTimeFromTheQuestionToTheGrade) {
    newDeck(3, 5);
    auto session = VisualSession::make("Refill", StudyScope::all, recorder, [this] { return clock; });
    ASSERT_TRUE(session);
    for (const double seconds : {7.25, 600.0}) {
        clock += seconds;
        session->setRevealed(true);
        session->grade(Grade::good);
    }
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].total_ms, 7250);
    EXPECT_EQ(lines[1].total_ms, answerTimeCapMs);
}

TEST_F(VisualSessionTest, LearningCardsComeBackWithinTheLearnAheadSpan) {
    // Again waits 10 minutes; Good then 30.
    newDeck(1, 10, {{"learning_steps", {600.0, 1800.0}}});
    auto run = start();
    ASSERT_TRUE(run);
    EXPECT_EQ(run->remainingCounts(), (VisualSession::Counts{1, 0, 0}));

    run->setRevealed(true);
    run->grade(Grade::again);
    ASSERT_TRUE(run->current()) << "due in 10 minutes with nothing else left: shown at once";
    EXPECT_EQ(number(*run->current()), 1);
    EXPECT_FALSE(run->revealed());
    EXPECT_EQ(run->kind(*run->current()), VisualSession::Kind::learning);
    EXPECT_EQ(run->remainingCounts(), (VisualSession::Counts{0, 1, 0}));

    run->setRevealed(true);
    run->grade(Grade::good);
    EXPECT_TRUE(run->finished()) << "due in 30 minutes: past the learn-ahead span";
    EXPECT_FALSE(run->current());
    EXPECT_EQ(run->remainingCounts(), (VisualSession::Counts{0, 0, 0}));
    EXPECT_FALSE(run->deleteCurrent());

    run->undo();
    EXPECT_FALSE(run->finished());
    ASSERT_TRUE(run->current());
    EXPECT_TRUE(run->revealed());
    EXPECT_EQ(run->reviewed(), 1);
    EXPECT_EQ(run->remainingCounts().learning, 1);
}

// A run started from a queue lined up earlier is the run lined up at its
// start: later the same day (a learning card has come due meanwhile), on a
// later day, and after the collection was loaded again.
TEST_F(VisualSessionTest, ARunFromAQueueLinedUpAheadIsTheRunLinedUpAtItsStart) {
    // A review card falls due the next day.
    newDeck(12, 5, {{"learning_steps", {600.0, 1800.0}}},
            nlohmann::json::array({testing_support::cardJson(900, "Refill", "2026-01-04T12:00:00Z")}));
    {
        auto run = start();
        ASSERT_TRUE(run);
        run->setRevealed(true);
        run->grade(Grade::again);
    }
    struct Case {
        const char* name;
        double later;
        bool reload;
    };
    for (const Case& c : {Case{"the same moment", 0, false}, Case{"the learning card due", 900, false},
                          Case{"a later day", 2 * 86'400.0, false}, Case{"a new load", 60, true}}) {
        SCOPED_TRACE(c.name);
        const double at = clock;
        auto ahead = VisualSession::lineUpAhead("Refill", StudyScope::all, model.snapshot(), at);
        ASSERT_TRUE(ahead);
        EXPECT_TRUE(ahead->from(model.store()));
        clock = at + c.later;
        if (c.reload) model.reload();
        EXPECT_EQ(ahead->from(model.store()), !c.reload);
        const double start = clock;
        auto fromAhead = VisualSession::make("Refill", StudyScope::all, recorder, std::move(*ahead),
                                             [start] { return start; });
        auto linedUpNow = VisualSession::make("Refill", StudyScope::all, recorder, [start] { return start; });
        ASSERT_TRUE(fromAhead && linedUpNow);
        EXPECT_EQ(fromAhead->current()->cid, linedUpNow->current()->cid);
        EXPECT_EQ(fromAhead->queue().main(), linedUpNow->queue().main());
        EXPECT_EQ(fromAhead->queue().learning(), linedUpNow->queue().learning());
        EXPECT_EQ(fromAhead->remainingCounts(), linedUpNow->remainingCounts());
    }
}

// Read back off the main thread, a deletion and the undos write their line at
// once, the run waits busy without its change and refuses every other one,
// and once the collection is published it is the run a read at once gives.
TEST_F(VisualSessionTest, ChangesReadBackOnThePoolAreWrittenAtOnceAndTheRunWaitsForThem) {
    newDeck(6, 10);
    recorder.onPool = true;
    auto run = start();
    ASSERT_TRUE(run);
    int changes = 0;
    QObject::connect(run.get(), &VisualSession::changed, [&] { ++changes; });
    // Nothing changes the run while it waits, nor writes a line.
    const auto refused = [&](const char* shownWhileWaiting) {
        const size_t contentBefore = sandbox.contentLines().size();
        const size_t reviewsBefore = logLines().size();
        const bool revealed = run->revealed();
        run->setRevealed(!revealed);
        run->grade(Grade::good);
        EXPECT_FALSE(run->deleteCurrent());
        run->undo();
        run->dropCurrent();
        EXPECT_EQ(run->revealed(), revealed);
        EXPECT_EQ(shown(*run), shownWhileWaiting);
        EXPECT_EQ(sandbox.contentLines().size(), contentBefore);
        EXPECT_EQ(logLines().size(), reviewsBefore);
    };
    struct Step {
        const char* label;
        std::function<bool()> act;
        size_t contentLines, reviewLines; // in the logs as soon as the act returns
        const char* shownWhileWaiting;
        const char* shownOnceRead;
    };
    const Step steps[] = {
        {"card 1 deleted", [&] { return run->deleteCurrent(); }, 2, 0, "new 6 [1, 2, 3, 4, 5, 6] card 1",
         "new 5 [2, 3, 4, 5, 6] card 2"},
        {"the delete undone",
         [&] {
             run->undo();
             return true;
         },
         3, 0, "new 5 [2, 3, 4, 5, 6] card 2", "new 6 [1, 2, 3, 4, 5, 6] card 1"},
        {"the answer undone",
         [&] {
             run->setRevealed(true);
             run->grade(Grade::good);
             run->undo();
             return true;
         },
         3, 2, "new 5 [2, 3, 4, 5, 6] card 2", "new 6 [1, 2, 3, 4, 5, 6] card 1"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        HeldReads held(model, *sandbox.sync, clock);
        const int changesBefore = changes;
        EXPECT_TRUE(step.act());
        EXPECT_EQ(sandbox.contentLines().size(), step.contentLines);
        EXPECT_EQ(logLines().size(), step.reviewLines);
        EXPECT_TRUE(run->busy());
        EXPECT_TRUE(model.loading());
        refused(step.shownWhileWaiting);
        const int changesWhileWaiting = changes;
        held.open();
        ASSERT_TRUE(waitFor([&] { return !run->busy(); }));
        EXPECT_GT(changes, changesWhileWaiting) << "the screen is told the run is over its wait";
        EXPECT_GT(changesWhileWaiting, changesBefore) << "the screen is told the run waits";
        EXPECT_EQ(shown(*run), step.shownOnceRead);
    }
    EXPECT_FALSE(deletedInStore(1));
    EXPECT_TRUE(run->revealed());
    EXPECT_EQ(run->reviewed(), 0);
    EXPECT_FALSE(run->canUndo());
    EXPECT_EQ(logLines()[1].grade_source, "override");
    EXPECT_EQ(logLines()[1].overrides_ts, logLines()[0].ts);
    EXPECT_TRUE(notices.empty());

    // A write that fails is known before the call returns: the run never waits.
    recorder.failing = true;
    EXPECT_FALSE(run->deleteCurrent());
    EXPECT_FALSE(run->busy());
    EXPECT_EQ(notices.size(), 1u);
    EXPECT_EQ(shown(*run), "new 6 [1, 2, 3, 4, 5, 6] card 1");
    recorder.failing = false;

    // A run left while its read is held is gone when the read is published.
    {
        HeldReads held(model, *sandbox.sync, clock);
        EXPECT_TRUE(run->deleteCurrent());
        run.reset();
        held.open();
        EXPECT_TRUE(waitFor([&] { return !model.loading(); }));
    }
    EXPECT_TRUE(deletedInStore(1));
}

// The queue lined up beside a deletion's read misses an answer given meanwhile elsewhere (it counts
// against the day's new cards): the run then lines up from what is published, as a run started now does.
TEST_F(VisualSessionTest, AnAnswerGivenWhileADeletionIsReadBackIsInTheRunLinedUpAfter) {
    newDeck(6, 3);
    recorder.onPool = true;
    auto run = start();
    ASSERT_TRUE(run);
    ASSERT_EQ(shown(*run), "new 3 [1, 2, 3] card 1");
    // The read has read the logs when the answer is given.
    std::promise<void> read, answered;
    model.setLoader([this, now = clock, &read, answered = answered.get_future().share()] {
        Store store = Store::load(*sandbox.sync, {}, [now] { return now; });
        read.set_value();
        answered.wait();
        return store;
    });
    ASSERT_TRUE(run->deleteCurrent());
    read.get_future().wait();
    model.record(
        ReviewLogEntry::make(tick(), CardID(firstID + 4), "visual", ReviewLogEntry::Source::self, Grade::good));
    answered.set_value();
    ASSERT_TRUE(waitFor([&] { return !run->busy(); }));
    model.setLoader({});
    const double at = clock;
    auto linedUpNow = VisualSession::make("Refill", StudyScope::all, recorder, [at] { return at; });
    ASSERT_TRUE(linedUpNow);
    EXPECT_EQ(shown(*run), "new 2 [2, 3] card 2");
    EXPECT_EQ(run->queue().main(), linedUpNow->queue().main());
    EXPECT_EQ(run->remainingCounts(), linedUpNow->remainingCounts());
}

// An answer's line is synced after the next card shows: when the disk refuses that sync, the answer
// stays recorded and the run says it may not be on the disk yet, once.
TEST_F(VisualSessionTest, AnAnswerTheDiskDidNotConfirmIsKeptAndSaidSo) {
    newDeck(3, 10);
    auto run = VisualSession::make("Refill", StudyScope::all, model, [this] { return tick(); });
    ASSERT_TRUE(run);
    QObject::connect(run.get(), &VisualSession::notice, [this](const QString& text) { notices.push_back(text.toStdString()); });
    testing::RefusedDisk disk(sandbox.sync->config.localLogURL);
    run->setRevealed(true);
    run->grade(Grade::good);
    EXPECT_TRUE(waitFor([&] { return !notices.empty(); }, 5'000));
    EXPECT_EQ(disk.refused(), 1);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].rfind("Tes dernières réponses sont enregistrées, mais le disque n’a pas confirmé", 0), 0u)
        << notices[0];
    EXPECT_EQ(run->reviewed(), 1);
    EXPECT_EQ(logLines().size(), 1u);
    EXPECT_EQ(model.syncsRefused(), 1u);
}

TEST_F(VisualSessionTest, FailedChangesLeaveTheRunAsItWasAndSaySo) {
    newDeck(3, 10);
    auto run = start();
    ASSERT_TRUE(run);
    run->setRevealed(true);
    recorder.failing = true;

    run->grade(Grade::good);
    EXPECT_EQ(number(*run->current()), 1);
    EXPECT_TRUE(run->revealed());
    EXPECT_EQ(run->reviewed(), 0);
    EXPECT_FALSE(run->canUndo());
    EXPECT_FALSE(run->deleteCurrent());

    recorder.failing = false;
    run->grade(Grade::good);
    EXPECT_TRUE(run->deleteCurrent());
    recorder.failing = true;
    run->undo(); // the deletion stays to be undone
    ASSERT_TRUE(run->undoesDeletion());
    run->undo();
    recorder.failing = false;
    run->undo();
    recorder.failing = true;
    run->undo(); // the answer stays to be undone
    EXPECT_TRUE(run->canUndo());
    EXPECT_EQ(run->reviewed(), 1);

    ASSERT_EQ(notices.size(), 5u);
    EXPECT_EQ(notices[0].rfind("Ta réponse n’a pas pu être enregistrée", 0), 0u) << notices[0];
    const auto diagnostics = Diag::recent(10);
    auto logged = [&](const std::string& text) {
        return std::any_of(diagnostics.begin(), diagnostics.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(logged("visual record failed: disk full"));
    EXPECT_TRUE(logged("undo failed: disk full"));
    EXPECT_TRUE(logged("undo failed: the card could not be restored"));
    EXPECT_EQ(logLines().size(), 1u);
}

} // namespace
} // namespace vellorin
