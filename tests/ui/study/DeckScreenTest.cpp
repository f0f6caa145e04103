// The deck screen and its visual review on the offscreen platform, over a
// small sandboxed collection through the real app model: the home's counts
// and buttons, a review driven by the keys down to the session-complete
// panel, undo and deletion with their review lines, Pass/Fail mode, the
// delete confirmation, and the screen the window's registry makes.
#include "ui/study/DeckScreen.hpp"

#include "core/base/Diag.hpp"
#include "core/base/Files.hpp"
#include "core/base/Keychain.hpp"
#include "core/base/Settings.hpp"
#include "core/collection/ISO.hpp"
#include "core/log/DeviceRecord.hpp"
#include "core/log/ReviewLog.hpp"
#include "core/media/ImageError.hpp"
#include "core/store/AnswerImage.hpp"
#include "core/store/StudyQueues.hpp"
#include "core/store/SyntheticCollection.hpp"
#include "live/app/AppModel.hpp"
#include "live/app/StudyMode.hpp"
#include "live/client/MnemonicCoach.hpp"
#include "live/client/PictureDownload.hpp"
#include "live/study/VisualSession.hpp"
#include "tests/core/base/SilentWave.hpp"
#include "tests/core/collection/ReviewLine.hpp"
#include "tests/core/store/StoreSandbox.hpp"
#include "tests/live/client/LoopbackService.hpp"
#include "tests/ui/Drawn.hpp"
#include "tests/ui/TabStops.hpp"
#include "tests/ui/UiApplication.hpp"
#include "ui/card/CardWebView.hpp"
#include "ui/decks/CardBrowserView.hpp"
#include "ui/decks/DeckScreens.hpp"
#include "ui/kit/PlaceholderScreen.hpp"
#include "ui/kit/ScreenRegistry.hpp"
#include "ui/shell/MainWindow.hpp"
#include "ui/study/CardTools.hpp"
#include "ui/study/StudyCoach.hpp"
#include "ui/study/StudyScreens.hpp"
#include "ui/study/VisualReviewView.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolBar>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <cstdlib>
#include <ctime>
#include <future>
#include <gtest/gtest.h>

namespace vellorin {
namespace {

using testing_support::bundleJson;
using testing_support::cardJson;
using testing_support::StoreSandbox;

using testing_support::ensureApplication;

nlohmann::json newCard(int64_t cid, int64_t position, const std::string& deck) {
    nlohmann::json card = cardJson(cid, deck);
    card["reviews"] = 0;
    card["position"] = position;
    card["state"] = {{"state", 1}, {"due", "2023-11-14T22:13:20Z"}};
    return card;
}

using testing_support::waitFor;

// The placeholder a slot shows (it has no meta-object of its own, so findChild cannot tell it apart).
PlaceholderScreen* placeholderIn(const QWidget* parent) {
    for (QWidget* child : parent->findChildren<QWidget*>())
        if (auto* placeholder = dynamic_cast<PlaceholderScreen*>(child)) return placeholder;
    return nullptr;
}

void press(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool held = false) {
    QKeyEvent down(QEvent::KeyPress, key, modifiers, QString(), held);
    QApplication::sendEvent(target, &down);
}

struct DeckScreenTest : ::testing::Test {
    DeckScreenTest() {
        Diag::setDirectoryOverride(sandbox.support());
        sandbox.settings->setString("teacherLanguage", "en");
        // "Verbs": three reviews due and two new cards; "Nouns": one review due.
        nlohmann::json cards = nlohmann::json::array();
        for (int64_t cid : {101, 102, 103})
            cards.push_back(cardJson(cid, "Verbs"));
        cards.push_back(newCard(104, 1, "Verbs"));
        cards.push_back(newCard(105, 2, "Verbs"));
        cards.push_back(cardJson(201, "Nouns"));
        sandbox.writeBundle(bundleJson(cards));
        model.reload();
    }
    ~DeckScreenTest() override { Diag::setDirectoryOverride(std::nullopt); }

    std::unique_ptr<DeckScreen> screen(std::optional<std::string> deck) {
        auto made = std::make_unique<DeckScreen>(model, mode, std::move(deck),
                                                 DeckScreen::Actions{[this] { ++tutorAsked; }, {}});
        made->resize(900, 640);
        made->show();
        return made;
    }

    template <typename Widget = QWidget> static Widget* part(const QWidget& parent, const char* name) {
        auto* found = parent.findChild<Widget*>(name);
        EXPECT_TRUE(found) << name;
        return found;
    }
    static QString text(const QWidget& parent, const char* name) { return part<QLabel>(parent, name)->text(); }
    static std::vector<QString> counts(const QWidget& screen) {
        return {text(screen, "newCount"), text(screen, "learningCount"), text(screen, "reviewCount")};
    }
    static bool shows(const QWidget& parent, const char* name) { return part(parent, name)->isVisible(); }
    static QAction* toolbarAction(const VisualReviewView& view, const QString& label) {
        for (QAction* action : part<QToolBar>(view, "reviewToolbar")->actions())
            if (action->text() == label) return action;
        ADD_FAILURE() << label.toStdString();
        return nullptr;
    }

    std::vector<ReviewLogEntry> logLines() const {
        return ReviewLog::readLog(sandbox.sync->config.localLogURL).entries;
    }
    // A deletion or an undo is read back off the main thread: the run takes it once that is over.
    static void readBack(const VisualSession& run) {
        EXPECT_TRUE(waitFor([&] { return !run.busy(); }));
    }
    // Holds the model's reads of the collection till the gate is opened, or let go.
    std::promise<void> holdReads() {
        std::promise<void> gate;
        model.setLoader([this, opened = gate.get_future().share()] {
            opened.wait();
            return Store::load(*sandbox.sync);
        });
        return gate;
    }

    bool applicationReady = (ensureApplication(), true);
    StoreSandbox sandbox;
    AppModel model{*sandbox.sync};
    StudyMode mode{*sandbox.settings};
    int tutorAsked = 0;
};

TEST_F(DeckScreenTest, HomeShowsTheCountsAndButtonsOfItsDeck) {
    struct Case {
        std::optional<std::string> deck;
        const char* title;
        std::vector<QString> counts;
        bool studyEnabled;
        std::optional<QString> rest;
    };
    const Case cases[] = {
        {std::nullopt, "Whole collection", {"2", "0", "4"}, true, std::nullopt},
        {"Verbs", "Verbs", {"2", "0", "3"}, true, std::nullopt},
        {"Nouns", "Nouns", {"0", "0", "1"}, true, std::nullopt},
        {"Empty", "Empty", {"0", "0", "0"}, false, "No cards in Empty yet. Add one, or import a CSV."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        auto home = screen(c.deck);
        EXPECT_EQ(text(*home, "deckTitle"), c.title);
        EXPECT_EQ(counts(*home), c.counts);
        // The counts are one element for a screen reader, read together, not six bare labels.
        QAccessibleInterface* hero = QAccessible::queryAccessibleInterface(part(*home, "deckCountsHero"));
        ASSERT_TRUE(hero);
        EXPECT_EQ(hero->childCount(), 0);
        EXPECT_EQ(hero->text(QAccessible::Name),
                  c.counts[0] + " New, " + c.counts[1] + " Learning, " + c.counts[2] + " Due");
        auto* study = part<QPushButton>(*home, "studyButton");
        EXPECT_EQ(study->text(), "Study Now");
        EXPECT_EQ(study->isEnabled(), c.studyEnabled);
        EXPECT_EQ(shows(*home, "restLine"), c.rest.has_value());
        if (c.rest) {
            EXPECT_EQ(text(*home, "restLine"), *c.rest);
        }
        // No tutor service is set up here: the walk button offers to set it up and stays enabled.
        auto* tutor = part<QPushButton>(*home, "tutorButton");
        EXPECT_EQ(tutor->text(), "Voice tutor — set it up");
        EXPECT_TRUE(tutor->isEnabled());
        EXPECT_EQ(home->startVisualReview(), c.studyEnabled);
    }
    auto home = screen("Verbs");
    part<QPushButton>(*home, "tutorButton")->click();
    EXPECT_EQ(tutorAsked, 1);

    // French follows the teacher language at the next redraw.
    sandbox.settings->setString("teacherLanguage", "fr");
    auto french = screen(std::nullopt);
    EXPECT_EQ(text(*french, "deckTitle"), "Toute la collection");
    EXPECT_EQ(part<QPushButton>(*french, "studyButton")->text(), "Étudier");
}

TEST_F(DeckScreenTest, VisualOnlyScopeHoldsVoiceCardsForTheWalkUntilPutBack) {
    mode.setScope(StudyScope::visualOnly);
    auto home = screen("Nouns");
    EXPECT_EQ(counts(*home), (std::vector<QString>{"0", "0", "0"}));
    EXPECT_FALSE(part<QPushButton>(*home, "studyButton")->isEnabled());
    EXPECT_EQ(part<QPushButton>(*home, "studyButton")->text(), "Study visual cards");
    ASSERT_TRUE(shows(*home, "heldForWalk"));
    EXPECT_EQ(part<QPushButton>(*home, "heldForWalk")->text(), "1 held for the walk — put them back");
    EXPECT_FALSE(shows(*home, "restLine"));

    part<QPushButton>(*home, "heldForWalk")->click();
    EXPECT_EQ(mode.scope(), StudyScope::all);
    EXPECT_EQ(sandbox.settings->string("studyScope"), std::optional<std::string>("all"));
    EXPECT_FALSE(shows(*home, "heldForWalk"));
    EXPECT_EQ(counts(*home), (std::vector<QString>{"0", "0", "1"}));
    EXPECT_EQ(part<QPushButton>(*home, "studyButton")->text(), "Study Now");
}

// Space shows the answer and grades Good, the digits grade only once the
// answer shows, Ctrl+Z takes the last answer back with a correction line, and
// the last answer brings the session-complete panel; Esc returns home.
TEST_F(DeckScreenTest, KeysReviewTheDeckToTheEndWithUndo) {
    auto home = screen("Verbs");
    ASSERT_TRUE(home->startVisualReview());
    VisualReviewView* view = home->review();
    ASSERT_TRUE(view && view->isVisible());
    VisualSession& run = view->session();
    EXPECT_EQ(part<QLabel>(*view, "progress")->accessibleName(), "2 new, 0 learning, 3 due left");
    // A click shows the run's progress instead, and the choice is kept.
    auto* toggle = part<QPushButton>(*view, "study-progress-toggle");
    EXPECT_EQ(toggle->toolTip(), "Show progress bar");
    toggle->click();
    EXPECT_TRUE(shows(*view, "progressBar"));
    EXPECT_EQ(toggle->accessibleDescription(), "0 percent, 0 reviews done, 5 cards left");
    EXPECT_EQ(Settings::shared().boolean("studyShowsProgress"), std::optional<bool>(true));
    toggle->click();
    EXPECT_FALSE(shows(*view, "progressBar"));
    EXPECT_TRUE(shows(*view, "showAnswer"));
    EXPECT_FALSE(shows(*view, "grade1"));

    // Focus given to the card page comes back to the screen, which keeps the keys.
    QApplication::setActiveWindow(home.get());
    ASSERT_TRUE(waitFor([&] { return view->hasFocus(); }));
    part<CardWebView>(*view, "cardFace")->webView()->setFocus();
    EXPECT_TRUE(view->hasFocus());

    const int64_t first = run.current()->cid;
    press(view, Qt::Key_3); // the answer is hidden: the digit does nothing
    EXPECT_EQ(run.current()->cid, first);
    EXPECT_FALSE(run.revealed());
    press(view, Qt::Key_Space);
    EXPECT_TRUE(run.revealed());
    EXPECT_FALSE(shows(*view, "showAnswer"));
    for (const char* grade : {"grade1", "grade2", "grade3", "grade4"})
        EXPECT_TRUE(shows(*view, grade)) << grade;
    EXPECT_TRUE(part<QPushButton>(*view, "grade3")->text().startsWith("Good\n"));
    press(view, Qt::Key_Space); // Good
    EXPECT_NE(run.current()->cid, first);
    EXPECT_FALSE(run.revealed());
    EXPECT_EQ(run.reviewed(), 1);

    // The second card is graded Easy and taken back: it shows again with its answer.
    const int64_t second = run.current()->cid;
    press(view, Qt::Key_Space);
    press(view, Qt::Key_4);
    EXPECT_EQ(run.reviewed(), 2);
    EXPECT_TRUE(toolbarAction(*view, "Undo")->isEnabled());
    press(view, Qt::Key_Z, Qt::ControlModifier);
    readBack(run);
    ASSERT_TRUE(run.current());
    EXPECT_EQ(run.current()->cid, second);
    EXPECT_TRUE(run.revealed());
    EXPECT_EQ(run.reviewed(), 1);

    // Easy on every card left; an Again would bring a card back within the learn-ahead window.
    int guard = 0;
    while (!run.finished() && guard++ < 20) {
        if (!run.revealed()) press(view, Qt::Key_Space);
        press(view, Qt::Key_4);
    }
    ASSERT_TRUE(run.finished());
    // A new card answered Good comes back from learning, so five cards take five or six answers.
    const int64_t reviewed = run.reviewed();
    EXPECT_GE(reviewed, 5);
    EXPECT_TRUE(shows(*view, "sessionComplete"));
    EXPECT_EQ(text(*view, "reviewedCount"), QString::number(reviewed) + " cards reviewed");
    EXPECT_FALSE(shows(*view, "reviewToolbar"));
    EXPECT_TRUE(shows(*view, "undoLast"));
    // The last answer fills the bar; with no card on screen no count is underlined.
    toggle->click();
    EXPECT_EQ(toggle->accessibleDescription(), QString("100 percent, %1 reviews done, 0 cards left").arg(reviewed));
    EXPECT_FALSE(part<QLabel>(*view, "progress")->text().contains("underline"));

    // Undo on the panel brings the last card back with its answer shown and the toolbar.
    press(view, Qt::Key_Z, Qt::ControlModifier);
    readBack(run);
    EXPECT_FALSE(run.finished());
    EXPECT_TRUE(run.revealed());
    EXPECT_TRUE(shows(*view, "reviewToolbar"));
    // The share answered is cut to a whole percent, never rounded up.
    EXPECT_EQ(toggle->accessibleDescription(), QString("%1 percent, %2 reviews done, 1 cards left")
                                                   .arg((reviewed - 1) * 100 / reviewed)
                                                   .arg(reviewed - 1));
    EXPECT_TRUE(part<QLabel>(*view, "progress")->text().contains("underline"));
    toggle->click();
    press(view, Qt::Key_4);
    ASSERT_TRUE(run.finished());

    const std::vector<ReviewLogEntry> lines = logLines();
    // The answers that stand, the two taken back and their two corrections.
    ASSERT_EQ(lines.size(), static_cast<size_t>(reviewed + 4));
    int corrections = 0;
    for (const ReviewLogEntry& line : lines) {
        if (line.grade_source != "override") continue;
        ++corrections;
        EXPECT_EQ(line.final_grade, 0);
        ASSERT_TRUE(line.overrides_ts);
    }
    EXPECT_EQ(corrections, 2);

    press(view, Qt::Key_Escape);
    EXPECT_EQ(home->review(), nullptr);
    EXPECT_EQ(counts(*home), (std::vector<QString>{"0", "0", "0"}));
    EXPECT_TRUE(shows(*home, "restLine"));
}

// The face started behind the home is out of sight: Tab never goes into it,
// where the learner's keys would reach a page nobody sees.
TEST_F(DeckScreenTest, TabGoesAroundTheHomeNotIntoTheFaceBehindIt) {
    auto home = screen("Verbs");
    ASSERT_TRUE(waitFor([&] {
        CardWebView* warm = home->warmFace();
        return warm && home->linedUpAhead() && !warm->webView()->findChildren<QWidget*>().isEmpty();
    }));
    QApplication::setActiveWindow(home.get());
    part<QPushButton>(*home, "studyButton")->setFocus();
    QApplication::processEvents();
    const std::vector<QWidget*> stops = testing_support::tabStops(20);
    for (size_t tab = 0; tab < stops.size(); ++tab) {
        ASSERT_TRUE(stops[tab]);
        EXPECT_FALSE(home->warmFace()->isAncestorOf(stops[tab]))
            << "Tab " << tab << ": " << stops[tab]->metaObject()->className();
    }
}

// While the home shows, the next run's queue is lined up and its first
// card's page loaded behind the home: Study Now shows that page without a new
// load, in a run queued as one lined up at the click. Once the collection
// changed, what was made ready is not used.
TEST_F(DeckScreenTest, StudyNowShowsTheFirstCardFromThePageMadeReadyBehindTheHome) {
    auto home = screen("Verbs");
    ASSERT_TRUE(waitFor([&] { return home->linedUpAhead() != nullptr; }));
    CardWebView* warm = home->warmFace();
    ASSERT_TRUE(warm);
    const int64_t first = home->linedUpAhead()->first().cid;
    QWebEngineView* blank = warm->webView();
    const uint64_t loads = warm->loads();
    ASSERT_TRUE(home->startVisualReview());
    VisualReviewView* view = home->review();
    EXPECT_EQ(part<CardWebView>(*view, "cardFace"), warm);
    EXPECT_EQ(view->session().current()->cid, first);
    EXPECT_EQ(warm->loads(), loads);
    EXPECT_NE(warm->webView(), blank);
    EXPECT_TRUE(waitFor([&] { return warm->loaded(); }));
    const auto linedUpNow = VisualSession::make(std::string("Verbs"), mode.scope(), model);
    EXPECT_EQ(view->session().queue().main(), linedUpNow->queue().main());
    EXPECT_EQ(view->session().queue().learning(), linedUpNow->queue().learning());
    press(view, Qt::Key_Escape);

    // The first card is answered elsewhere before the click: the run starts
    // from the next card, loaded anew.
    ASSERT_TRUE(waitFor([&] { return home->linedUpAhead() && home->warmFace(); }));
    warm = home->warmFace();
    const int64_t stale = home->linedUpAhead()->first().cid;
    ReviewLogEntry entry;
    entry.ts = static_cast<double>(std::time(nullptr));
    entry.iso = ISO::plain().format(entry.ts);
    entry.card_id = CardID(stale);
    entry.mode = "visual";
    entry.grade_source = "self";
    entry.final_grade = 4;
    model.record(entry);
    EXPECT_EQ(home->linedUpAhead(), nullptr);
    const uint64_t before = warm->loads();
    ASSERT_TRUE(home->startVisualReview());
    EXPECT_NE(home->review()->session().current()->cid, stale);
    EXPECT_EQ(warm->loads(), before + 1);
}

// Study Now pressed while the home's run is being lined up off the main thread
// takes that line-up over rather than making a second one beside it: the run
// starts from it, on the page it made ready behind the home. A second press
// meanwhile starts nothing more; a card answered elsewhere meanwhile drops the
// line-up, and the run is then made at once without that card.
TEST_F(DeckScreenTest, StudyNowTakesOverTheRunBeingLinedUp) {
    SyntheticCollection collection;
    collection.cardCount = 20'000;
    collection.reviewCount = 40'000;
    collection.deviceCount = 1;
    collection.lastReviewAt = static_cast<double>(std::time(nullptr)) - 86'400 * 3;
    collection.write(sandbox.support(), sandbox.shared());
    model.reload();
    struct Case {
        const char* name;
        bool answeredMeanwhile;
    };
    for (const Case c : {Case{"pressed", false}, Case{"answered meanwhile", true}}) {
        SCOPED_TRACE(c.name);
        auto home = screen(std::nullopt);
        ASSERT_TRUE(waitFor([&] { return home->liningUp(); }));
        CardWebView* warm = home->warmFace();
        ASSERT_TRUE(warm);
        auto* study = part<QPushButton>(*home, "studyButton");
        study->click();
        EXPECT_EQ(home->review(), nullptr);
        EXPECT_TRUE(home->startingRun());
        study->click();
        std::optional<int64_t> answered;
        if (c.answeredMeanwhile) {
            answered = VisualSession::make(std::nullopt, mode.scope(), model)->current()->cid;
            model.record(testing_support::review().at(static_cast<double>(std::time(nullptr))).card(*answered));
            ASSERT_TRUE(home->review());
            EXPECT_NE(home->review()->session().current()->cid, *answered);
        } else {
            ASSERT_TRUE(waitFor([&] { return home->review() != nullptr; }));
            VisualReviewView* view = home->review();
            EXPECT_EQ(part<CardWebView>(*view, "cardFace"), warm);
            const auto linedUpNow = VisualSession::make(std::nullopt, mode.scope(), model);
            EXPECT_EQ(view->session().current()->cid, linedUpNow->current()->cid);
            EXPECT_EQ(view->session().queue().main(), linedUpNow->queue().main());
        }
        EXPECT_FALSE(home->startingRun());
        press(home->review(), Qt::Key_Escape);
        EXPECT_EQ(home->review(), nullptr);
    }
}

// Study Now clicked as the home first shows, with nothing ready behind it: the
// engine's start holds the window's thread, so the run is lined up off it
// meanwhile and starts on the face made then, with the queue made at once. Its
// first card is shown on that face's own view, not on a second one made for it.
TEST_F(DeckScreenTest, StudyNowWithNothingReadyLinesTheRunUpWhileItsFaceStarts) {
    auto home = screen("Verbs");
    ASSERT_EQ(home->warmFace(), nullptr);
    part<QPushButton>(*home, "studyButton")->click();
    CardWebView* face = home->warmFace();
    ASSERT_TRUE(face);
    QWebEngineView* own = face->webView();
    EXPECT_TRUE(home->liningUp());
    EXPECT_TRUE(home->startingRun());
    EXPECT_EQ(home->review(), nullptr);
    ASSERT_TRUE(waitFor([&] { return home->review() != nullptr; }));
    VisualReviewView* view = home->review();
    EXPECT_EQ(part<CardWebView>(*view, "cardFace"), face);
    EXPECT_EQ(face->webView(), own);
    EXPECT_FALSE(home->startingRun());
    const auto linedUpNow = VisualSession::make(std::string("Verbs"), mode.scope(), model);
    EXPECT_EQ(view->session().current()->cid, linedUpNow->current()->cid);
    EXPECT_EQ(view->session().queue().main(), linedUpNow->queue().main());
    EXPECT_EQ(view->session().queue().learning(), linedUpNow->queue().learning());
    EXPECT_TRUE(waitFor([&] { return face->loaded(); }));
}

// Leaving a run hands its card face back to the home, emptied: the next run
// starts from an engine view already up, and nothing of the last card stays
// on it (nor plays on from it).
TEST_F(DeckScreenTest, LeavingARunKeepsItsCardFaceEmptiedForTheNextRun) {
    auto home = screen("Verbs");
    ASSERT_TRUE(home->startVisualReview());
    CardWebView* face = part<CardWebView>(*home->review(), "cardFace");
    ASSERT_TRUE(face);
    auto colours = [&] { return testing_support::drawn(face->webView()->grab().toImage()).colours; };
    ASSERT_TRUE(waitFor([&] { return face->loaded() && colours() > 2; }));
    press(home->review(), Qt::Key_Escape);
    EXPECT_EQ(home->review(), nullptr);
    EXPECT_EQ(home->warmFace(), face);
    // The run's screen goes with its next events; the face stays and empties.
    EXPECT_TRUE(waitFor([&] { return face->loaded() && colours() <= 2; }));
    ASSERT_TRUE(home->startVisualReview());
    EXPECT_EQ(part<CardWebView>(*home->review(), "cardFace"), face);
    EXPECT_TRUE(waitFor([&] { return face->loaded() && colours() > 2; }));
}

// A card's sound stops once its page goes behind the next one, so that it
// plays neither under the next card nor after the run is left.
TEST_F(DeckScreenTest, ACardsSoundStopsWhenItsPageGoesBehind) {
    nlohmann::json cards = nlohmann::json::array();
    for (int64_t cid : {301, 302}) {
        nlohmann::json card = cardJson(cid, "Sounds");
        card["expected_answer"] = "answer " + std::to_string(cid) + " [sound:long.wav]";
        cards.push_back(card);
    }
    sandbox.writeBundle(bundleJson(cards));
    model.reload();
    ASSERT_TRUE(model.store());
    // A minute of silence: still playing whenever it is asked.
    std::filesystem::create_directories(model.store()->mediaDir);
    testing::writeSilentWave(model.store()->mediaDir / "long.wav", 60);

    auto home = screen("Sounds");
    ASSERT_TRUE(home->startVisualReview());
    CardWebView* face = part<CardWebView>(*home->review(), "cardFace");
    auto playing = [](QWebEngineView* view) {
        bool answered = false, result = false;
        view->page()->runJavaScript(
            "(function () { var a = document.querySelector('audio'); return !!a && !a.paused && a.currentTime > 0; })()",
            QWebEngineScript::ApplicationWorld, [&](const QVariant& value) {
                result = value.toBool();
                answered = true;
            });
        waitFor([&] { return answered; });
        return result;
    };
    ASSERT_TRUE(waitFor([&] { return face->loaded(); }));
    press(home->review(), Qt::Key_Space);
    ASSERT_TRUE(waitFor([&] { return face->loaded() && playing(face->webView()); }));
    QWebEngineView* sounding = face->webView();
    // The next question is made ready in the other pane while the answer is read.
    waitFor([] { return false; }, 300);
    press(home->review(), Qt::Key_3);
    ASSERT_NE(face->webView(), sounding);
    EXPECT_TRUE(waitFor([&] { return !playing(sounding); }, 2'000));
    press(home->review(), Qt::Key_Escape);
    ASSERT_EQ(home->warmFace(), face);
    waitFor([] { return false; }, 300);
    EXPECT_FALSE(playing(sounding));
}

// The window shows its deck screen before the collection has loaded: the
// next run is made ready once it arrives.
TEST_F(DeckScreenTest, TheNextRunIsMadeReadyOnceTheCollectionArrives) {
    AppModel loading{*sandbox.sync};
    DeckScreen home(loading, mode, std::string("Verbs"), DeckScreen::Actions{});
    home.resize(900, 640);
    home.show();
    waitFor([] { return false; }, 200);
    EXPECT_EQ(home.linedUpAhead(), nullptr);
    loading.reload();
    ASSERT_TRUE(waitFor([&] { return home.linedUpAhead() != nullptr && home.warmFace(); }));
    EXPECT_TRUE(home.startVisualReview());
}

// A card face started while the collection loads waits behind the window's
// pages: nothing of it shows on the loading page, and the home the load
// brings studies with it.
TEST_F(DeckScreenTest, AFaceStartedWhileTheCollectionLoadsIsUnseenAndTheHomeStudiesWithIt) {
    AppModel loading{*sandbox.sync};
    std::promise<void> gate;
    loading.setLoader([this, opened = gate.get_future().share()] {
        opened.wait();
        return Store::load(*sandbox.sync);
    });
    ScreenRegistry registry;
    registerStudyScreens(registry, mode);
    MainWindow window{loading, mode, registry};
    window.show();
    auto task = loading.load();
    QApplication::processEvents();
    // The spinner moves; everything else of the loading page stays as it was drawn.
    const auto still = [&] {
        QImage image = window.grab().toImage();
        QPainter blank(&image);
        for (const QProgressBar* spinner : window.findChildren<QProgressBar*>())
            if (spinner->isVisible())
                blank.fillRect(QRect(spinner->mapTo(&window, QPoint(0, 0)), spinner->size()), Qt::black);
        return image;
    };
    const QImage before = still();
    CardWebView::startSpare(*window.centralWidget(), sandbox.support() / "data");
    CardWebView::startSpare(*window.centralWidget(), sandbox.support() / "data");
    // The class has no meta-object of its own: findChild cannot tell it apart.
    std::vector<CardWebView*> faces;
    for (QWidget* child : window.findChildren<QWidget*>())
        if (auto* started = dynamic_cast<CardWebView*>(child)) faces.push_back(started);
    ASSERT_EQ(faces.size(), 1u);
    CardWebView* face = faces.front();
    ASSERT_TRUE(waitFor([&] { return face->loaded(); }));
    waitFor([] { return false; }, 200);
    EXPECT_TRUE(still() == before);

    gate.set_value();
    ASSERT_TRUE(waitFor([&] { return task.isReady() && dynamic_cast<DeckScreen*>(window.currentScreen()); }));
    auto* home = dynamic_cast<DeckScreen*>(window.currentScreen());
    EXPECT_EQ(home->warmFace(), face);
    EXPECT_EQ(CardWebView::takeSpare(), nullptr);
    part<QPushButton>(*home, "studyButton")->click();
    ASSERT_TRUE(waitFor([&] { return home->review() != nullptr; }));
    EXPECT_EQ(part<CardWebView>(*home->review(), "cardFace"), face);
    EXPECT_TRUE(waitFor([&] {
        return face->loaded() && testing_support::drawn(face->webView()->grab().toImage()).colours > 2;
    }));
}

TEST_F(DeckScreenTest, PassFailShowsTwoButtonsYetEveryDigitGrades) {
    auto home = screen("Verbs");
    ASSERT_TRUE(home->startVisualReview());
    VisualReviewView* view = home->review();
    toolbarAction(*view, "2 buttons")->trigger();
    EXPECT_EQ(sandbox.settings->boolean("visualPassFailGrading"), std::optional<bool>(true));
    press(view, Qt::Key_Space);
    EXPECT_TRUE(shows(*view, "grade1"));
    EXPECT_FALSE(shows(*view, "grade2"));
    EXPECT_TRUE(shows(*view, "grade3"));
    EXPECT_FALSE(shows(*view, "grade4"));
    press(view, Qt::Key_2);
    ASSERT_EQ(logLines().size(), 1u);
    EXPECT_EQ(logLines()[0].final_grade, 2);
    toolbarAction(*view, "4 buttons")->trigger();
    EXPECT_EQ(sandbox.settings->boolean("visualPassFailGrading"), std::optional<bool>(false));
}

// A key held down repeats: Space, Esc and Ctrl+Backspace act on the press
// alone, so holding one never grades, leaves or deletes card after card;
// letters and digits act on their repeats too.
TEST_F(DeckScreenTest, HeldKeysActOnceButLettersAndDigitsRepeat) {
    auto home = screen("Verbs");
    ASSERT_TRUE(home->startVisualReview());
    VisualReviewView* view = home->review();
    VisualSession& run = view->session();
    const int64_t first = run.current()->cid;
    press(view, Qt::Key_Space);
    ASSERT_TRUE(run.revealed());
    struct Held {
        int key;
        Qt::KeyboardModifiers modifiers;
    };
    for (Held held : {Held{Qt::Key_Space, Qt::NoModifier}, Held{Qt::Key_Escape, Qt::NoModifier},
                      Held{Qt::Key_Backspace, Qt::ControlModifier},
                      Held{Qt::Key_Delete, Qt::ControlModifier}}) {
        press(view, held.key, held.modifiers, true);
        readBack(run);
        ASSERT_EQ(home->review(), view) << held.key;
        EXPECT_EQ(run.current()->cid, first) << held.key;
        EXPECT_TRUE(run.revealed()) << held.key;
        EXPECT_FALSE(model.store()->card(first)->deleted) << held.key;
    }
    EXPECT_TRUE(logLines().empty());
    press(view, Qt::Key_4, Qt::NoModifier, true);
    ASSERT_EQ(logLines().size(), 1u);
    EXPECT_EQ(logLines()[0].final_grade, 4);
}

// Ctrl+Backspace deletes at once and shows the notice; its Undo restores the
// card. The toolbar's Delete asks first: Cancel keeps the card.
TEST_F(DeckScreenTest, DeletingDuringTheReviewAsksOrNotAndUndoes) {
    auto home = screen("Nouns");
    ASSERT_TRUE(home->startVisualReview());
    VisualReviewView* view = home->review();
    VisualSession& run = view->session();
    ASSERT_EQ(run.current()->cid, 201);

    press(view, Qt::Key_Backspace, Qt::ControlModifier);
    readBack(run);
    ASSERT_TRUE(run.finished()); // the deck's only card
    EXPECT_TRUE(shows(*view, "sessionComplete"));
    EXPECT_TRUE(shows(*view, "deletedNotice"));
    EXPECT_TRUE(model.store()->card(201)->deleted);
    part<QPushButton>(*view, "deletedUndo")->click();
    readBack(run);
    ASSERT_TRUE(run.current());
    EXPECT_EQ(run.current()->cid, 201);
    EXPECT_FALSE(model.store()->card(201)->deleted);
    EXPECT_FALSE(shows(*view, "deletedNotice"));
    EXPECT_TRUE(shows(*view, "reviewToolbar"));

    struct Answer {
        QMessageBox::ButtonRole role;
        bool deleted;
    };
    for (Answer answer : {Answer{QMessageBox::RejectRole, false}, Answer{QMessageBox::DestructiveRole, true}}) {
        QString asked;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_TRUE(box);
            asked = box->text();
            for (QAbstractButton* button : box->buttons())
                if (box->buttonRole(button) == answer.role) button->click();
        });
        toolbarAction(*view, "Delete")->trigger();
        readBack(run);
        EXPECT_EQ(asked, "Delete this card?");
        EXPECT_EQ(model.store()->card(201)->deleted, answer.deleted);
        EXPECT_EQ(run.finished(), answer.deleted);
    }
    press(view, Qt::Key_Z, Qt::ControlModifier);
    readBack(run);
    EXPECT_FALSE(model.store()->card(201)->deleted);
    EXPECT_TRUE(logLines().empty()); // deletions are content lines, not reviews
}

// A deletion, its undo and the undo of an answer are written at once; while
// the collection is read back the card stays on screen, the controls are off
// and the keys are taken and dropped (Esc leaves nothing); once it is read
// the screen shows the change.
TEST_F(DeckScreenTest, ChangesAreWrittenAtOnceAndTheScreenWaitsForTheReadBack) {
    auto home = screen("Verbs");
    ASSERT_TRUE(home->startVisualReview());
    VisualReviewView* view = home->review();
    VisualSession& run = view->session();
    const int64_t first = run.current()->cid;
    auto* toolbar = part<QToolBar>(*view, "reviewToolbar");
    const auto taken = [&](int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent down(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(view, &down);
        return down.isAccepted();
    };
    struct Step {
        const char* label;
        std::function<void()> before, act;
        size_t contentLines, reviewLines; // as soon as the act returns
        const char* controlWhileWaiting;
        std::function<void()> onceRead;
    };
    const Step steps[] = {
        {"deleted", [] {}, [&] { press(view, Qt::Key_Backspace, Qt::ControlModifier); }, 1, 0, "showAnswer",
         [&] {
             EXPECT_NE(run.current()->cid, first);
             EXPECT_TRUE(model.store()->card(first)->deleted);
             EXPECT_TRUE(shows(*view, "deletedNotice"));
         }},
        {"the deletion undone", [] {}, [&] { press(view, Qt::Key_Z, Qt::ControlModifier); }, 2, 0,
         "deletedUndo",
         [&] {
             EXPECT_EQ(run.current()->cid, first);
             EXPECT_FALSE(model.store()->card(first)->deleted);
             EXPECT_FALSE(shows(*view, "deletedNotice"));
             EXPECT_FALSE(run.revealed());
         }},
        {"the answer undone",
         [&] {
             press(view, Qt::Key_Space);
             press(view, Qt::Key_4);
         },
         [&] { press(view, Qt::Key_Z, Qt::ControlModifier); }, 2, 2, "showAnswer",
         [&] {
             EXPECT_EQ(run.current()->cid, first);
             EXPECT_TRUE(run.revealed());
             EXPECT_EQ(run.reviewed(), 0);
             EXPECT_TRUE(shows(*view, "grade4"));
             EXPECT_TRUE(part<QWidget>(*view, "grade4")->isEnabled());
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        step.before();
        std::promise<void> gate = holdReads();
        const std::optional<int64_t> onScreen =
            run.current() ? std::optional(run.current()->cid) : std::nullopt;
        step.act();
        EXPECT_EQ(sandbox.contentLines().size(), step.contentLines);
        EXPECT_EQ(logLines().size(), step.reviewLines);
        ASSERT_TRUE(run.busy());
        EXPECT_EQ(run.current() ? std::optional(run.current()->cid) : std::nullopt, onScreen);
        EXPECT_TRUE(shows(*view, "cardFace"));
        EXPECT_FALSE(toolbar->isEnabled());
        EXPECT_FALSE(part<QWidget>(*view, step.controlWhileWaiting)->isEnabled());
        EXPECT_TRUE(view->isEnabled()) << "the screen keeps the keys";
        for (auto [key, modifiers] :
             {std::pair{Qt::Key_Space, Qt::NoModifier}, std::pair{Qt::Key_4, Qt::NoModifier},
              std::pair{Qt::Key_Z, Qt::ControlModifier}, std::pair{Qt::Key_Backspace, Qt::ControlModifier},
              std::pair{Qt::Key_Escape, Qt::NoModifier}})
            EXPECT_TRUE(taken(key, modifiers)) << key;
        toolbarAction(*view, "Undo")->trigger();
        EXPECT_EQ(home->review(), view);
        EXPECT_EQ(sandbox.contentLines().size(), step.contentLines);
        EXPECT_EQ(logLines().size(), step.reviewLines);
        gate.set_value();
        readBack(run);
        EXPECT_TRUE(toolbar->isEnabled());
        step.onceRead();
    }
    EXPECT_EQ(logLines()[1].grade_source, "override");
}

// The tiles as a learner presses them: Browse and Stats take the screen's
// place until Back; Add and, for a deck only, Options open their sheet.
TEST_F(DeckScreenTest, TilesTakeTheScreensPlaceOrOpenTheirSheets) {
    for (const std::optional<std::string>& deck : {std::optional<std::string>("Verbs"), std::optional<std::string>()}) {
        SCOPED_TRACE(deck.value_or("whole collection"));
        auto home = screen(deck);
        auto tile = [&](const QString& name) -> QPushButton* {
            for (auto* button : home->findChildren<QPushButton*>())
                if (button->accessibleName() == name && button->isVisible()) return button;
            return nullptr;
        };
        EXPECT_EQ(tile("Options") != nullptr, deck.has_value());
        for (const char* name : {"Browse", "Stats"}) {
            ASSERT_TRUE(tile(name)) << name;
            tile(name)->click();
            ASSERT_TRUE(home->activity()) << name;
            auto* placeholder = placeholderIn(home->activity());
            ASSERT_TRUE(placeholder);
            EXPECT_EQ(placeholder->title(), name);
            EXPECT_FALSE(shows(*home, "deckTitle"));
            EXPECT_EQ(
                QAccessible::queryAccessibleInterface(part<QPushButton>(*home->activity(), "backButton"))
                    ->text(QAccessible::Name),
                "Back");
            part<QPushButton>(*home->activity(), "backButton")->click();
            EXPECT_FALSE(home->activity());
            EXPECT_TRUE(shows(*home, "deckTitle"));
        }
        struct Sheet {
            const char* tile;
            const char* title;
        };
        for (const Sheet& sheet : {Sheet{"Add card", "Card editor"}, Sheet{"Options", "Deck options"}}) {
            if (!tile(sheet.tile)) continue;
            tile(sheet.tile)->click();
            auto* dialog = home->findChild<QDialog*>("deckSheet");
            ASSERT_TRUE(dialog) << sheet.tile;
            ASSERT_TRUE(placeholderIn(dialog));
            EXPECT_TRUE(placeholderIn(dialog)->title().startsWith(sheet.title));
            dialog->reject();
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_FALSE(home->findChild<QDialog*>("deckSheet"));
        }
    }
}

// Once the collection has a review, its home shows the study habit, which leads to the statistics.
TEST_F(DeckScreenTest, HabitStripShowsOnceTheCollectionHasReviews) {
    auto home = screen(std::nullopt);
    ASSERT_TRUE(waitFor([&] { return model.habit().has_value(); }));
    EXPECT_FALSE(part<QPushButton>(*home, "habitStrip")->isVisible());
    ASSERT_TRUE(home->startVisualReview());
    press(home->review(), Qt::Key_Space);
    press(home->review(), Qt::Key_3);
    press(home->review(), Qt::Key_Escape);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(waitFor([&] { return model.habit() && model.habit()->studiedToday == 1; }));
    ASSERT_TRUE(waitFor([&] { return part<QPushButton>(*home, "habitStrip")->isVisible(); }));
    const QImage strip = part<QWidget>(*home, "home-review-heatmap")->grab().toImage();
    EXPECT_GT(testing_support::drawn(strip).colours, 3u);
    // The button the keys reach is read out as its strip.
    QAccessibleInterface* said =
        QAccessible::queryAccessibleInterface(part<QPushButton>(*home, "habitStrip"));
    EXPECT_TRUE(said->text(QAccessible::Name).startsWith("1-day streak"))
        << said->text(QAccessible::Name).toStdString();
    EXPECT_EQ(said->text(QAccessible::Description), "Open detailed statistics");
    part<QPushButton>(*home, "habitStrip")->click();
    ASSERT_TRUE(home->activity());
    EXPECT_EQ(placeholderIn(home->activity())->title(), "Stats");
}

// The habit is built after the home first shows: its arrival moves nothing the learner may be aiming at.
TEST_F(DeckScreenTest, TheHabitArrivingLeavesTheButtonsWhereTheyWere) {
    {
        auto first = screen(std::nullopt);
        ASSERT_TRUE(first->startVisualReview());
        press(first->review(), Qt::Key_Space);
        press(first->review(), Qt::Key_3);
        press(first->review(), Qt::Key_Escape);
        ASSERT_TRUE(waitFor([&] { return !logLines().empty(); }));
    }
    // A window opened afresh: its home shows before the habit of the reviewed collection is built.
    AppModel opened{*sandbox.sync};
    opened.reload();
    DeckScreen home(opened, mode, std::nullopt, {});
    home.resize(900, 640);
    home.show();
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    ASSERT_FALSE(opened.habit().has_value());
    auto* study = part<QPushButton>(home, "studyButton");
    auto* stats = part<QPushButton>(home, "habitStrip");
    const QPoint before = study->mapTo(&home, QPoint());
    ASSERT_TRUE(waitFor([&] { return stats->isVisible(); }));
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_EQ(study->mapTo(&home, QPoint()), before);
}

// The note that other devices' reviews are on their way comes once the shared folder is read, after
// the home first shows: the counts and buttons stay where they were when it arrives.
TEST_F(DeckScreenTest, TheStaleNoteArrivingLeavesTheCountsAndButtonsWhereTheyWere) {
    const std::filesystem::path devices = sandbox.shared() / "devices";
    std::filesystem::create_directories(devices);
    // Five reviews announced, none of them here yet.
    writeFileAtomically(devices / "phone-1.jsonl", "");
    writeFileAtomically(devices / "phone-1.json",
                        encodeJson(DeviceRecord{"phone-1", "Phone", "iOS", 99, 5, std::nullopt, std::nullopt}));
    auto home = screen(std::nullopt);
    ASSERT_TRUE(waitFor([&] { return model.habit().has_value(); }));
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    auto* note = part<QLabel>(*home, "staleNote");
    ASSERT_FALSE(note->isVisible());
    std::vector<std::pair<QWidget*, QPoint>> places;
    for (const char* name : {"newCount", "studyButton", "tutorButton"}) {
        QWidget* widget = part(*home, name);
        places.emplace_back(widget, widget->mapTo(home.get(), QPoint()));
    }
    auto checking = model.refreshSyncStatus();
    ASSERT_TRUE(waitFor([&] { return note->isVisible(); }, 5'000)) << model.sync().awaiting;
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_TRUE(note->text().startsWith("These counts may be out of date")) << note->text().toStdString();
    for (const auto& [widget, place] : places)
        EXPECT_EQ(widget->mapTo(home.get(), QPoint()), place) << widget->objectName().toStdString();
}

// Beside the sidebar of a window at its smallest, the home is shorter than its counts, buttons and
// habit strip: it scrolls, so that the strip at its foot can be brought whole into view.
TEST_F(DeckScreenTest, AHomeShorterThanItsContentScrollsToItsFoot) {
    auto home = screen(std::nullopt);
    ASSERT_TRUE(home->startVisualReview());
    press(home->review(), Qt::Key_Space);
    press(home->review(), Qt::Key_3);
    press(home->review(), Qt::Key_Escape);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* strip = part<QPushButton>(*home, "habitStrip");
    ASSERT_TRUE(waitFor([&] { return strip->isVisible(); }));
    home->resize(580, 480);
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QApplication::processEvents();
    QScrollArea* scroll = nullptr;
    for (QWidget* up = strip->parentWidget(); up && !scroll; up = up->parentWidget())
        scroll = qobject_cast<QScrollArea*>(up);
    ASSERT_TRUE(scroll) << "the home does not scroll";
    ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the home fits: nothing to scroll to";
    scroll->ensureWidgetVisible(strip, 0, 0);
    QApplication::processEvents();
    EXPECT_EQ(strip->visibleRegion().boundingRect(), strip->rect());
}

// The picture library's file host at the stand-in's address: a request to
// it goes there over HTTP instead, as sent.
struct FileHostAt : ServiceTransport {
    explicit FileHostAt(QUrl standIn) : standIn(std::move(standIn)) {}
    QCoro::Task<ServiceResponse> send(ServiceRequest request) override {
        request.url.setScheme("http");
        request.url.setHost(standIn.host());
        request.url.setPort(standIn.port());
        co_return co_await ServiceTransport::shared()->send(std::move(request));
    }
    QUrl standIn;
};

// The tools at the card's corner on the answer side: H asks for a hook and
// opens its panel without taking the keys; an open picture panel and the
// editor sheet take them.
TEST_F(DeckScreenTest, CardToolsOnTheAnswerSide) {
    auto home = screen("Verbs");
    ASSERT_TRUE(home->startVisualReview());
    VisualReviewView* view = home->review();
    const auto shot = [&](const char* name) {
        const char* folder = std::getenv("VELLORIN_SCREENSHOT_DIR");
        if (!folder) return;
        // The card's page is drawn by its own process, a moment later.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 1500) QApplication::processEvents(QEventLoop::AllEvents, 20);
        view->window()->grab().save(QString::fromUtf8(folder) + "/" + name + ".png");
    };
    VisualSession& run = view->session();
    EXPECT_FALSE(part<QWidget>(*view, "cardTools")->isVisible());
    press(view, Qt::Key_H); // the question side: no hook
    ASSERT_TRUE(view->hookTool());
    EXPECT_FALSE(view->hookTool()->showing());
    press(view, Qt::Key_Space);
    EXPECT_TRUE(part<QWidget>(*view, "cardTools")->isVisible());
    EXPECT_EQ(view->pictureTool()->isVisible(), AnswerImage::canAdd(*run.current(), *model.store()));

    // No tutor service here: the request fails and the panel says why.
    press(view, Qt::Key_H);
    EXPECT_TRUE(view->hookTool()->showing());
    MnemonicCoach& coach = studyCoach(model);
    ASSERT_TRUE(waitFor([&] { return !coach.running(); }));
    ASSERT_TRUE(waitFor([&] { return view->hookTool()->panel()->findChild<QLabel*>("hookFailure") != nullptr; }));
    EXPECT_EQ(coach.status().kind, MnemonicCoach::Status::Kind::failed);
    EXPECT_TRUE(view->hookTool()->panel()->isVisible());
    shot("review-hook-panel");
    // The open hook panel leaves the keys to the screen; the next card closes it.
    const int64_t first = run.current()->cid;
    press(view, Qt::Key_3);
    EXPECT_NE(run.current()->cid, first);
    EXPECT_FALSE(view->hookTool()->showing());
    EXPECT_FALSE(view->hookTool()->panel()->isVisible());

    // A picture search that finds nothing: its panel holds the keys until Escape closes it, which
    // leaves the card on screen.
    press(view, Qt::Key_Space);
    view->pictureTool()->setSources(
        [](BundleCard, std::vector<int64_t>) -> QCoro::Task<std::optional<WebCardImage>> { co_return std::nullopt; },
        {});
    view->pictureTool()->face()->click();
    EXPECT_TRUE(view->pictureTool()->showing());
    const int64_t second = run.current()->cid;
    press(view, Qt::Key_3);
    EXPECT_EQ(run.current()->cid, second);
    if (AnswerImage::canAdd(*run.current(), *model.store())) {
        ASSERT_TRUE(waitFor([&] { return !view->pictureTool()->search().current().busy; }));
        EXPECT_EQ(view->pictureTool()->search().current().error, std::optional<std::string>(ImageError::noneFound().what()));
        EXPECT_TRUE(view->pictureTool()->panel()->findChild<QLabel*>("imageFailure"));
        shot("review-picture-panel");
    }
    press(view, Qt::Key_Escape);
    ASSERT_EQ(home->review(), view);
    EXPECT_FALSE(view->pictureTool()->showing());
    EXPECT_FALSE(view->pictureTool()->panel()->isVisible());
    EXPECT_EQ(run.current()->cid, second);

    // The editor sheet takes the keys while it is open; the E that opened it,
    // still held, types nothing into it until it is pressed afresh.
    int gradedMeanwhile = -1;
    QString typed;
    QTimer::singleShot(0, view, [&] {
        auto* sheet = view->findChild<QDialog*>("editorSheet");
        ASSERT_TRUE(sheet);
        EXPECT_TRUE(placeholderIn(sheet));
        press(view, Qt::Key_3);
        gradedMeanwhile = static_cast<int>(run.reviewed());
        QLineEdit field(sheet);
        for (bool held : {true, true, false}) {
            QKeyEvent down(QEvent::KeyPress, Qt::Key_E, Qt::NoModifier, "e", held);
            QApplication::sendEvent(&field, &down);
        }
        typed = field.text();
        sheet->reject();
    });
    press(view, Qt::Key_E);
    EXPECT_EQ(gradedMeanwhile, 1);
    EXPECT_EQ(typed, "e");
    EXPECT_EQ(run.current()->cid, second);
    press(view, Qt::Key_3);
    EXPECT_EQ(run.reviewed(), 2);
}

// The hook panel floats over the card and the other tools: a click outside it closes it, as one
// outside the picture panel does, and a click on its own button leaves it open.
TEST_F(DeckScreenTest, TheHookPanelClosesOnAClickOutsideIt) {
    auto home = screen("Verbs");
    ASSERT_TRUE(home->startVisualReview());
    VisualReviewView* view = home->review();
    press(view, Qt::Key_Space);
    press(view, Qt::Key_H);
    MnemonicCoach& coach = studyCoach(model);
    ASSERT_TRUE(waitFor([&] { return !coach.running(); }));
    ASSERT_TRUE(view->hookTool()->panel()->isVisible());
    const auto click = [](QWidget* target) {
        const QPointF inside = QRectF(target->rect()).center();
        QMouseEvent down(QEvent::MouseButtonPress, inside, target->mapToGlobal(inside), Qt::LeftButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &down);
    };
    click(view->hookTool()->panel());
    click(view->hookTool()->face());
    EXPECT_TRUE(view->hookTool()->showing());
    EXPECT_TRUE(view->hookTool()->panel()->isVisible());
    click(part<QToolBar>(*view, "reviewToolbar"));
    EXPECT_FALSE(view->hookTool()->showing());
    EXPECT_FALSE(view->hookTool()->panel()->isVisible());
    // Only the panel went: the run still shows the same card's answer.
    EXPECT_TRUE(view->session().revealed());
}

// A hook longer than the screen is tall scrolls inside the panel: the panel stays on the screen
// and its "Another angle" within reach.
TEST_F(DeckScreenTest, ALongHookKeepsItsPanelOnTheScreen) {
    auto home = screen("Verbs");
    ASSERT_TRUE(home->startVisualReview());
    VisualReviewView* view = home->review();
    press(view, Qt::Key_Space);
    MnemonicCoach& coach = studyCoach(model);
    MnemonicStore hooks;
    std::string text;
    for (int sentence = 0; sentence < 120; ++sentence)
        text += "A hook that goes on and on about the card. ";
    hooks.active[view->session().current()->cid] = text;
    coach.setHooks(hooks);
    press(view, Qt::Key_H);
    EXPECT_FALSE(coach.running());
    ToolPanel* panel = view->hookTool()->panel();
    ASSERT_TRUE(panel->isVisible());
    const QRect screenArea = view->rect();
    EXPECT_TRUE(screenArea.contains(QRect(panel->mapTo(view, QPoint(0, 0)), panel->size())))
        << panel->height() << " over " << screenArea.height();
    auto* another = panel->findChild<QPushButton*>("anotherAngle");
    ASSERT_TRUE(another);
    EXPECT_TRUE(another->isVisible());
    EXPECT_TRUE(screenArea.contains(QRect(another->mapTo(view, QPoint(0, 0)), another->size())));
    EXPECT_EQ(panel->findChild<QLabel*>("hookText")->text().count("on and on"), 120);
}

TEST_F(DeckScreenTest, ThePictureButtonAddsAPictureToTheAnswerAndShowsItsCredit) {
    nlohmann::json card = cardJson(301, "Geo");
    card["notetype_id"] = 1;
    card["fields"] = {{"Front", "Capital of Peru?"}, {"Back", "Lima"}};
    card["spoken_question"] = "Capital of Peru?";
    card["expected_answer"] = "Lima";
    nlohmann::json bundle = bundleJson({card});
    bundle["notetypes"] = {{"1",
                            {{"name", "Basic"},
                             {"css", ""},
                             {"fields", {"Front", "Back"}},
                             {"templates",
                              {{{"ord", 0}, {"name", "Card 1"}, {"qfmt", "{{Front}}"},
                                {"afmt", "{{FrontSide}}<hr id=answer>{{Back}}"}}}}}}};
    sandbox.writeBundle(bundle);
    model.reload();
    auto home = screen("Geo");
    ASSERT_TRUE(home->startVisualReview());
    VisualReviewView* view = home->review();
    press(view, Qt::Key_Space);
    ASSERT_TRUE(view->pictureTool()->isVisible());

    QImage pixels(240, 160, QImage::Format_RGB32);
    pixels.fill(QColor("#d9822b"));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    pixels.save(&buffer, "PNG");
    // The stand-in of the service proposes the picture and serves its file.
    test::LoopbackService service;
    sandbox.settings->setString("veruduvaAPI", service.base().toString().toStdString());
    Keychain::save(Keychain::Item::bearerToken, service.standIn.acceptedToken());
    WebCardImage found;
    found.pageId = 77;
    found.title = "Plaza de Armas, Lima";
    found.imageURL = "https://upload.wikimedia.org/wikipedia/commons/a/a1/Lima.png";
    found.sourceURL = "https://commons.wikimedia.org/wiki/File:Lima.png";
    found.license = "CC BY-SA 4.0";
    service.standIn.proposeImage(found);
    const QString file = "/wikipedia/commons/a/a1/Lima.png";
    service.standIn.script(file, {200, png, {{"Content-Type", "image/png"}}});
    // The service is found as the application finds it; only the picture
    // library's file host is the stand-in's address, the download's checks kept.
    view->pictureTool()->setSources({}, [files = std::make_shared<FileHostAt>(service.base())](WebCardImage image) {
        return downloadPicture(std::move(image), files);
    });
    view->pictureTool()->face()->click();
    EXPECT_TRUE(view->pictureTool()->showing());
    ASSERT_TRUE(waitFor([&] { return !view->pictureTool()->search().current().busy; }));
    ASSERT_TRUE(view->pictureTool()->search().current().added)
        << view->pictureTool()->search().current().error.value_or("");
    // The answer field now holds the picture; a second click only opens the popover.
    EXPECT_NE(model.store()->card(301)->fields.at("Back").find(view->pictureTool()->search().current().added->name),
              std::string::npos);
    EXPECT_EQ(view->pictureTool()->face()->face(), CornerLight::Face::pictureAdded);
    const auto asked = [&](const QString& path) {
        return std::count_if(service.standIn.received().begin(), service.standIn.received().end(),
                             [&](const ServiceRequest& request) { return request.url.path() == path; });
    };
    EXPECT_EQ(asked("/v1/tutor/image"), 1);
    EXPECT_EQ(asked(file), 1);
    const std::filesystem::path stored =
        model.store()->userMediaDir() / view->pictureTool()->search().current().added->name;
    EXPECT_TRUE(QImage(QString::fromStdString(stored.string())).size() == QSize(240, 160)) << stored;
    view->pictureTool()->face()->click();
    EXPECT_EQ(asked("/v1/tutor/image"), 1);
    if (const char* folder = std::getenv("VELLORIN_SCREENSHOT_DIR")) {
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 1500) QApplication::processEvents(QEventLoop::AllEvents, 20);
        view->window()->grab().save(QString::fromUtf8(folder) + "/review-picture-panel.png");
    }
    view->pictureTool()->setShowing(false);
}

TEST_F(DeckScreenTest, TheApplicationsRegistryMakesTheDeckScreen) {
    ScreenRegistry registry;
    registerStudyScreens(registry, mode);
    int tutor = 0;
    ScreenContext context{model, "Verbs", {}, [&] { ++tutor; }, {}};
    std::unique_ptr<QWidget> made(registry.make(Screen::deck, context));
    auto* deck = dynamic_cast<DeckScreen*>(made.get());
    ASSERT_TRUE(deck);
    made->show();
    EXPECT_EQ(text(*deck, "deckTitle"), "Verbs");
    part<QPushButton>(*deck, "tutorButton")->click();
    EXPECT_EQ(tutor, 1);
}

// An answer draws again the views that show its card, and only those: a home
// of another deck tree keeps what it drew and the browser keeps its rows. The
// tree of one of the card's siblings is drawn again too (the answer may bury
// it). An edit may change any deck: everything is drawn again.
TEST_F(DeckScreenTest, AnAnswerRedrawsOnlyTheViewsThatShowItsCard) {
    nlohmann::json cards = nlohmann::json::array({cardJson(101, "Verbs"), cardJson(201, "Nouns::Animals"),
                                                  cardJson(301, "Adjectives")});
    cards[2]["nid"] = 201;
    sandbox.writeBundle(bundleJson(cards));
    model.reload();
    struct Case {
        std::optional<std::string> deck;
        const char* title;
        bool drawnAgain;
    };
    const Case cases[] = {
        {"Nouns", "Nouns", true},
        {"Adjectives", "Adjectives", true},
        {"Verbs", "Verbs", false},
        {std::nullopt, "Whole collection", true},
    };
    std::vector<std::unique_ptr<DeckScreen>> homes;
    for (const Case& c : cases)
        homes.push_back(screen(c.deck));
    ScreenRegistry registry;
    registerDeckScreens(registry);
    std::unique_ptr<QWidget> browser(registry.make(Screen::browse, ScreenContext{model, "Verbs", {}, {}, {}}));
    ASSERT_TRUE(dynamic_cast<CardBrowserView*>(browser.get()));
    CardBrowserModel* rows = static_cast<CardBrowserView*>(browser.get())->cards();
    int resets = 0;
    QObject::connect(rows, &QAbstractItemModel::modelReset, [&] { ++resets; });
    // A title written over shows whether its home was drawn again.
    auto overwrite = [&] {
        for (const auto& home : homes)
            part<QLabel>(*home, "deckTitle")->setText("as drawn before");
    };
    overwrite();

    model.record(testing_support::review().at(static_cast<double>(std::time(nullptr))).card(201));
    for (size_t k = 0; k < homes.size(); ++k) {
        SCOPED_TRACE(cases[k].title);
        EXPECT_EQ(text(*homes[k], "deckTitle"), cases[k].drawnAgain ? cases[k].title : "as drawn before");
    }
    EXPECT_EQ(counts(*homes[0]), (std::vector<QString>{"0", "0", "0"}));
    EXPECT_EQ(counts(*homes[3]), (std::vector<QString>{"0", "0", "2"}));
    EXPECT_EQ(resets, 0);

    overwrite();
    model.appendContentAndReload({ContentRecord::deckLine("Verbs::Irregular", "create", std::time(nullptr))});
    for (size_t k = 0; k < homes.size(); ++k)
        EXPECT_EQ(text(*homes[k], "deckTitle"), cases[k].title);
    EXPECT_EQ(resets, 1);
}

// The application's window on a generated collection, as a learner uses it:
// the whole collection's deck screen, ten cards reviewed with the keys, the
// last answer undone, back home with the new counts, and the review lines in
// the log. Both screens are drawn, not blank. Run under Xvfb as well.
TEST(DeckScreenOnScreen, TenCardsOfAGeneratedCollectionReviewedWithTheKeys) {
    ensureApplication();
    StoreSandbox sandbox;
    sandbox.settings->setString("teacherLanguage", "en");
    Diag::setDirectoryOverride(sandbox.support());
    SyntheticCollection collection;
    collection.cardCount = 300;
    collection.reviewCount = 1'000;
    collection.deviceCount = 1;
    collection.lastReviewAt = static_cast<double>(std::time(nullptr)) - 86'400 * 3;
    collection.write(sandbox.support(), sandbox.shared());
    AppModel model{*sandbox.sync};
    StudyMode mode{*sandbox.settings};
    ScreenRegistry registry;
    registerStudyScreens(registry, mode);
    MainWindow window{model, mode, registry};
    window.show();
    model.reload();
    QApplication::processEvents();
    auto* deck = dynamic_cast<DeckScreen*>(window.currentScreen());
    ASSERT_TRUE(deck);
    const std::vector<ReviewLogEntry> before = ReviewLog::readLog(sandbox.sync->config.localLogURL).entries;
    const std::vector<QString> countsBefore = DeckScreenTest::counts(*deck);
    const auto shot = [&](const char* name) {
        QImage image = window.grab().toImage();
        if (const char* folder = std::getenv("VELLORIN_SCREENSHOT_DIR"))
            image.save(QString::fromUtf8(folder) + "/" + name + ".png");
        const testing_support::Drawn looks = testing_support::drawn(image);
        EXPECT_TRUE(looks.looksDrawn()) << name << ": " << looks.colours << " colours";
    };
    shot("deck-home");

    DeckScreenTest::part<QPushButton>(*deck, "studyButton")->click();
    // The run starts once it is lined up off the main thread.
    ASSERT_TRUE(waitFor([&] { return deck->review() != nullptr; }));
    VisualReviewView* view = deck->review();
    VisualSession& run = view->session();
    const VisualSession::Counts start = run.remainingCounts();
    const int keys[] = {Qt::Key_3, Qt::Key_4, Qt::Key_Space, Qt::Key_2, Qt::Key_1};
    auto* face = DeckScreenTest::part<CardWebView>(*view, "cardFace");
    for (int n = 0; n < 10; ++n) {
        ASSERT_FALSE(run.finished());
        press(view, Qt::Key_Space);
        if (n == 9) {
            ASSERT_TRUE(waitFor([&] { return face->loaded(); }));
            // The page is painted a little after it has loaded.
            EXPECT_TRUE(waitFor([&] { return testing_support::drawn(face->grab().toImage()).colours > 2; }));
            shot("visual-review-answer");
            // The memory-hook panel over the card, with why no hook could be written here.
            press(view, Qt::Key_H);
            MnemonicCoach& coach = studyCoach(model);
            EXPECT_TRUE(waitFor([&] { return !coach.running(); }));
            EXPECT_TRUE(waitFor([&] { return view->hookTool()->panel()->isVisible(); }));
            shot("visual-review-hook");
        }
        press(view, keys[n % 5]);
    }
    EXPECT_EQ(run.reviewed(), 10);
    EXPECT_NE(run.remainingCounts(), start);
    press(view, Qt::Key_Z, Qt::ControlModifier);
    DeckScreenTest::readBack(run);
    EXPECT_EQ(run.reviewed(), 9);
    EXPECT_TRUE(run.revealed());
    press(view, Qt::Key_Escape);
    EXPECT_EQ(deck->review(), nullptr);

    // The home counts what the collection now holds.
    const Store::StudyCounts now =
        StudyQueues(*model.store())
            .studyCounts(std::nullopt, static_cast<double>(std::time(nullptr)), StudyScope::all);
    const std::vector<QString> countsAfter = DeckScreenTest::counts(*deck);
    // Under a thousand each, so no digit grouping.
    EXPECT_EQ(countsAfter, (std::vector<QString>{QString::number(now.new_), QString::number(now.learning),
                                                 QString::number(now.review)}));
    EXPECT_NE(countsAfter, countsBefore);

    // Ten answers, then the correction of the last.
    std::vector<ReviewLogEntry> lines = ReviewLog::readLog(sandbox.sync->config.localLogURL).entries;
    ASSERT_EQ(lines.size(), before.size() + 11);
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before.size()));
    const int grades[] = {3, 4, 3, 2, 1};
    for (int n = 0; n < 10; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(lines[n].grade_source, "self");
        EXPECT_EQ(lines[n].mode, "visual");
        EXPECT_EQ(lines[n].final_grade, grades[n % 5]);
        EXPECT_EQ(lines[n].iso, ISO::plain().format(lines[n].ts));
    }
    EXPECT_EQ(lines[10].grade_source, "override");
    EXPECT_EQ(lines[10].final_grade, 0);
    EXPECT_EQ(lines[10].overrides_ts, std::optional<double>(lines[9].ts));
    EXPECT_EQ(lines[10].card_id, lines[9].card_id);
    Diag::setDirectoryOverride(std::nullopt);
}

} // namespace
} // namespace vellorin
