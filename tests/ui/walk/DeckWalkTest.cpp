// The deck screen's walk: the voice tutor button shows the walk screen over a
// new walk of the deck when the service is set up, and asks for the tutor
// otherwise; leaving the walk returns to the home and opens the add-cards
// sheet when the starter-deck step asked for it.
#include "core/base/Settings.hpp"
#include "live/app/AppModel.hpp"
#include "live/app/StudyMode.hpp"
#include "live/walk/TutorEngine.hpp"
#include "tests/core/store/StoreSandbox.hpp"
#include "tests/ui/UiApplication.hpp"
#include "ui/ScreenRegistry.hpp"
#include "ui/study/DeckScreen.hpp"

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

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

} // namespace
} // namespace vellorin
