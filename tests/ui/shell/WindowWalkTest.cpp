// A walk started from the window: the deck screen's voice tutor button opens
// the voice-tutor page while the service is not set up, and otherwise starts
// a real walk over the window's seams, whose ears are the microphone. On a
// computer without a usable microphone the walk fails and says so; it never
// takes the application down.
#include "live/app/AppModel.hpp"
#include "live/app/StudyMode.hpp"
#include "live/app/WindowWalks.hpp"
#include "live/client/ServiceStandIn.hpp"
#include "live/speech/STTError.hpp"
#include "live/walk/ClientTutorPreparer.hpp"
#include "live/walk/ClientWalkService.hpp"
#include "tests/core/store/StoreSandbox.hpp"
#include "tests/ui/UiApplication.hpp"
#include "ui/shell/MainWindow.hpp"
#include "ui/study/DeckScreen.hpp"
#include "ui/study/StudyScreens.hpp"
#include "ui/walk/TutorReviewView.hpp"

#include <QPushButton>
#include <gtest/gtest.h>

namespace vellorin {
namespace {

using testing_support::bundleJson;
using testing_support::cardJson;
using testing_support::StoreSandbox;
using testing_support::waitFor;
using Kind = TutorEngine::Phase::Kind;

struct WindowWalkTest : ::testing::Test {
    WindowWalkTest() {
        testing_support::ensureApplication();
        sandbox.settings->setString("teacherLanguage", "en");
        sandbox.writeBundle(bundleJson({cardJson(1, "Geo"), cardJson(2, "Geo")}));
        model.reload();
        // The deck screen makes its walk screen from the application's registry.
        registerStudyScreens(registry, mode);
        registry.setWalkFactory([this](const WalkScreenContext& context) -> QWidget* {
            engine = &context.engine;
            return new TutorReviewView(context.model, context.engine, context.exit);
        });
    }
    ~WindowWalkTest() override { ScreenRegistry::application() = ScreenRegistry(); }

    // The walk's service: the scripted one, so no network is needed.
    TutorEngine::ServiceFactory scriptedService() {
        auto client = ScriptedService::started().second;
        return [this, client](const Store& store, const LanguageGuide& guide) -> QCoro::Task<TutorEngine::Service> {
            QCoro::Task<std::shared_ptr<ClientTutorPreparer>> creating = ClientTutorPreparer::create(
                Config{sandbox.support()}, store, client, guide, ClientTutorPreparer::newSessionRef(), *sandbox.sync);
            std::shared_ptr<ClientTutorPreparer> preparer = co_await std::move(creating);
            co_return TutorEngine::Service{std::make_shared<ClientWalkService>(client), preparer, {}};
        };
    }

    QPushButton* tutorButton(MainWindow& window) {
        auto* deck = dynamic_cast<DeckScreen*>(window.currentScreen());
        return deck ? deck->findChild<QPushButton*>("tutorButton") : nullptr;
    }

    StoreSandbox sandbox;
    AppModel model{*sandbox.sync};
    StudyMode mode{*sandbox.settings};
    ScreenRegistry& registry = ScreenRegistry::application();
    TutorEngine* engine = nullptr;
};

TEST_F(WindowWalkTest, WithoutTheServiceTheButtonOpensTheVoiceTutorPageAndWithItAWalkHearsTheWindowsEars) {
    bool setUp = false;
    int earsOpened = 0;
    registry.setWalkSetup({[&] { return setUp; }, [&] {
                               TutorEngine::Parts parts;
                               parts.supportDir = sandbox.support();
                               parts.sync = sandbox.sync.get();
                               parts.applicationService = scriptedService();
                               parts.microphone = [&]() -> QCoro::Task<std::shared_ptr<WalkEars>> {
                                   ++earsOpened;
                                   throw STTError::microphoneUnavailable();
                                   co_return std::shared_ptr<WalkEars>();
                               };
                               return parts;
                           }});
    MainWindow window(model, mode, registry);
    window.show();
    ASSERT_TRUE(tutorButton(window));
    EXPECT_EQ(tutorButton(window)->text().toStdString(), "Voice tutor \u2014 set it up");
    tutorButton(window)->click();
    ASSERT_TRUE(window.selection());
    EXPECT_EQ(window.selection()->kind, SidebarSelection::Kind::account);
    EXPECT_EQ(engine, nullptr);

    setUp = true;
    window.select(SidebarSelection::whole());
    ASSERT_TRUE(tutorButton(window));
    EXPECT_EQ(tutorButton(window)->text().toStdString(), "Voice tutor (2)");
    tutorButton(window)->click();
    ASSERT_NE(engine, nullptr);
    ASSERT_TRUE(waitFor([&] { return engine->phase().kind == Kind::failed && !engine->running(); }, 10'000));
    EXPECT_EQ(earsOpened, 1);
    EXPECT_FALSE(engine->phase().text.empty());
}

TEST_F(WindowWalkTest, TheLiveMicrophoneOpensOrTheWalkSaysWhyItCannot) {
    // Whatever this computer has (no sound server, a silent source, a real
    // microphone), the walk either listens or fails with a reason.
    registry.setWalkSetup({[] { return true; }, [&] {
                               TutorEngine::Parts parts = WindowWalks::parts();
                               parts.supportDir = sandbox.support();
                               parts.sync = sandbox.sync.get();
                               parts.applicationService = scriptedService();
                               return parts;
                           }});
    MainWindow window(model, mode, registry);
    window.show();
    ASSERT_TRUE(tutorButton(window));
    tutorButton(window)->click();
    ASSERT_NE(engine, nullptr);
    ASSERT_TRUE(waitFor([&] {
        return engine->phase().kind == Kind::listening || engine->phase().kind == Kind::failed;
    }, 15'000)) << static_cast<int>(engine->phase().kind);
    if (engine->phase().kind == Kind::failed) EXPECT_FALSE(engine->phase().text.empty());
    engine->stop();
    ASSERT_TRUE(waitFor([&] { return !engine->running(); }, 10'000));
    EXPECT_TRUE(engine->audioReleased());
}

} // namespace
} // namespace vellorin
