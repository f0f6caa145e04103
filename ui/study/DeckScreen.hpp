// The screen of one deck with its sub-decks, or of the whole collection: the
// home with its counts, rest line, notes, study and walk buttons and tiles,
// and in its place the screen of the activity that runs (a visual review or a walk).
// Leaving the activity returns to the home, which redraws from the collection
// whenever the app model publishes a new one.
#pragma once

#include "core/study/DeckHome.hpp"
#include "live/study/VisualSession.hpp"
#include "live/walk/TutorEngine.hpp"
#include "ui/kit/ScreenRegistry.hpp"

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QMessageBox;
class QResizeEvent;
class QShowEvent;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;

namespace vellorin {

class AppModel;
class CardWebView;
class ReviewHeatmapStrip;
class StudyMode;
class VisualReviewView;

class DeckScreen : public QWidget {
public:
    struct Actions {
        // The tutor service is not set up and the learner asked for a walk.
        std::function<void()> needsTutor;
        // The deck options saved the deck under a full name, or deleted it (none).
        std::function<void(const std::optional<std::string>&)> deckChanged;
        // The tutor service has credentials on this device; none: not set up.
        std::function<bool()> tutorSetUp = {};
        // Takes the window's request to begin a walk as the home comes on
        // screen (the service was just set up for this deck): true once, then false.
        std::function<bool()> startWalkOnAppear = {};
        // The seams of the walks this screen starts; none: the engine's defaults.
        std::function<TutorEngine::Parts()> walkParts = {};
    };

    // `model` and `mode` outlive the screen.
    DeckScreen(AppModel& model, StudyMode& mode, std::optional<std::string> deck, Actions actions,
               QWidget* parent = nullptr);
    ~DeckScreen() override;

    // Starts a visual review at once; false when nothing is to be studied.
    bool startVisualReview();
    // What the Study button does: starts the run lined up, or the one being
    // lined up once it is (a click meanwhile adds nothing), or one made at once.
    void studyNow();
    // A run is being lined up off the main thread.
    bool liningUp() const { return !ahead_ && liningUp_ == aheadGeneration_; }
    // Study Now waits for the run being lined up.
    bool startingRun() const { return startOnLineUp_; }
    VisualReviewView* review() const { return review_; }
    // The card face kept started behind the home for the next review, and
    // the queue lined up for it with its first card's page loading there;
    // none until the home has shown for a moment, or once the collection changed.
    CardWebView* warmFace() const { return warm_; }
    const VisualSession::Ahead* linedUpAhead() const { return ahead_.get(); }
    // Shows the walk screen over a new walk of this deck, as the voice tutor
    // button does when the service is set up; the walk screen starts it.
    bool beginTutor();
    QWidget* walk() const { return walk_; }
    // What a tile does: Browse and Stats take the screen's place with a Back
    // button; Add and Options open their sheet.
    void openTile(DeckHome::Tile tile);
    QWidget* activity() const { return activity_; }
    // The question shown on arrival when nothing is to walk but held-back new cards; none otherwise.
    QMessageBox* arrivalPrompt() const { return prompt_; }
    QWidget* home() const { return home_; }

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void redrawHome();
    void arrive();
    void acceptArrivalPrompt();
    // Writes the settings that let walks introduce the deck's held-back new
    // cards; a failure is logged and shown for a moment.
    // Writes the deck's switch at once; `then` follows once the collection read back holds it.
    void letWalksIntroduceNew(double at, std::function<void()> then = {});
    void showNotice(const QString& text);
    void leaveActivity();
    void leaveWalk();
    void showInPlace(Screen screen);
    void openSheet(Screen screen);
    bool tutorSetUp() const { return actions_.tutorSetUp && actions_.tutorSetUp(); }
    StudyScope scope() const;
    void warmUpSoon();
    void warmUp();
    void keepWarm(CardWebView* face);
    void lineUpAhead();
    void dropAhead();

    AppModel& model_;
    StudyMode& mode_;
    std::optional<std::string> deck_;
    Actions actions_;
    QStackedLayout* pages_ = nullptr;
    QWidget* home_ = nullptr;
    QLabel* title_ = nullptr;
    QWidget* hero_ = nullptr; // the three counts, one element for a screen reader
    QLabel* numbers_[3] = {};
    QLabel* labels_[3] = {};
    QLabel* rest_ = nullptr;
    QLabel* notice_ = nullptr;
    QPushButton* held_ = nullptr;
    QPushButton* study_ = nullptr;
    QPushButton* tutor_ = nullptr;
    QPushButton* newOnWalk_ = nullptr;
    QPushButton* tiles_[4] = {};
    QPushButton* habit_ = nullptr;
    ReviewHeatmapStrip* strip_ = nullptr;
    QWidget* activity_ = nullptr;
    // The control whose press showed the activity; the keys go back to it when the activity ends.
    QPointer<QWidget> activityOpener_;
    QLabel* homeNotice_ = nullptr;
    QWidget* noticeBalance_ = nullptr;
    uint64_t noticeGeneration_ = 0;
    QMessageBox* prompt_ = nullptr;
    VisualReviewView* review_ = nullptr;
    TutorEngine* engine_ = nullptr;
    QWidget* walk_ = nullptr;
    CardWebView* warm_ = nullptr;
    std::shared_ptr<VisualSession::Ahead> ahead_;
    uint64_t aheadGeneration_ = 0;
    // The generation a line-up runs for; another once that one is dropped.
    uint64_t liningUp_ = UINT64_MAX;
    // Study Now was pressed: the run starts as the line-up lands.
    bool startOnLineUp_ = false;
    // Starts the run waited for, when it still may; with what was lined up, else anew.
    void startWaitedRun();
    // The line-up a Study Now waits for was dropped: it waits for a new one.
    void restartWaitedRun();
};

} // namespace vellorin
