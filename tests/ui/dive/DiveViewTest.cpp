// The conversation screen over a session with a scripted link and a silent
// audio engine: what shows in each phase, the bubbles, the earlier
// conversations, the keys, and the conversation button. With
// VELLORIN_SCREENSHOT_DIR set, a picture of each phase is written there.
#include "ui/dive/DiveView.hpp"

#include "core/base/TeacherLanguage.hpp"
#include "live/app/AppModel.hpp"
#include "live/app/StudyMode.hpp"
#include "tests/core/store/StoreSandbox.hpp"
#include "tests/live/dive/DiveFakes.hpp"
#include "tests/ui/Drawn.hpp"
#include "tests/ui/UiApplication.hpp"
#include "ui/shell/MainWindow.hpp"
#include "ui/kit/ScreenRegistry.hpp"

#include <QKeyEvent>
#include <QKeySequence>
#include <QPointer>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <cstdlib>

namespace vellorin {
namespace {

using testing_support::bundleJson;
using testing_support::cardJson;
using testing_support::ensureApplication;
using testing_support::waitFor;
using Phase = DiveSession::Phase;

// The id matches the card that SetUp puts in the bundle, so a talk recorded from here counts as an
// earlier conversation of the card every test session is about. Only the time and length vary
// between callers.
DiveRecord earlierTalk(double ts, int64_t seconds) {
    DiveRecord record;
    record.ts = ts;
    record.iso = "x";
    record.card_id = 7;
    record.seconds = seconds;
    record.turns = {{"teacher", "Myron worked in bronze."}, {"learner", "Ah, so the marble is a copy."}};
    record.ended_by = "goodbye";
    return record;
}

class DiveViewTest : public ::testing::Test {
protected:
    // The order matters: the bundle has to be on disk in the sandbox before Store::load reads it,
    // and session() later takes its card from that store.
    void SetUp() override {
        ensureApplication();
        // Many expectations compare literal English labels, and the override is process-wide, so
        // it is fixed here rather than left to the machine's settings.
        TeacherLanguage::setOverride(TeacherLanguage::en);
        nlohmann::json card = cardJson(7, "Art");
        card["spoken_question"] = "Who sculpted the Discobolus?";
        card["expected_answer"] = "Myron";
        sandbox.writeBundle(bundleJson({card}));
        store = std::make_shared<const Store>(Store::load(*sandbox.sync));
        DiveStore dives;
        // Conversations are written inside the sandbox, so records saved by one test stay out of
        // the user's own data.
        dives.url = sandbox.support() / "dives.jsonl";
        library = std::make_shared<DiveLibrary>(dives);
    }
    // Clears the French override the last test sets as well as the English one, so neither leaks
    // into other tests of the same process.
    void TearDown() override { TeacherLanguage::setOverride(std::nullopt); }

    // Builds a session on the sandbox card with fake parts. Sessions made in one test share the
    // engine log, clock and library, but each one that opens a link replaces the fixture's link,
    // so push() speaks to the latest.
    std::shared_ptr<DiveSession> session(std::optional<DiveWalk> walk = std::nullopt) {
        DiveSession::Parts parts;
        parts.client = [] { return std::shared_ptr<VeruduvaClient>(); };
        // The link is made only when the session asks for one, and the null client is ignored.
        // Until then the member is null, which is why tests wait for both the link and its stream
        // before pushing. The lambda holds the fixture, which must outlive the session.
        parts.link = [this](std::shared_ptr<VeruduvaClient>) {
            link = std::make_shared<test::ScriptedLink>();
            return link;
        };
        parts.audio = test::fakeAudio(engine, clock);
        parts.microphoneAllowed = []() -> QCoro::Task<bool> { co_return true; };
        parts.remote = std::make_shared<test::CountingRemote>();
        parts.clock = clock;
        // An hour is longer than any test runs, so the periodic tick does not fire by itself; a
        // test that needs one calls tick() and gets the same result on each run.
        parts.tickEvery = std::chrono::hours(1);
        return std::make_shared<DiveSession>(store->cards[0], store, library, nullptr, std::move(walk),
                                             DiveSession::Microphone::own(), parts);
    }
    // Needs a link that is already open. Processing events afterwards lets queued work reach the
    // session and the view before the caller's next expectation.
    void push(DiveEvent event) {
        link->push(std::move(event));
        QApplication::processEvents();
    }
    // Grabs and checks the drawing on each run, whether or not pictures are wanted. With busy
    // false, more than 20 colours are enough.
    void picture(QWidget& view, const char* name, bool busy = true) {
        QApplication::processEvents();
        QImage image = view.grab().toImage();
        const auto seen = testing_support::drawn(image);
        // Connecting, the screen is mostly its empty transcript.
        EXPECT_TRUE(busy ? seen.looksDrawn() : seen.colours > 20) << name;
        // QImage::save does not create directories, so the folder must exist already.
        if (const char* folder = std::getenv("VELLORIN_SCREENSHOT_DIR"))
            image.save(QString::fromUtf8(folder) + "/dive-" + name + ".png");
    }

    // Declared first and so destroyed last, after the store and library that use its files.
    testing_support::StoreSandbox sandbox;
    std::shared_ptr<const Store> store;
    std::shared_ptr<DiveLibrary> library;
    std::shared_ptr<test::HandClock> clock = std::make_shared<test::HandClock>();
    std::shared_ptr<test::EngineLog> engine = std::make_shared<test::EngineLog>();
    std::shared_ptr<test::ScriptedLink> link;
};

TEST_F(DiveViewTest, FromConnectingToEnded) {
    // Recorded before the view is built, because the toggle's text is checked straight after
    // construction.
    library->record(earlierTalk(1'767'000'000, 150));
    int closed = 0;
    auto dive = session();
    DiveView view(dive, [&] { ++closed; });
    EXPECT_EQ(view.earlierToggle()->text(), "1 earlier conversation");
    view.show();
    ASSERT_TRUE(waitFor([&] { return link && link->stream; }, 5000));
    view.show(); // a second showing starts nothing more
    EXPECT_EQ(engine->starts, 1);
    EXPECT_EQ(view.statusLabel()->text(), "Connecting\u2026");
    EXPECT_FALSE(view.muteButton()->isEnabled());
    EXPECT_TRUE(view.endButton()->isVisible());
    EXPECT_FALSE(view.doneButton()->isVisible());
    EXPECT_FALSE(view.walkHint()->isVisible());
    picture(view, "connecting", false);

    push(DiveEvent::ready());
    push(DiveEvent::teacherText("Myron cast the Discobolus in bronze, around 450 BC."));
    clock->advance(3.5);
    push(DiveEvent::learnerText("Why do people say Phidias?"));
    clock->advance(3.5);
    push(DiveEvent::teacherText("Phidias was his contemporary [laughs] and far more famous."));
    // One repeated byte gives a sound of constant level, so the meter's scale can be compared with
    // an exact number below.
    push(DiveEvent::teacherAudio(QByteArray(9600, '\x08')));
    // Run by hand because the session's own timer is an hour away; the status and the meter are
    // read after it.
    dive->tick();
    // An assertion rather than an expectation, since the next lines index into the bubbles. The
    // stage direction "[laughs]" is dropped from the third one together with its extra space.
    ASSERT_EQ(view.bubbles().size(), 3u);
    EXPECT_EQ(view.bubbles()[2]->text(), "Phidias was his contemporary and far more famous.");
    EXPECT_EQ(view.bubbles()[1]->objectName(), "learnerBubble");
    EXPECT_TRUE(view.muteButton()->isEnabled());
    EXPECT_EQ(view.statusLabel()->text(), "Teacher speaking");
    EXPECT_TRUE(view.teacherMeter()->active());
    EXPECT_NEAR(view.teacherMeter()->scale(), 1.245, 1e-6);
    view.earlierToggle()->click();
    EXPECT_TRUE(view.showingEarlier());
    EXPECT_EQ(view.earlierToggle()->arrowType(), Qt::DownArrow);
    view.muteButton()->click();
    EXPECT_EQ(view.muteButton()->text(), "Unmute");
    EXPECT_EQ(view.learnerMeter()->accessibleName(), "You");
    picture(view, "live");

    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&view, &escape);
    // Once something has been said, Escape only starts the ending: the button stays visible but
    // muting is off until the link reports the end.
    EXPECT_EQ(dive->phase(), Phase::ending);
    EXPECT_FALSE(view.muteButton()->isEnabled());
    push(DiveEvent::ended("goodbye", 200));
    EXPECT_FALSE(view.endButton()->isVisible());
    EXPECT_FALSE(view.muteButton()->isVisible());
    EXPECT_TRUE(view.doneButton()->isVisible());
    // The length comes from the link's 200 seconds, which is 3.33 minutes and shows as 3. The hand
    // clock has moved only 7 seconds.
    EXPECT_EQ(view.endLabel()->text(), "3 min with the teacher. Transcript saved.");
    EXPECT_EQ(view.statusLabel()->text(), "Conversation ended");
    picture(view, "ended");
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&view, &enter);
    // The close callback has run exactly once over the whole test, so Escape during the
    // conversation did not trigger it.
    EXPECT_EQ(closed, 1);
}

TEST_F(DiveViewTest, InsideAWalk) {
    auto dive = session(DiveWalk{"Phidias", "wrong", ""});
    DiveView view(dive, [] {});
    view.show();
    ASSERT_TRUE(waitFor([&] { return link && link->stream; }, 5000));
    push(DiveEvent::ready());
    EXPECT_TRUE(view.walkHint()->isVisible());
    EXPECT_EQ(view.endButton()->text(), "Back to cards");
    // Nothing was recorded in the library for this test, so there is no earlier conversation to
    // offer.
    EXPECT_FALSE(view.earlierToggle()->isVisible());
    push(DiveEvent::teacherText("Let's see."));
    // The audio keeps changing devices: its problem shows under the transcript while the conversation winds down.
    for (int i = 0; i < 3; ++i) engine->configurationChange();
    // Three device changes in a row make the session give up with an error. As the teacher has
    // spoken, it passes through ending and waits for the link.
    EXPECT_EQ(dive->phase(), Phase::ending);
    EXPECT_EQ(dive->endedBy(), DiveSession::Ending::error);
    EXPECT_TRUE(view.problemLine()->isVisible());
    EXPECT_TRUE(view.problemLine()->text().contains("The audio kept switching between devices"));
    push(DiveEvent::failed("Gone.", std::nullopt));
    // The link's failure message takes over as the end label, and the earlier problem line goes
    // away.
    EXPECT_FALSE(view.problemLine()->isVisible());
    EXPECT_EQ(view.endLabel()->text(), "Gone.");
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    auto other = session(DiveWalk{});
    DiveView second(other, [] {});
    second.show();
    ASSERT_TRUE(waitFor([&] { return link && link->stream; }, 5000));
    push(DiveEvent::ready());
    QApplication::sendEvent(&second, &escape);
    // In a walk, Escape means moving on to the next card. With nothing said, the session is ended
    // at once, without waiting for an event from the link.
    EXPECT_EQ(other->endedBy(), DiveSession::Ending::next);
    EXPECT_EQ(other->phase(), Phase::ended);
    EXPECT_FALSE(second.doneButton()->isVisible());
    EXPECT_EQ(second.endLabel()->text(), "Back to the cards."); // nothing was said
}

TEST_F(DiveViewTest, TheSheetStaysWhileTheConversationRuns) {
    QWidget host;
    // The sheet deletes itself once it is dismissed, so the test holds it through a QPointer,
    // which turns null at that moment.
    QPointer<DiveSheet> sheet = new DiveSheet(session(), &host);
    sheet->open();
    ASSERT_TRUE(waitFor([&] { return link && link->stream; }, 5000));
    // While the conversation runs, both ways out are refused: reject() leaves the sheet open and
    // close() returns false.
    sheet->reject();
    EXPECT_FALSE(sheet->close());
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    // After the hang-up the same reject() goes through. The deletion may come later from the event
    // loop, hence the wait.
    sheet->view()->dive().hangUp(DiveSession::Ending::learner);
    sheet->reject();
    ASSERT_TRUE(waitFor([&] { return sheet.isNull(); }, 2000));
}

// Keeps the application's quit from going on to close this test's windows
// and end its event loops; filters made after it see the quit first.
class QuitStopped : public QObject {
public:
    QuitStopped() { QCoreApplication::instance()->installEventFilter(this); }
    // Returning true swallows the quit, and every other event passes on untouched.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Quit) return false;
        seen = true;
        return true;
    }
    bool seen = false;
};

// Quitting asks every window to close first, and the sheet of a running
// conversation refused: the quit was called off and the application stayed.
TEST_F(DiveViewTest, QuittingHangsUpTheConversationSoTheSheetCloses) {
    // Must be made before the sheet: Qt runs the most recently installed filter first, so the
    // sheet's handling happens before this one stops the event.
    QuitStopped stopped;
    QWidget host;
    QPointer<DiveSheet> sheet = new DiveSheet(session(), &host);
    sheet->open();
    ASSERT_TRUE(waitFor([&] { return link && link->stream; }, 5000));
    push(DiveEvent::ready());
    // Something has to be said for there to be a conversation worth keeping, which the count of
    // one below relies on.
    push(DiveEvent::teacherText("Myron cast the Discobolus in bronze."));

    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
    // sendEvent is synchronous, so by now the quit has already ended the session and stored the
    // record. Unlike Escape, it does not stay in ending until the link answers.
    EXPECT_EQ(sheet->view()->dive().phase(), Phase::ended);
    EXPECT_EQ(library->store().conversations(7).size(), 1u);
    EXPECT_TRUE(sheet->close());
}

// The sheet over the main window, on a display whose platform binds a key to Quit.
class DiveSheetOnScreen : public DiveViewTest {};

// The window-modal sheet leaves the window's menus and shortcuts out of reach: its Quit key,
// pressed where the sheet's focus is, ends the conversation, keeps it, and quits.
TEST_F(DiveSheetOnScreen, TheQuitKeyEndsTheConversationAndQuits) {
    const QKeySequence quitKey(QKeySequence::Quit);
    if (quitKey.isEmpty()) GTEST_SKIP() << "this platform binds no key to Quit";
    QuitStopped stopped;
    AppModel model{*sandbox.sync};
    StudyMode mode{*sandbox.settings};
    ScreenRegistry registry;
    MainWindow window{model, mode, registry};
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 20'000));
    auto load = model.load();
    // Loading and the backup both have to finish before the sheet opens, so that neither is still
    // running when the key is pressed.
    ASSERT_TRUE(waitFor([&] { return load.isReady() && !model.loading() && !model.backupRunning(); }));
    QPointer<DiveSheet> sheet = new DiveSheet(session(), window.centralWidget());
    sheet->open();
    ASSERT_TRUE(waitFor([&] { return link && link->stream; }));
    push(DiveEvent::ready());
    push(DiveEvent::teacherText("Myron cast the Discobolus in bronze."));
    // No window manager hands the sheet the focus on this display.
    sheet->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet, 20'000));
    // The key is sent to the widget with the focus, so there must be one.
    ASSERT_TRUE(sheet->focusWidget());

    // The application quits only from its event loop, whose end hangs up whatever still runs:
    // what the key did is read before it.
    QWidget* focus = sheet->focusWidget();
    // Left empty until the timer's lambda runs, so a key press that never happened cannot pass for
    // an ended phase.
    std::optional<Phase> phase;
    size_t kept = 0;
    // A zero timer fires only once exec() is running, which puts the key press inside a live event
    // loop.
    QTimer::singleShot(0, [&] {
        QTest::keySequence(focus, quitKey);
        phase = sheet->view()->dive().phase();
        kept = library->store().conversations(7).size();
        // The quit itself is swallowed by the filter, so the loop has to be ended explicitly or
        // exec() would not return.
        QCoreApplication::exit(0);
    });
    QApplication::exec();
    EXPECT_TRUE(stopped.seen);
    EXPECT_EQ(phase, Phase::ended);
    EXPECT_EQ(kept, 1u);
    EXPECT_TRUE(sheet->close());
}

TEST_F(DiveViewTest, EarlierHeadingsAndTheButton) {
    struct Case {
        int64_t seconds;
        const char* minutes;
    };
    // Minutes round to the nearest, halves up, and never show below one: 89 seconds is 1.48 and
    // gives 1, 90 is 1.5 and gives 2, 150 is 2.5 and gives 3, while 0 and 20 are raised to 1. Only
    // the end of the heading is compared, leaving out the part before the length.
    for (const Case& c : std::vector<Case>{{20, " · 1 min"}, {89, " · 1 min"}, {90, " · 2 min"}, {150, " · 3 min"}, {0, " · 1 min"}})
        EXPECT_TRUE(DiveView::when(earlierTalk(1'767'000'000, c.seconds)).endsWith(QString::fromUtf8(c.minutes)))
            << c.seconds;
    library->record(earlierTalk(1'767'000'000, 60));
    library->record(earlierTalk(1'767'100'000, 60));
    DiveView view(session(), [] {});
    EXPECT_EQ(view.earlierToggle()->text(), "2 earlier conversations");
    // Changed before the second view is built, so that view takes its labels in French. It stays
    // in force for the button's accessible name further down.
    TeacherLanguage::setOverride(TeacherLanguage::fr);
    DiveView french(session(), [] {});
    EXPECT_EQ(french.earlierToggle()->text(), QString::fromUtf8("2 \u00e9changes pr\u00e9c\u00e9dents"));

    int pressed = 0;
    DiveButton button([&] { ++pressed; }, false);
    EXPECT_EQ(button.face(), CornerLight::Face::bubbles);
    // An earlier conversation changes the button's face to the lit one without building it anew.
    button.setHasEarlier(true);
    EXPECT_EQ(button.face(), CornerLight::Face::bubblesLit);
    EXPECT_EQ(button.accessibleName(), QString::fromUtf8("Approfondir\u00a0: discuter de cette carte"));
    button.click();
    EXPECT_EQ(pressed, 1);
}

} // namespace
} // namespace vellorin
