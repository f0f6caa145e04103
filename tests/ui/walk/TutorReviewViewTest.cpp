// The walk screen over a real walk engine on the offscreen platform, with
// scripted ears, preparer and service, and a sandboxed collection whose first
// card has a picture on each side: what shows while a card is asked, heard
// and graded, the picture layout, the grade-fix bar, leaving mid-walk, the
// end panels and the recap with its offers. VELLORIN_SCREENSHOT_DIR, when
// set, receives a picture of each state.
#include "ui/walk/TutorReviewView.hpp"

#include "core/base/Settings.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/log/ReviewLog.hpp"
#include "core/study/GradeStyle.hpp"
#include "core/walk/WalkScreenText.hpp"
#include "live/app/AppModel.hpp"
#include "live/client/ServiceStandIn.hpp"
#include "live/walk/ClientTutorPreparer.hpp"
#include "live/walk/ClientWalkService.hpp"
#include "live/walk/ScriptedWalk.hpp"
#include "tests/core/base/RefusedDisk.hpp"
#include "tests/core/base/WaitFor.hpp"
#include "tests/core/store/StoreSandbox.hpp"
#include "tests/live/walk/WalkScript.hpp"
#include "tests/ui/Drawn.hpp"
#include "tests/ui/TabStops.hpp"
#include "tests/ui/UiApplication.hpp"
#include "ui/history/ReviewDetail.hpp"
#include "ui/kit/ReviewRow.hpp"
#include "ui/kit/ScreenRegistry.hpp"
#include "ui/walk/WalkPanels.hpp"
#include "ui/walk/WalkPictures.hpp"
#include "ui/walk/WalkRecap.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimeEdit>
#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <cstdlib>

namespace vellorin {
namespace {

using namespace std::chrono_literals;
using testing_support::bundleJson;
using testing_support::cardJson;
using testing_support::ensureApplication;
using testing_support::StoreSandbox;
using Kind = TutorEngine::Phase::Kind;
using Content = TutorReviewView::Content;

// 1,767,225,600 is midnight UTC on 2026-01-01; the remaining 174,400 seconds are two days and
// 1,600 seconds, so the walk takes place at 00:26:40 on the 3rd. The bundle's latest due date is
// midnight on the 2nd, so a card added here needs a due date before this moment to be walked.
constexpr double walkTime = 1'767'400'000.0; // 2026-01-03: every card of the bundle is due
constexpr int64_t pictured = 101;

// Gives the wait a longer limit than the shared default. It returns whether the condition came
// true, so a caller that drops the result goes on even after a timeout; the tests assert on it for
// that reason.
template <typename Condition> bool waitFor(Condition condition) {
    return testing_support::waitFor(std::move(condition), 10'000);
}

nlohmann::json basicNotetype() {
    return {{"name", "Basic"},
            {"css", ""},
            {"fields", {"Front", "Back"}},
            {"templates",
             {{{"ord", 0},
               {"name", "Card 1"},
               {"qfmt", "{{Front}}"},
               {"afmt", "{{FrontSide}}<hr id=answer>{{Back}}"}}}}};
}

std::string CLIPhase(const TutorEngine::Phase& phase) {
    return std::to_string(int(phase.kind)) + " " + phase.text;
}

// The recap's rows, in order.
// The talk button a walk card's recap controls hold, in a row or the detail sheet; none without them.
QPushButton* talkButtonOf(QWidget* holder) {
    auto* actions = holder->findChild<WalkRecapActions*>();
    return actions ? actions->talkButton() : nullptr;
}

// Looks at direct children and keeps those that are a ReviewRow, so the row of a card that was not
// heard is left out. The list is rebuilt after a correction: call this again then, and do not keep
// the pointers from before.
std::vector<ReviewRow*> rowsOf(QWidget* rows) {
    std::vector<ReviewRow*> found;
    for (QObject* child : rows->children())
        if (auto* row = dynamic_cast<ReviewRow*>(child)) found.push_back(row);
    return found;
}

// Where the walk waits for the test: each answer, and the pause after each verdict.
struct Gate {
    // The two counts work as numbered permits: the third arrival passes once `opened` is at least
    // 3. Permits add up, so opening ahead of time lets a later arrival through without a wait.
    int opened = 0;
    int reached = 0;
    // The token is taken by reference and read after each suspension, so the caller must keep it
    // alive until the task ends; the callers here pass their own by-value parameter, which lives
    // in their coroutine frame. The result is false when a stop was asked for, even if the gate
    // was opened as well.
    QCoro::Task<bool> pass(const std::stop_token& stop) {
        // The number is taken before the first suspension. A QCoro task starts running when it is
        // called, so `reached` has already grown when the caller comes to await it, and a test
        // polling `reached` sees the arrival.
        const int mine = ++reached;
        while (opened < mine && !stop.stop_requested())
            co_await QCoro::sleepFor(2ms);
        co_return !stop.stop_requested();
    }
};

// Turns chosen sleeps of the walk into waits at the gate. `holding` is asked at the start of a
// sleep; when it is empty or says no, the sleep goes straight to FakeClock, and a held sleep goes
// there too after its gate opens, so the fake clock still handles its duration.
struct GatedClock : walk_testing::FakeClock {
    std::shared_ptr<Gate> gate;
    std::function<bool()> holding;
    QCoro::Task<> sleep(std::chrono::milliseconds duration, std::stop_token stop) override {
        if (holding && holding()) {
            auto passing = gate->pass(stop);
            const bool passed = co_await passing;
            // A stop during the held pause leaves by exception, so the walk does not carry on as
            // if the pause had run its course.
            if (!passed) throw SpeechCancelled();
        }
        auto slept = FakeClock::sleep(duration, stop);
        co_await slept;
    }
};

// Plays the learner from the `heard` queue. A listen for an answer takes the next text, reports
// its first word as a partial result, waits at the gate and then returns the whole text; an empty
// queue or an empty text gives silence.
struct GatedEars : walk_testing::ScriptedEars {
    std::shared_ptr<Gate> gate;
    std::deque<std::string> heard;
    bool holdReplies = false; // the listen after each verdict waits at the gate too
    QCoro::Task<ListenResult> listen(std::optional<std::string>, Duration, Duration, Duration,
                                     std::optional<Duration> wordsBy, OnUpdate onUpdate, WhileSpeaking,
                                     InterruptIf, std::stop_token stop) override {
        // A listen that carries `wordsBy` is the one after a verdict. It must not take a text from
        // `heard`, or the next card would lose its answer; it returns silence, at once unless
        // `holdReplies` is set.
        if (wordsBy) {
            if (holdReplies) {
                auto passing = gate->pass(stop);
                const bool passed = co_await passing;
                if (!passed) throw SpeechCancelled();
            }
            co_return silence();
        }
        std::string text = heard.empty() ? std::string() : heard.front();
        if (!heard.empty()) heard.pop_front();
        // "the Seine river" is cut at its first space and reported as "the". A text without a
        // space, such as "a102", is reported whole, since find() gives npos and substr() then runs
        // to the end. This comes before the gate so that a test can look at the partial words
        // while the answer is still held.
        if (onUpdate && !text.empty()) onUpdate(text.substr(0, text.find(' ')));
        auto passing = gate->pass(stop);
        const bool passed = co_await passing;
        if (!passed) throw SpeechCancelled();
        if (text.empty()) co_return silence();
        co_return said(text);
    }
};

// Clock and ears share one gate, so answers and verdict pauses are numbered in a single sequence.
// With three answered cards the odd gates 1, 3 and 5 are the answers and the even gates 2, 4 and 6
// the pauses after their verdicts. A test sets up `ears`, `audio` or `service`, calls showWalk(),
// then alternates atGate() and open().
struct WalkScreenTest : ::testing::Test {
    WalkScreenTest() {
        ensureApplication();
        // The assertions compare whole English sentences, so the language is pinned before any
        // screen is made. The override is global, and the destructor takes it back for the tests
        // that follow.
        TeacherLanguage::setOverride(TeacherLanguage::en);
        // Set before writeCollection() reloads the model, because the model takes its time from
        // this same clock.
        clock->at = walkTime;
        clock->gate = gate;
        ears->gate = gate;
        parts.clock = clock;
        parts.supportDir = sandbox.support();
        parts.sync = sandbox.sync.get();
        // `preparer` was given this path when the members were initialised, before the folder
        // existed; it has to be there by the time a walk starts.
        std::filesystem::create_directories(sandbox.support() / "clips");
        writeCollection();
    }
    ~WalkScreenTest() override {
        // The view holds a reference to the engine, so it goes first. The engine is then stopped
        // and waited for, because a walk still unwinding uses the gate, the service and other
        // members of this fixture. The stop also frees a walk held at the gate, which looks at its
        // token between its short sleeps.
        view.reset();
        if (engine) {
            engine->stop();
            waitFor([&] { return !engine->running(); });
        }
        TeacherLanguage::setOverride(std::nullopt);
    }

    // Writes three "Geo" cards and reloads the model. The first has the earliest due date and is
    // the only one with pictures; the tests count on it being asked first. Calling this again
    // replaces the collection, as the starter-deck test does to move to a deck of the learner's
    // own.
    void writeCollection() {
        nlohmann::json first = cardJson(pictured, "Geo", "2025-12-20T00:00:00Z");
        first["notetype_id"] = 1;
        first["ord"] = 0;
        // The pictures sit in the fields, while the spoken question and expected answer are given
        // apart as plain text. The tests compare the screen's question and "Expected:" line with
        // that plain text, so the two must be kept in step.
        first["fields"] = {{"Front", "Which river runs through Paris? <img src=\"front.png\">"},
                           {"Back", "The Seine <img src=\"back.png\">"}};
        first["spoken_question"] = "Which river runs through Paris?";
        first["expected_answer"] = "The Seine";
        nlohmann::json bundle = bundleJson({first, cardJson(102, "Geo", "2026-01-01T00:00:00Z"),
                                            cardJson(103, "Geo", "2026-01-02T00:00:00Z")});
        bundle["notetypes"] = {{"1", basicNotetype()}};
        sandbox.writeBundle(bundle);
        model.reload();
        // The media folder is read from the loaded store, so the pictures can be written only
        // after the reload. They must be on disk before a walk starts, since that is when the
        // screen loads them.
        const auto media = model.store()->mediaDir;
        std::filesystem::create_directories(media);
        // The front is taller than it is wide, 320 by 640, which the check for a picture placed
        // left of the column depends on. The back is wider than tall, so the two sides of the card
        // also differ in shape.
        picture(QSize(320, 640), Qt::darkCyan).save(QString::fromStdString((media / "front.png").string()));
        picture(QSize(640, 400), Qt::darkYellow).save(QString::fromStdString((media / "back.png").string()));
    }

    static QImage picture(QSize size, Qt::GlobalColor color) {
        QImage image(size, QImage::Format_RGB32);
        // A QImage made from a size has undefined pixels until it is filled.
        image.fill(color);
        return image;
    }

    // The service is made when the walk asks for it, not when this is called, and the lambda reads
    // the fixture's members at that moment. The engine must therefore not outlive the fixture.
    TutorEngine::ServiceFactory factory() {
        return [this](const Store&, const LanguageGuide&) -> QCoro::Task<TutorEngine::Service> {
            auto given = ears;
            co_return TutorEngine::Service{
                service, preparer, [given]() -> QCoro::Task<std::shared_ptr<WalkEars>> { co_return given; }};
        };
    }

    // The screen over a new walk, shown: it starts the walk itself.
    void showWalk(QSize size = {1000, 640}, std::optional<TutorEngine::Dives> dives = std::nullopt) {
        // The order matters: the view needs the engine, and showing the view starts the walk, so
        // `holding` has to be in place before show(). Leaving `dives` empty gives a walk without
        // conversations, whose verdicts offer no talk button.
        engine =
            std::make_unique<TutorEngine>(model, audio, std::nullopt, std::nullopt, dives, factory(), parts);
        // Holds the clock's sleeps while a verdict is on screen and lets the others run, so the
        // gates stay countable. The null check covers the time in which the engine is being reset,
        // when the pointer is already empty.
        clock->holding = [this] { return engine && engine->phase().kind == Kind::feedback; };
        view = std::make_unique<TutorReviewView>(
            model, *engine, [this] { ++exits; }, delivery);
        view->resize(size);
        view->show();
    }

    // Waits until the walk waits at its next gate (an answer or a verdict).
    bool atGate(int reached) {
        // Reaching the gate is not enough: the pictures load on their own, so the state on screen
        // is steady only once they have settled too. The comparison is "at least", so a walk
        // already past the given number does not time out.
        return waitFor([&] { return gate->reached >= reached && view->pictures().settled(); });
    }
    void open() { ++gate->opened; }

    // Walks the three cards, each answered, to the recap on a screen of `size`.
    void walkToTheRecap(QSize size) {
        // The assertions in here return from this helper only, not from the test that called it.
        // Callers wrap the call in ASSERT_NO_FATAL_FAILURE; otherwise a failed walk would run on
        // into checks of a recap that is not there.
        ears->heard = {"the Seine", "a102", "a103"};
        showWalk(size);
        // Six gates for three cards: an answer and a verdict pause each. A card that is asked
        // again adds gates, so such a test needs its own loop.
        for (int reached = 1; reached <= 6; ++reached) {
            ASSERT_TRUE(atGate(reached));
            open();
        }
        ASSERT_TRUE(waitFor([&] { return !engine->running(); }));
        ASSERT_EQ(view->content(), Content::recap);
    }

    void screenshot(const char* name) {
        // Without the variable this does nothing, and a picture that cannot be written does not
        // fail the test. Pending events are handled before the grab so that posted layouts and
        // repaints are in the picture.
        const char* dir = std::getenv("VELLORIN_SCREENSHOT_DIR");
        if (!dir) return;
        QApplication::processEvents();
        view->grab().save(QString("%1/%2.png").arg(dir, name));
    }

    std::vector<ReviewLogEntry> logged() const {
        // Reads the log file afresh on each call. A correction appends a line that points at the
        // one it overrides, so the number of lines counts answers and corrections together.
        return ReviewLog::readLog(sandbox.sync->config.localLogURL).entries;
    }

    // The order of these members is the order they are built in, and the reverse is how they are
    // destroyed. The sandbox comes first because the model and parts refer to it, the clock comes
    // before the model whose time function reads it, and the view comes after the engine it refers
    // to.
    StoreSandbox sandbox;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::shared_ptr<GatedClock> clock = std::make_shared<GatedClock>();
    AppModel model{*sandbox.sync, [this] { return clock->at; }};
    TutorEngine::Parts parts;
    std::shared_ptr<GatedEars> ears = std::make_shared<GatedEars>();
    std::shared_ptr<walk_testing::SilentAudio> audio = std::make_shared<walk_testing::SilentAudio>();
    std::shared_ptr<walk_testing::ScriptedPreparer> preparer =
        std::make_shared<walk_testing::ScriptedPreparer>(sandbox.support() / "clips");
    std::shared_ptr<walk_testing::ScriptedService> service =
        std::make_shared<walk_testing::ScriptedService>();
    // Answers a reminder request with `planned` and delivers nothing, so no test touches the
    // system's notifications.
    WalkReminderDelivery delivery{[](const Store*) -> QCoro::Task<WalkReminderDelivery::Outcome> {
                                      co_return WalkReminderDelivery::Outcome::planned;
                                  },
                                  []() -> QCoro::Task<> { co_return; }, [](const Store*) {}};
    std::unique_ptr<TutorEngine> engine;
    std::unique_ptr<TutorReviewView> view;
    int exits = 0;
};

// Uses three gates: 1 holds the first answer, 2 its verdict, 3 the second card's answer. What is
// checked at a gate stays put until open() is called, which leaves time to correct a grade in the
// middle of the walk.
TEST_F(WalkScreenTest, FollowsACardFromQuestionToVerdictWithItsPicturesThenFixesTheGrade) {
    ears->heard = {"the Seine river", "no idea", "still no idea"};
    service->script = {[](auto&) {
        return walk_testing::ScriptedService::Verdict{"correct", 0.9, "It flows to Le Havre."};
    }};
    showWalk();

    // The first card is asked and heard: its question-side picture, the partial words, whose turn.
    ASSERT_TRUE(atGate(1));
    ASSERT_EQ(engine->current()->cid, pictured);
    // atGate() says that the pictures have settled, not which layout is showing, so the change to
    // the layout with pictures is waited for on its own.
    ASSERT_TRUE(waitFor([&] { return view->content() == Content::walkingWithPictures; }));
    WalkingPane* pane = view->walking();
    EXPECT_EQ(pane->counter()->text(), "Card 1 of 3");
    EXPECT_EQ(pane->questionText(), "Which river runs through Paris?");
    EXPECT_EQ(pane->heardText(), QString::fromUtf8("« the »"));
    EXPECT_EQ(pane->badge()->text(), QString::fromUtf8("\u25CF Your turn \u2014 answer out loud"));
    EXPECT_EQ(view->pictures().shown().names, std::vector<std::string>{"front.png"});
    ASSERT_EQ(pane->grid()->pictures().size(), 1u);
    EXPECT_EQ(pane->grid()->accessibleName(), "The card's picture");
    EXPECT_FALSE(pane->barActive()); // nothing graded yet: the bar keeps its place unseen
    EXPECT_FALSE(pane->verdictShown());
    // A portrait picture in a 1,000-point-wide screen goes left of the column with the counter and text.
    EXPECT_LT(pane->grid()->geometry().right(), pane->counter()->mapTo(pane, QPoint(0, 0)).x());
    EXPECT_EQ(pane->grid()->height(), pane->height() - 32);
    EXPECT_EQ(view->toolbarButton()->text(), QString::fromUtf8("\u2715 Exit"));
    EXPECT_EQ(view->toolbarButton()->accessibleName(), "Exit"); // the cross is drawn, not said
    screenshot("walk-listening");

    // Graded: the verdict, the answer side's pictures (the back's own first), the active bar.
    open();
    ASSERT_TRUE(atGate(2));
    ASSERT_EQ(engine->phase().kind, Kind::feedback);
    pane = view->walking();
    EXPECT_TRUE(pane->verdictShown());
    // The grade is read from the engine and the expected text is built from it, so the check is
    // that screen and engine agree, whatever grade the verdict led to.
    const int grade = engine->grade();
    EXPECT_EQ(pane->verdict()->gradeText().toStdString(),
              GradeStyle::symbol(grade) + " " + GradeStyle::name(grade) + " " + engine->interval());
    EXPECT_EQ(pane->verdict()->expectedText(), "Expected: The Seine");
    EXPECT_EQ(view->pictures().shown().names, (std::vector<std::string>{"back.png", "front.png"}));
    EXPECT_EQ(pane->grid()->accessibleName(), "The card's 2 pictures");
    EXPECT_TRUE(pane->barActive());
    EXPECT_EQ(pane->corrector()->current(), grade);
    EXPECT_FALSE(pane->verdict()->talkButton()->isVisibleTo(pane)); // a walk without conversations
    EXPECT_TRUE(testing_support::drawn(view->grab().toImage()).looksDrawn());
    screenshot("walk-verdict");

    // Fixing the grade corrects the card just graded; choosing the grade in force writes nothing.
    pane->corrector()->button(2)->click();
    // The correction finishes after the click returns, so results and log are read only once
    // `correcting()` is false. The walk is still held at gate 2 meanwhile, which keeps the card
    // just graded at the back of the results.
    ASSERT_TRUE(waitFor([&] { return !engine->correcting(); }));
    EXPECT_EQ(engine->results().back().grade, Grade::hard);
    EXPECT_EQ(pane->corrector()->current(), 2);
    pane->corrector()->button(2)->click();
    auto lines = logged();
    // Two lines after two clicks: the answer itself and one override that names the answer's
    // timestamp. A third line would mean that choosing the grade already in force had been written
    // down.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].grade_source, "override");
    EXPECT_EQ(lines[1].final_grade, 2);
    EXPECT_EQ(lines[1].overrides_ts, lines[0].ts);

    // The next card has no picture: the layout without pictures, the bar hidden until its verdict.
    open();
    ASSERT_TRUE(atGate(3));
    ASSERT_TRUE(waitFor([&] { return view->content() == Content::walking; }));
    EXPECT_EQ(view->walking()->counter()->text(), "Card 2 of 3");
    EXPECT_FALSE(view->walking()->barActive());
    EXPECT_TRUE(view->pictures().shown().names.empty());
    screenshot("walk-plain");

    // Exit mid-card: the walk stops, the graded card stays graded, the screen is left.
    view->toolbarButton()->click();
    EXPECT_EQ(exits, 1);
    // The phase changes at once on Exit, while the walk's coroutine still has to unwind, hence the
    // separate wait for `running()`. The count is 1 because the second card was left before its
    // answer was given; for the same reason the log still has two lines afterwards.
    EXPECT_EQ(engine->phase(), TutorEngine::Phase::finished(1));
    ASSERT_TRUE(waitFor([&] { return !engine->running(); }));
    EXPECT_EQ(logged().size(), 2u);
    EXPECT_FALSE(view->toolbarButton()->isVisibleTo(view.get()));
}

TEST_F(WalkScreenTest, RecapCorrectsGradesOpensCardsAndOffersTheReminder) {
    ASSERT_NO_FATAL_FAILURE(walkToTheRecap({800, 700}));
    EXPECT_FALSE(view->toolbarButton()->isVisibleTo(view.get()));
    EXPECT_EQ(view->recapHeader()->countText(), "3 cards reviewed");
    auto rows = rowsOf(view->recapRows());
    ASSERT_EQ(rows.size(), 3u);
    // A collection of its own decks: no starter-deck step.
    EXPECT_FALSE(view->starterStep()->isVisibleTo(view.get()));

    // A recap row corrects its own card.
    const double firstTs = engine->results()[0].originalTs;
    // Button 1 stands for Again. The correction has to reach the first card though the walk ended
    // on the third, which is why the logged override is compared with the first result's own
    // timestamp.
    rows[0]->corrector()->button(1)->click();
    ASSERT_TRUE(waitFor([&] { return !engine->correcting(); }));
    EXPECT_EQ(engine->results()[0].grade, Grade::again);
    ASSERT_EQ(rowsOf(view->recapRows()).size(), 3u);
    EXPECT_EQ(rowsOf(view->recapRows())[0]->corrector()->current(), 1);
    EXPECT_EQ(logged().back().overrides_ts, firstTs);

    // The reminder offer: nine o'clock untouched; 7:05 picked; confirmed once planned.
    WalkReminderPromptView* offer = view->reminderOffer();
    ASSERT_EQ(offer->state(), WalkReminderPromptView::State::offer);
    EXPECT_EQ(offer->timePicker()->time(), QTime(9, 0));
    offer->timePicker()->setTime(QTime(7, 5));
    screenshot("walk-recap");
    offer->remindMe()->click();
    ASSERT_TRUE(waitFor([&] { return offer->state() == WalkReminderPromptView::State::confirmed; }));
    EXPECT_EQ(
        offer->confirmationText(),
        QString::fromUtf8(
            "\u2714 Reminder set for 07:05. Veruduva will only notify you on days when cards are ready."));
    // The picked time is stored as two separate numbers, so 7:05 has to come back as hour 7 and
    // minute 5.
    EXPECT_EQ(Settings::shared().integer("walkReminderHour"), 7);
    EXPECT_EQ(Settings::shared().integer("walkReminderMinute"), 5);
    EXPECT_EQ(Settings::shared().boolean("walkReminderEnabled"), true);

    // Opening a row shows the card whole; Done leaves.
    QMouseEvent press(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    // The row opens on the mouse release, so no press needs to be sent before it.
    QApplication::sendEvent(rowsOf(view->recapRows())[1]->about(), &press);
    ASSERT_TRUE(view->openedReview());
    view->openedReview()->reject();
    view->recapDone()->click();
    EXPECT_EQ(exits, 1);
}

TEST_F(WalkScreenTest, TheRecapListsACardNotHeardWithoutAGrade) {
    const std::string unheard = unmatchedSpeechMarker("en");
    // The first card unheard twice, back at the end and unheard again; the others answered.
    ears->heard = {unheard, unheard, "a102", "a103", unheard};
    showWalk({800, 700});
    // Seven gates: the two failed listens for the first card (1, 2), answer and verdict of the
    // second (3, 4) and of the third (5, 6), then the first card's last listen (7). An unheard
    // listen leads to no verdict pause, so it takes one gate rather than two.
    for (int reached = 1; reached <= 7; ++reached) {
        ASSERT_TRUE(atGate(reached)) << reached;
        open();
    }
    ASSERT_TRUE(waitFor([&] { return !engine->running(); }));
    ASSERT_EQ(view->content(), Content::recap);
    EXPECT_EQ(view->recapHeader()->countText(), "2 cards reviewed");
    EXPECT_EQ(rowsOf(view->recapRows()).size(), 2u);
    // The unheard card has a row of another type, which rowsOf() skips: two graded rows and one of
    // these make up the three cards. It leaves no line in the log either.
    const auto notHeard = view->recapRows()->findChildren<QWidget*>("notHeardRow");
    ASSERT_EQ(notHeard.size(), 1);
    QStringList texts;
    for (auto* label : notHeard[0]->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains("Which river runs through Paris?")) << texts.join(" | ").toStdString();
    EXPECT_EQ(notHeard[0]->findChild<QLabel*>("notHeard")->text(), QString::fromStdString(WalkScreenText::notHeard()));
    EXPECT_EQ(logged().size(), 2u);
    screenshot("walk-recap-not-heard");
}

// Without a mouse the walk is left from its own screen: Tab reaches Exit, and Space presses it.
TEST_F(WalkScreenTest, TabReachesExitDuringAWalkAndSpaceLeaves) {
    ears->heard = {"the Seine", "a102", "a103"};
    showWalk();
    ASSERT_TRUE(atGate(1));
    // Keyboard focus is held by a widget in the active window, so the window is activated and
    // waited for before any focus is set or followed.
    QApplication::setActiveWindow(view.get());
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == view.get(); }));
    view->setFocus();
    const std::vector<QWidget*> stops = testing_support::tabStops(6);
    ASSERT_NE(std::find(stops.begin(), stops.end(), view->toolbarButton()), stops.end());
    view->toolbarButton()->setFocus();
    // A Qt button is clicked by Space on the key's release, after a press, so both events have to
    // be sent.
    for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent space(type, Qt::Key_Space, Qt::NoModifier, " ");
        QApplication::sendEvent(view->toolbarButton(), &space);
    }
    EXPECT_EQ(exits, 1);
    ASSERT_TRUE(waitFor([&] { return !engine->running(); }));
}

// Return is the recap's Done, but a row that has the keys opens its card with it, as with Space.
TEST_F(WalkScreenTest, ReturnOnARecapRowOpensItsCardRatherThanLeaving) {
    ASSERT_NO_FATAL_FAILURE(walkToTheRecap({800, 700}));
    // Shortcuts answer only in the active window.
    QApplication::setActiveWindow(view.get());
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == view.get(); }));
    // Qt reports the main Return key and the keypad's Enter as different keys, and a row must
    // answer to both.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(QKeySequence(key).toString().toStdString());
        QWidget* about = rowsOf(view->recapRows())[1]->about();
        about->setFocus();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(about, &press);
        EXPECT_EQ(exits, 0);
        ASSERT_TRUE(view->openedReview());
        view->openedReview()->reject();
        // The closed sheet does not vanish at once. Without this wait the next round could take
        // the old sheet for one its own key had opened. The window is then made active again, as
        // the sheet may have taken that from it.
        ASSERT_TRUE(waitFor([&] { return !view->openedReview(); }));
        QApplication::setActiveWindow(view.get());
    }
    // Where no row has the keys, Return is Done.
    view->recapDone()->setFocus();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(view->recapDone(), &press);
    EXPECT_EQ(exits, 1);
}

// The rows are drawn again after a correction: the list stays where it was scrolled to.
TEST_F(WalkScreenTest, ACorrectionFarDownTheRecapKeepsTheListWhereItWas) {
    // The screen is 480 high instead of the 700 used by other recap tests, so that three rows do
    // not fit. The check on the scroll bar's maximum guards this: with nothing to scroll, the
    // position would be 0 before and after and the test would prove nothing.
    ASSERT_NO_FATAL_FAILURE(walkToTheRecap({800, 480}));
    auto* scroll = view->findChild<QScrollArea*>("recapScroll");
    ASSERT_TRUE(scroll);
    QScrollBar* bar = scroll->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the recap's rows fit without scrolling";
    bar->setValue(bar->maximum());
    const int scrolled = bar->value();

    // Kept only to be compared with the list that replaces it; once the correction is through, the
    // widget behind it must not be used.
    QWidget* before = view->recapRows();
    rowsOf(before).back()->corrector()->button(1)->click();
    // The end of the correction and the redrawing of the list are both waited for, since the
    // scroll position means something only for the new list.
    ASSERT_TRUE(waitFor([&] { return !engine->correcting() && view->recapRows() != before; }));
    ASSERT_EQ(rowsOf(view->recapRows()).back()->corrector()->current(), 1);
    EXPECT_EQ(bar->value(), scrolled);
}

TEST_F(WalkScreenTest, EndPanelsForAnEmptyWalkAndAFailedOne) {
    // Nothing graded: the completion panel with its count, Return leaves.
    ears->heard = {};
    // Built by hand rather than by showWalk(), because showing the view would start the walk.
    // Stopping an engine that never started leads to the completion panel with a count of 0.
    engine = std::make_unique<TutorEngine>(model, audio, std::nullopt, std::nullopt, std::nullopt, factory(),
                                           parts);
    view = std::make_unique<TutorReviewView>(
        model, *engine, [this] { ++exits; }, delivery);
    engine->stop();
    ASSERT_EQ(view->content(), Content::complete);
    EXPECT_EQ(view->complete()->title(), "Session complete");
    EXPECT_EQ(view->complete()->description(), "0 cards reviewed");
    EXPECT_FALSE(view->complete()->undoButton()->isVisibleTo(view->complete()));
    view->complete()->doneButton()->click();
    EXPECT_EQ(exits, 1);
    view.reset();
    engine.reset();

    // A walk whose service cannot be made fails, and says why unchanged.
    auto failing = [](const Store&, const LanguageGuide&) -> QCoro::Task<TutorEngine::Service> {
        // The co_return below is never reached, but it makes the lambda a coroutine. The exception
        // is therefore stored in the task and comes out where the engine awaits it, as a real
        // failure to make the service would.
        throw std::runtime_error("The tutor service is unreachable.");
        co_return TutorEngine::Service{};
    };
    engine =
        std::make_unique<TutorEngine>(model, audio, std::nullopt, std::nullopt, std::nullopt, failing, parts);
    view = std::make_unique<TutorReviewView>(
        model, *engine, [this] { ++exits; }, delivery);
    view->show();
    // The panel may appear while the walk is still unwinding, so both are waited for before the
    // screen is used further.
    ASSERT_TRUE(waitFor([&] { return view->content() == Content::stopped && !engine->running(); }));
    EXPECT_EQ(view->stopped()->title(), "Session stopped");
    EXPECT_NE(view->stopped()->description().indexOf("unreachable"), -1);
    EXPECT_FALSE(view->toolbarButton()->isVisibleTo(view.get()));
    screenshot("walk-stopped");
    view->stopped()->doneButton()->click();
    // The counter runs on from the first half of the test: one exit there and one here.
    EXPECT_EQ(exits, 2);
}

TEST_F(WalkScreenTest, SaysWhenNoSoundCanBePlayed) {
    ears->heard = {"the Seine"};
    audio->sounds = false;
    showWalk();
    EXPECT_FALSE(view->noSoundNotice()->isVisibleTo(view.get())); // nothing played yet
    ASSERT_TRUE(atGate(1));
    ASSERT_TRUE(waitFor([&] { return view->noSoundNotice()->isVisibleTo(view.get()); }));
    EXPECT_EQ(view->noSoundNotice()->text().toStdString(), WalkScreenText::noSound());
    // The line above would accept any wording as long as the screen and WalkScreenText agree; this
    // one pins the opening words themselves. The cut at 38 characters falls inside the last word.
    EXPECT_EQ(view->noSoundNotice()->text().left(38), "No sound can be played on this compute");
    EXPECT_TRUE(testing_support::drawn(view->grab().toImage()).looksDrawn());
    screenshot("walk-no-sound");

    // Sound back: the next line played clears it.
    audio->sounds = true;
    // Lets the held answer through, so the walk goes on to play its next line, this time with
    // sound.
    open();
    ASSERT_TRUE(waitFor([&] { return !view->noSoundNotice()->isVisibleTo(view.get()); }));
}

// An answer's line is synced after the walk goes on: when the disk refuses that sync, the answer stays
// recorded and the screen says it may not be on the disk yet, in the teacher's language, to the recap.
TEST_F(WalkScreenTest, SaysWhenTheDiskDidNotConfirmTheAnswers) {
    struct Case {
        TeacherLanguage language;
        const char* starts;
    };
    for (const Case& example : {
             Case{TeacherLanguage::en, "Your spoken answers are recorded, but the disk did not confirm"},
             Case{TeacherLanguage::fr, "Tes réponses à voix haute sont enregistrées, mais le disque n’a pas confirmé"},
         }) {
        SCOPED_TRACE(example.starts);
        TeacherLanguage::setOverride(example.language);
        // Both rounds write to the same log, so lines are counted from where the round began. The
        // gate's counts are put back to zero in place, because clock and ears hold the same
        // object; this round's first answer is then gate 1 again.
        const size_t linesBefore = logged().size();
        *gate = Gate{};
        testing::RefusedDisk disk(sandbox.sync->config.localLogURL);
        ears->heard = {"the Seine"};
        showWalk();
        ASSERT_TRUE(atGate(1));
        EXPECT_FALSE(view->diskNotice()->isVisibleTo(view.get())); // nothing answered yet
        open();
        // The walk arrives at the verdict whether or not the log reached the disk, so the notice
        // may come later than the gate and has a wait of its own.
        ASSERT_TRUE(atGate(2));
        ASSERT_TRUE(waitFor([&] { return view->diskNotice()->isVisibleTo(view.get()); }));
        EXPECT_EQ(disk.refused(), 1);
        EXPECT_EQ(logged().size(), linesBefore + 1);
        EXPECT_TRUE(view->diskNotice()->text().startsWith(QString::fromUtf8(example.starts)))
            << view->diskNotice()->text().toStdString();
        engine->stop();
        ASSERT_TRUE(waitFor([&] { return !engine->running(); }));
        EXPECT_TRUE(view->diskNotice()->isVisibleTo(view.get())) << "gone once the walk ended";
        // The view must go before the next round: showWalk() replaces the engine first, and a view
        // left over from this round would still refer to the destroyed one.
        view.reset();
        engine.reset();
    }
}

TEST_F(WalkScreenTest, ReminderOfferStates) {
    // Makes a reminder prompt for a given number of reviewed cards and a given delivery outcome.
    // The outcome is captured by copy because the coroutine runs on a later click, after this call
    // has returned. Settings are shared between the prompts, so the order of the cases below
    // matters.
    auto offer = [&](int reviewed, WalkReminderDelivery::Outcome outcome) {
        WalkReminderDelivery given{
            [outcome](const Store*) -> QCoro::Task<WalkReminderDelivery::Outcome> { co_return outcome; },
            []() -> QCoro::Task<> { co_return; }, [](const Store*) {}};
        return std::make_unique<WalkReminderPromptView>([this] { return model.store(); }, reviewed, true,
                                                        given);
    };
    using State = WalkReminderPromptView::State;
    EXPECT_EQ(offer(0, WalkReminderDelivery::Outcome::planned)->state(), State::hidden);

    // Refused: the setting goes back off and the note shows; asking again runs the flow again.
    auto refused = offer(2, WalkReminderDelivery::Outcome::refused);
    refused->remindMe()->click();
    ASSERT_TRUE(waitFor([&] { return refused->state() == State::refused; }));
    // The setting has to be present and false; an absent value would not compare equal to false.
    EXPECT_EQ(Settings::shared().boolean("walkReminderEnabled"), false);
    EXPECT_EQ(refused->noteText(),
              "Allow notifications for Veruduva in system settings to receive this reminder.");

    // Nothing can deliver a notification here: no confirmation, the offer says so.
    auto undeliverable = offer(2, WalkReminderDelivery::Outcome::undeliverable);
    undeliverable->remindMe()->click();
    ASSERT_TRUE(waitFor([&] { return undeliverable->state() == State::undeliverable; }));
    EXPECT_EQ(Settings::shared().boolean("walkReminderEnabled"), false);
    EXPECT_EQ(undeliverable->noteText().toStdString(), WalkScreenText::reminderUndeliverable());

    // "Not now" hides this offer and every later one.
    auto dismissed = offer(2, WalkReminderDelivery::Outcome::planned);
    dismissed->notNow()->click();
    EXPECT_EQ(dismissed->state(), State::hidden);
    // A new prompt, which would be offered if the choice had been kept in the dismissed object
    // alone: it is the stored setting that hides it.
    EXPECT_EQ(offer(3, WalkReminderDelivery::Outcome::planned)->state(), State::hidden);

    // Once reminders are on, later recaps offer nothing.
    Settings::shared().remove("walkReminderPromptDismissed");
    // The dismissal is removed first, since it would hide the prompt by itself and the check would
    // say nothing about reminders being on.
    Settings::shared().setBoolean("walkReminderEnabled", true);
    EXPECT_EQ(offer(3, WalkReminderDelivery::Outcome::planned)->state(), State::hidden);
}

TEST_F(WalkScreenTest, TalkOfferFollowsTheOpenVerdict) {
    ears->heard = {"the Seine"};
    ears->holdReplies = true;
    showWalk({1000, 640}, TutorEngine::Dives{});
    // showWalk() has just set `holding`, so it is cleared after it. The verdict's own pause then
    // runs through, and with `holdReplies` set the second gate is the listen after the verdict,
    // the moment in which a talk can be asked for.
    clock->holding = nullptr;
    ASSERT_TRUE(atGate(1));
    open();
    ASSERT_TRUE(atGate(2)); // the verdict is open, the walk listening after it
    WalkVerdict* verdict = view->walking()->verdict();
    ASSERT_TRUE(engine->verdictOpen());
    EXPECT_TRUE(verdict->talkButton()->isVisibleTo(view.get()));
    EXPECT_EQ(verdict->talkButton()->text(), "Talk about it");
    screenshot("walk-verdict-talk");
    verdict->talkButton()->click();
    EXPECT_TRUE(engine->talkRequested());
    EXPECT_FALSE(verdict->talkButton()->isVisibleTo(view.get()));
    // click() works on a hidden button as long as it is enabled, so the second request does reach
    // the handler.
    verdict->talkButton()->click(); // a second request changes nothing
    EXPECT_TRUE(engine->talkRequested());
}

TEST_F(WalkScreenTest, RecapRowsAndTheDetailSheetOpenAConversation) {
    ears->heard = {"the Seine", "a102", "a103"};
    DiveStore stored;
    stored.url = sandbox.support() / "dives.jsonl";
    auto library = std::make_shared<DiveLibrary>(stored);
    showWalk({800, 700}, TutorEngine::Dives{library, &AppModel::diveImage, std::nullopt});
    // Every gate the walk waits at is opened as it is reached, to the end of the walk.
    ASSERT_TRUE(waitFor([&] {
        // The condition opens gates while it is polled, so the walk runs to its end without a
        // fixed number of gates. The released audio is part of the wait because the talk buttons
        // are expected to be enabled after it.
        if (gate->reached > gate->opened) open();
        return engine->results().size() == 3 && !engine->running() && engine->audioReleased();
    }));
    ASSERT_EQ(view->content(), Content::recap);
    auto rows = rowsOf(view->recapRows());
    ASSERT_EQ(rows.size(), 3u);
    ASSERT_NE(talkButtonOf(rows[0]), nullptr);
    EXPECT_TRUE(talkButtonOf(rows[0])->isEnabled());
    EXPECT_EQ(talkButtonOf(rows[0])->text(), "Talk about it");
    screenshot("walk-recap-talk");

    // From the detail sheet: the conversation opens only once the sheet has gone.
    QMouseEvent press(QEvent::MouseButtonRelease, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(rows[1]->about(), &press);
    ASSERT_TRUE(view->openedReview());
    ASSERT_NE(talkButtonOf(view->openedReview()), nullptr);
    ASSERT_TRUE(view->openedReview()->review().card);
    // Read before the click, because the sheet and the review it holds are gone by the time the
    // conversation opens.
    const int64_t openedCard = view->openedReview()->review().card->cid;
    talkButtonOf(view->openedReview())->click();
    ASSERT_TRUE(waitFor([&] { return view->diveSheet() != nullptr; }));
    EXPECT_FALSE(view->openedReview());
    DiveSheet* sheet = view->diveSheet();
    EXPECT_EQ(sheet->view()->dive().card().cid, openedCard);
    // The walk is over, so a conversation opened from the recap carries no walk.
    EXPECT_FALSE(sheet->view()->dive().walk().has_value());
    sheet->view()->dive().hangUp(DiveSession::Ending::learner);
    sheet->view()->doneButton()->click();
    ASSERT_TRUE(waitFor([&] { return !view->diveSheet(); }));
    EXPECT_EQ(view->content(), Content::recap);
}

TEST_F(WalkScreenTest, StarterDeckStepLeavesForTheAddCardsSheet) {
    // Both cards belong to the starter deck, one of them to a subdeck under it ("::" separates the
    // levels), so the step has to recognise subdecks as well.
    nlohmann::json bundle =
        bundleJson({cardJson(201, "General knowledge"), cardJson(202, "General knowledge::Art")});
    sandbox.writeBundle(bundle);
    model.reload();
    StarterDeckNextStepView step([this] { return model.store(); }, true, [this] { ++exits; });
    EXPECT_FALSE(step.isHidden());
    step.button()->click();
    EXPECT_EQ(exits, 1);
    // The step opens nothing itself. It leaves this setting and calls its exit; the deck screen
    // reads the setting when the walk is left, opens the add-cards sheet and removes it.
    EXPECT_EQ(Settings::shared().boolean("openNotesDeckImportAfterWelcome"), true);

    // Without a loaded collection there is nothing to judge the decks by, and the step stays
    // hidden.
    StarterDeckNextStepView none([] { return nullptr; }, true, {});
    EXPECT_TRUE(none.isHidden());
    writeCollection(); // a deck of the learner's own
    StarterDeckNextStepView own([this] { return model.store(); }, true, {});
    EXPECT_TRUE(own.isHidden());
}

TEST_F(WalkScreenTest, AWalkOverTheScriptedServiceShowsQuestionHeardWordsAndVerdict) {
    // The service client, question preparer and speech of a real walk, over the in-process scripted service.
    TeacherLanguage::setOverride(TeacherLanguage::fr);
    // These are not the walk_testing classes of the same names that the fixture holds: this
    // service is reached through a client, and the ears are built from their list of answers.
    // Nothing here waits at the gate, so the walk runs through without open().
    auto [scripted, client] = ScriptedService::started();
    auto answers =
        std::make_shared<vellorin::ScriptedEars>(std::vector<std::string>{"la Seine", "a102", "a103"});
    const auto folder = sandbox.support() / "walk";
    std::filesystem::create_directories(folder);
    SyncManager& sync = *sandbox.sync;
    // A coroutine lambda's captures live in the function object and not in the coroutine's frame.
    // `client` and `answers` are read after the await, so the function object has to stay alive
    // until the service is made.
    TutorEngine::ServiceFactory overService =
        [client, answers, folder, &sync](const Store& store,
                                         const LanguageGuide& guide) -> QCoro::Task<TutorEngine::Service> {
        auto creating = ClientTutorPreparer::create(Config{folder}, store, client, guide,
                                                    ClientTutorPreparer::newSessionRef(), sync);
        std::shared_ptr<ClientTutorPreparer> preparer = co_await std::move(creating);
        TutorEngine::Service made;
        made.client = std::make_shared<ClientWalkService>(client);
        made.preparer = preparer;
        made.ears = [answers]() -> QCoro::Task<std::shared_ptr<WalkEars>> { co_return answers; };
        co_return made;
    };
    parts.supportDir = folder;
    engine = std::make_unique<TutorEngine>(model, audio, std::nullopt, std::nullopt, std::nullopt,
                                           overService, parts);
    view = std::make_unique<TutorReviewView>(
        model, *engine, [this] { ++exits; }, delivery);
    view->resize(900, 640);

    // What the screen showed at the first verdict.
    QString question, heard, grade, expected;
    QImage atVerdict;
    // Connected before show(), so the first verdict cannot slip by. The handler writes to locals
    // of this test; with the view as context, the fixture's view.reset() cuts the connection
    // before engine->stop() can emit again, when those locals are gone.
    QObject::connect(engine.get(), &TutorEngine::changed, view.get(), [&] {
        // A null image means that nothing was captured yet, so the first verdict wins over the
        // later two. If the engine reports feedback before the view shows the verdict, this
        // returns and waits for the next change.
        if (!atVerdict.isNull() || engine->phase().kind != Kind::feedback || !view->walking()->verdictShown())
            return;
        // Applies pending layouts at once, so the grab shows the verdict in its place, without
        // running other events inside the handler.
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        question = view->walking()->questionText();
        heard = view->walking()->heardText();
        grade = view->walking()->verdict()->gradeText();
        expected = view->walking()->verdict()->expectedText();
        atVerdict = view->grab().toImage();
    });
    view->show();
    ASSERT_TRUE(waitFor([&] { return engine->phase().kind == Kind::finished && !engine->running(); }))
        << CLIPhase(engine->phase());

    ASSERT_FALSE(atVerdict.isNull());
    EXPECT_EQ(question, "Which river runs through Paris?");
    EXPECT_EQ(heard, QString::fromUtf8("« la Seine »"));
    EXPECT_TRUE(grade.contains(QString::fromStdString(GradeStyle::name(gradeNumber(engine->results()[0].grade)))))
        << grade.toStdString();
    // French puts a space before the colon, here a no-break one; an ordinary space would not
    // compare equal.
    EXPECT_EQ(expected, QString::fromUtf8("Réponse attendue\u00A0: The Seine"));
    // Mostly text on the background: many colours (anti-aliased words), not a blank page.
    const auto drawn = testing_support::drawn(atVerdict);
    EXPECT_GT(drawn.colours, 20u);
    // More than one sample in 200 has to count as unlike: of 10,000 samples, at least 51. Written
    // as a multiplication, it loses nothing to integer division.
    EXPECT_GT(drawn.unlike * 200, drawn.sampled);
    if (const char* dir = std::getenv("VELLORIN_SCREENSHOT_DIR"))
        atVerdict.save(QString("%1/walk-service-verdict.png").arg(dir));

    // Three answers, three verdicts from the service, then the recap.
    ASSERT_EQ(view->content(), Content::recap);
    EXPECT_EQ(view->recapHeader()->countText(), QString::fromUtf8("3 cartes révisées"));
    EXPECT_EQ(scripted->verdictCount, 3);
    screenshot("walk-service-recap");
}

TEST_F(WalkScreenTest, RegistryMakesTheWalkScreen) {
    engine = std::make_unique<TutorEngine>(model, audio, std::nullopt, std::nullopt, std::nullopt, factory(),
                                           parts);
    ScreenRegistry registry;
    // An unregistered factory must yield something other than the walk screen. A registry of its
    // own keeps the application's one untouched, and the widgets are locals, so they go before the
    // engine they were given. They are never shown, so no walk starts.
    std::unique_ptr<QWidget> placeholder(registry.makeWalk({model, *engine, [this] { ++exits; }}));
    EXPECT_EQ(dynamic_cast<TutorReviewView*>(placeholder.get()), nullptr);
    registerWalkScreen(registry);
    std::unique_ptr<QWidget> made(registry.makeWalk({model, *engine, [this] { ++exits; }}));
    EXPECT_NE(dynamic_cast<TutorReviewView*>(made.get()), nullptr);
}

TEST(WalkPictureLoader, ANewerMomentDropsTheOlderCardsPictures) {
    ensureApplication();
    StoreSandbox sandbox;
    nlohmann::json cards = {cardJson(1, "A"), cardJson(2, "A")};
    for (auto& card : cards)
        card["notetype_id"] = 1, card["ord"] = 0;
    nlohmann::json bundle = bundleJson(cards);
    bundle["notetypes"] = {{"1", basicNotetype()}};
    sandbox.writeBundle(bundle);
    Store store = Store::load(*sandbox.sync);
    // Copies, so the fields set below change what the loader is given and not the store's own
    // cards.
    BundleCard first = *store.card(1), second = *store.card(2);
    first.fields = FieldMap{{"Front", "<img src=\"one.png\">"}};
    second.fields = FieldMap{{"Front", "<img src=\"two.png\"><img src=\"missing.png\">"}};
    std::filesystem::create_directories(sandbox.support() / "pics");
    for (const char* name : {"one.png", "two.png"})
        QImage(QSize(30, 20), QImage::Format_RGB32)
            .save(QString::fromStdString((sandbox.support() / "pics" / name).string()));
    std::optional<BundleCard> current = first;
    WalkPictureLoader loader(
        [&] { return current; }, [&] { return &store; },
        [&](const std::string& name, const Store&) -> std::optional<std::filesystem::path> {
            // Gives a path for any name, including missing.png, so it is left to the loader to
            // notice that the file is not there.
            return sandbox.support() / "pics" / name;
        });
    loader.setMoment(TutorEngine::PictureMoment{CardID(1), false});
    current = second;
    // Follows the first moment without letting events run in between, so the first card's pictures
    // are overtaken before they can be shown. The loader asks for the card through the callback,
    // which is why `current` is changed first.
    loader.setMoment(TutorEngine::PictureMoment{CardID(2), false});
    ASSERT_TRUE(waitFor([&] { return loader.settled(); }));
    // The names list what the card refers to, the missing file included, while the pictures list
    // what could be loaded. Code that pairs the two must match by name and not by position.
    EXPECT_EQ(loader.shown().names, (std::vector<std::string>{"two.png", "missing.png"}));
    ASSERT_EQ(loader.shown().pictures.size(), 1u); // the missing file is skipped
    EXPECT_EQ(loader.shown().pictures[0].name, "two.png");

    // No moment means no card on screen. The pictures go at once, so there is no wait before the
    // check.
    loader.setMoment(std::nullopt);
    EXPECT_TRUE(loader.shown().names.empty());
}

} // namespace
} // namespace vellorin
