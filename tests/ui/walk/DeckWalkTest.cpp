// The deck screen's walk: the voice tutor button shows the walk screen over a
// new walk of the deck when the service is set up, and asks for the tutor
// otherwise; leaving the walk returns to the home and opens the add-cards
// sheet when the starter-deck step asked for it.
#include "core/base/Settings.hpp"
#include "live/app/AppModel.hpp"
#include "live/app/StudyMode.hpp"
#include "live/walk/TutorEngine.hpp"
#include "tests/core/store/StoreSandbox.hpp"
#include "tests/live/walk/WalkScript.hpp"
#include "tests/ui/UiApplication.hpp"
#include "ui/kit/ScreenRegistry.hpp"
#include "ui/study/DeckScreen.hpp"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <future>
#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>
#include <utility>

namespace vellorin {
namespace {

using testing_support::bundleJson;
using testing_support::cardJson;
using testing_support::StoreSandbox;

struct DeckWalkTest : ::testing::Test {
    DeckWalkTest() {
        testing_support::ensureApplication();
        sandbox.settings->setString("teacherLanguage", "en");
        sandbox.writeBundle(bundleJson({cardJson(1, "Geo"), cardJson(2, "Geo")}));
        model.reload();
        // A stand-in walk screen: the real one would start the walk against the real service.
        ScreenRegistry::application().setWalkFactory([this](const WalkScreenContext& context) -> QWidget* {
            engines.push_back(&context.engine);
            exit = context.exit;
            return new QLabel("walk");
        });
    }
    ~DeckWalkTest() override { ScreenRegistry::application() = ScreenRegistry(); }

    // A walk of two cards due on its day, asked for from a deck screen of "Geo"; its service is reached
    // only once `released`, so the walk waits there. Lives on the heap: the walk's parts refer to it.
    struct HeldWalk {
        std::shared_ptr<walk_testing::ScriptedService> service =
            std::make_shared<walk_testing::ScriptedService>();
        bool released = false;
        TutorEngine::Parts parts;
        std::unique_ptr<DeckScreen> screen;
    };
    std::unique_ptr<HeldWalk> heldWalk() {
        sandbox.writeBundle(bundleJson(
            {cardJson(1, "Geo", "2026-01-01T00:00:00Z"), cardJson(2, "Geo", "2026-01-02T00:00:00Z")}));
        model.reload();
        auto walk = std::make_unique<HeldWalk>();
        auto clock = std::make_shared<walk_testing::FakeClock>();
        clock->at = 1'767'400'000.0; // 2026-01-03
        auto preparer = std::make_shared<walk_testing::ScriptedPreparer>(sandbox.support());
        auto ears = std::make_shared<walk_testing::ScriptedEars>();
        walk->parts.clock = clock;
        walk->parts.supportDir = sandbox.support();
        HeldWalk* held = walk.get();
        walk->parts.applicationService =
            [held, preparer, ears](const Store&, const LanguageGuide&) -> QCoro::Task<TutorEngine::Service> {
            while (!held->released)
                co_await QCoro::sleepFor(std::chrono::milliseconds(2));
            co_return TutorEngine::Service{
                held->service, preparer,
                [ears]() -> QCoro::Task<std::shared_ptr<WalkEars>> { co_return ears; }};
        };
        walk->screen = std::make_unique<DeckScreen>(
            model, mode, "Geo",
            DeckScreen::Actions{[] {}, {}, [] { return true; }, {}, [held] { return held->parts; }});
        walk->screen->findChild<QPushButton*>("tutorButton")->click();
        return walk;
    }

    StoreSandbox sandbox;
    AppModel model{*sandbox.sync};
    StudyMode mode{*sandbox.settings};
    std::vector<TutorEngine*> engines;
    std::function<void()> exit;
    int tutorAsked = 0;
};

TEST_F(DeckWalkTest, VoiceTutorButtonWalksTheDeckWhenTheServiceIsSetUp) {
    bool setUp = false;
    DeckScreen screen(model, mode, "Geo", {[this] { ++tutorAsked; }, {}, [&] { return setUp; }});
    auto* button = screen.findChild<QPushButton*>("tutorButton");
    ASSERT_TRUE(button);
    button->click();
    EXPECT_EQ(tutorAsked, 1);
    EXPECT_EQ(screen.walk(), nullptr);

    setUp = true;
    button->click();
    ASSERT_NE(screen.walk(), nullptr);
    ASSERT_EQ(engines.size(), 1u);
    EXPECT_EQ(engines[0]->phase().kind, TutorEngine::Phase::Kind::idle); // the walk screen starts it
    EXPECT_FALSE(screen.beginTutor());                                   // one walk at a time

    Settings::shared().setBoolean("openNotesDeckImportAfterWelcome", true);
    exit();
    EXPECT_EQ(screen.walk(), nullptr);
    EXPECT_TRUE(model.importingCSV());
    EXPECT_FALSE(Settings::shared().boolean("openNotesDeckImportAfterWelcome").has_value());
}

// A walk begun from the keyboard takes the keys itself: its first tab stop is Exit, which a key
// pressed out of habit (Space) would otherwise press at once.
TEST_F(DeckWalkTest, AWalkBegunFromTheKeyboardLeavesItsExitUnfocused) {
    QPointer<QPushButton> exitButton;
    ScreenRegistry::application().setWalkFactory([&](const WalkScreenContext& context) -> QWidget* {
        engines.push_back(&context.engine);
        auto* walk = new QWidget;
        exitButton = new QPushButton("Exit", walk);
        exitButton->setFocusPolicy(Qt::TabFocus);
        return walk;
    });
    DeckScreen screen(model, mode, "Geo", {[] {}, {}, [] { return true; }});
    screen.show();
    QApplication::setActiveWindow(&screen);
    ASSERT_TRUE(testing_support::waitFor([&] { return QApplication::activeWindow() == &screen; }));
    auto* button = screen.findChild<QPushButton*>("tutorButton");
    ASSERT_TRUE(button);
    button->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(button->hasFocus());
    button->click();
    ASSERT_NE(screen.walk(), nullptr);
    ASSERT_TRUE(exitButton);
    EXPECT_FALSE(exitButton->hasFocus());
    EXPECT_TRUE(screen.walk()->hasFocus());
}

// Exit stops the walk at once; the walk still closes, its report sent, before its engine goes.
TEST_F(DeckWalkTest, AWalkLeftMidWayIsClosedAndReportedBeforeItsEngineGoes) {
    auto walk = heldWalk();
    auto& screen = walk->screen;
    ASSERT_EQ(engines.size(), 1u);
    QPointer<TutorEngine> engine(engines[0]);
    engine->start();
    ASSERT_TRUE(engine->running());
    // As the walk screen's Exit does.
    engine->stop();
    exit();
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(engine) << "the engine went while its walk was still closing";
    EXPECT_EQ(screen->walk(), nullptr);
    // The learner moves on to another screen before the walk has closed.
    screen.reset();
    ASSERT_TRUE(engine) << "the engine went with its deck screen while its walk was still closing";

    walk->released = true;
    EXPECT_TRUE(testing_support::waitFor([&] {
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return engine.isNull();
    }));
    ASSERT_EQ(walk->service->reports.size(), 1u);
    EXPECT_EQ(walk->service->reports[0].endReason, "user_stopped");
}

// The learner goes to another screen of the window (History, Stats) with the walk still on, never
// pressing Exit: the deck screen goes, and the walk it held still stops and closes, its report sent.
TEST_F(DeckWalkTest, AWalkWhoseDeckScreenGoesStillStopsAndIsReported) {
    auto walk = heldWalk();
    auto& screen = walk->screen;
    ASSERT_EQ(engines.size(), 1u);
    QPointer<TutorEngine> engine(engines[0]);
    engine->start();
    ASSERT_TRUE(engine->running());
    screen.reset();
    ASSERT_TRUE(engine) << "the engine went with its deck screen while its walk was still on";

    walk->released = true;
    EXPECT_TRUE(testing_support::waitFor([&] {
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return engine.isNull();
    }));
    ASSERT_EQ(walk->service->reports.size(), 1u);
    EXPECT_EQ(walk->service->reports[0].endReason, "user_stopped");
}

// The window asks for a walk on arrival once the service was set up for the
// deck: the home begins one when there is something to walk; else, with new
// cards held back from walks, it asks whether walks may introduce them.
TEST_F(DeckWalkTest, ArrivalAfterTheServiceWasSetUpWalksOrAsksAboutHeldBackNewCards) {
    bool asked = true;
    const auto consume = [&] { return std::exchange(asked, false); };
    {
        DeckScreen screen(model, mode, "Geo", {{}, {}, [] { return true; }, consume});
        screen.show();
        ASSERT_TRUE(testing_support::waitFor([&] { return screen.walk() != nullptr; }));
        EXPECT_FALSE(asked);
        EXPECT_EQ(engines.size(), 1u);
    }

    // Only new cards, which walks do not introduce by default.
    nlohmann::json cards = nlohmann::json::array();
    for (int64_t cid : {11, 12}) {
        nlohmann::json card = cardJson(cid, "Langues");
        card["reviews"] = 0;
        card["position"] = cid;
        card["state"] = {{"state", 1}, {"due", "2023-11-14T22:13:20Z"}};
        cards.push_back(card);
    }
    sandbox.writeBundle(bundleJson(cards));
    model.reload();
    asked = true;
    DeckScreen screen(model, mode, "Langues", {{}, {}, [] { return true; }, consume});
    screen.show();
    ASSERT_TRUE(testing_support::waitFor([&] { return screen.arrivalPrompt() != nullptr; }));
    EXPECT_FALSE(asked);
    QMessageBox* prompt = screen.arrivalPrompt();
    EXPECT_EQ(prompt->text(), "No due cards today");
    QAbstractButton* accept = prompt->buttons().at(0);
    for (QAbstractButton* button : prompt->buttons())
        if (prompt->buttonRole(button) == QMessageBox::AcceptRole) accept = button;
    EXPECT_EQ(accept->text(), "Ask new cards on a walk (2)");
    // The switch is written at once; the walk begins once the collection read back holds it.
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    model.setLoader([this, opened] {
        opened.wait();
        return Store::load(*sandbox.sync);
    });
    accept->click();
    EXPECT_EQ(sandbox.contentLines().size(), 1u);
    EXPECT_FALSE(screen.home()->isEnabled());
    EXPECT_EQ(screen.walk(), nullptr);
    gate.set_value();
    ASSERT_TRUE(testing_support::waitFor([&] { return screen.walk() != nullptr; }));
    EXPECT_TRUE(model.store()->deckOverrides.at("Langues").walkNew);
}

} // namespace
} // namespace vellorin
