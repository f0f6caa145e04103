// The screen of a walk. It follows the walk engine the deck screen built:
// which card of how many, the wording asked, what is heard, whose turn it is,
// the verdict with a bar to fix the grade, and the card's pictures when it
// has any. At the end it shows why the walk stopped, that nothing was left,
// or the recap, in which grades can be corrected and cards opened whole.
//
// The screen starts the walk when it is first shown and stops it when it
// goes away; it never builds or replaces the engine. A window minimised only
// clears the pictures; the walk runs on.
#pragma once

#include "live/walk/TutorEngine.hpp"
#include "ui/dive/DiveView.hpp"
#include "ui/walk/WalkOffers.hpp"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;

namespace vellorin {

class GradeCorrector;
class PictureGridView;
class ReviewDetailView;
class ScreenRegistry;
class DiveSheet;
class DiveView;
class SessionCompleteView;
class WalkCounter;
class WalkPhaseBadge;
class WalkPictureArrangement;
class WalkPictureLoader;
class WalkRecapHeader;
class WalkStoppedView;
class WalkVerdict;
struct ShownPictures;

// The walking view: counter, question, badge, what is heard, the verdict and
// the grade-fix bar; with the card's pictures in the picture layout, or
// without them in one centred column.
class WalkingPane : public QWidget {
public:
    WalkingPane(TutorEngine& engine, bool illustrated, std::function<void(Grade)> fixGrade,
                QWidget* parent = nullptr);
    void redraw(const ShownPictures& shown);

    QString questionText() const;
    QString heardText() const; // empty when no heard line shows
    bool barActive() const;
    WalkVerdict* verdict() const { return verdict_; }
    bool verdictShown() const;
    WalkPhaseBadge* badge() const { return badge_; }
    WalkCounter* counter() const { return counter_; }
    GradeCorrector* corrector() const { return corrector_; }
    PictureGridView* grid() const { return grid_; }
    QWidget* fixBar() const { return bar_; }

private:
    TutorEngine& engine_;
    const bool illustrated_;
    WalkCounter* counter_ = nullptr;
    QLabel* question_ = nullptr;
    WalkPhaseBadge* badge_ = nullptr;
    QLabel* heard_ = nullptr;
    WalkVerdict* verdict_ = nullptr;
    QWidget* bar_ = nullptr;
    QLabel* barLabel_ = nullptr;
    GradeCorrector* corrector_ = nullptr;
    PictureGridView* grid_ = nullptr;
    QWidget* textContent_ = nullptr;
    QWidget* textColumn_ = nullptr;
    WalkPictureArrangement* arrangement_ = nullptr;
};

class TutorReviewView : public QWidget {
public:
    TutorReviewView(ReviewRecorder& model, TutorEngine& engine, std::function<void()> onExit,
                    WalkReminderDelivery delivery = WalkReminderDelivery::application(),
                    QWidget* parent = nullptr);
    ~TutorReviewView() override;

    // What the screen shows now.
    enum class Content { preparing, walking, walkingWithPictures, diving, complete, stopped, recap };
    Content content() const;

    // For tests and tools: the parts on screen.
    QPushButton* toolbarButton() const { return toolbar_; }
    // The line that says no sound can be played; shown only then.
    QLabel* noSoundNotice() const { return noSound_; }
    // The line that says the disk did not confirm it keeps the walk's answers; shown only then.
    QLabel* diskNotice() const { return diskDoubt_; }
    WalkingPane* walking() const;
    SessionCompleteView* complete() const { return complete_; }
    WalkStoppedView* stopped() const { return stopped_; }
    WalkRecapHeader* recapHeader() const { return recapHeader_; }
    QWidget* recapRows() const { return rows_; }
    WalkReminderPromptView* reminderOffer() const { return reminder_; }
    StarterDeckNextStepView* starterStep() const { return starter_; }
    QPushButton* recapDone() const { return recapDone_; }
    const WalkPictureLoader& pictures() const { return *loader_; }
    ReviewDetailView* openedReview() const;
    // The conversation shown in place of the walk, or in the recap's sheet.
    DiveView* divingView() const { return diveView_; }
    DiveSheet* diveSheet() const { return diveSheet_; }
    // Opens a conversation about a recap card in a sheet; none without a
    // collection or a conversation library.
    void talkAbout(const BundleCard& card);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void redraw();
    void redrawRecap();
    void setVisibleForPictures(bool visible);
    void open(double id);
    void regrade(int index, Grade grade);

    ReviewRecorder& model_;
    TutorEngine& engine_;
    std::function<void()> onExit_;
    WalkReminderDelivery delivery_;
    QPointer<TutorEngine> engineAlive_;
    bool started_ = false;
    bool visible_ = true;

    WalkPictureLoader* loader_ = nullptr;
    QPushButton* toolbar_ = nullptr;
    QLabel* noSound_ = nullptr;
    QLabel* diskDoubt_ = nullptr;
    QStackedLayout* pages_ = nullptr;
    QWidget* preparingPage_ = nullptr;
    QLabel* preparingText_ = nullptr;
    WalkingPane* plain_ = nullptr;
    WalkingPane* illustrated_ = nullptr;
    QWidget* divingPage_ = nullptr;
    QWidget* divingBusy_ = nullptr;
    DiveView* diveView_ = nullptr;
    QPointer<DiveSheet> diveSheet_;
    std::optional<BundleCard> talkAfterClosing_;
    SessionCompleteView* complete_ = nullptr;
    WalkStoppedView* stopped_ = nullptr;

    QWidget* recapPage_ = nullptr;
    WalkRecapHeader* recapHeader_ = nullptr;
    QPushButton* recapDone_ = nullptr;
    StarterDeckNextStepView* starter_ = nullptr;
    WalkReminderPromptView* reminder_ = nullptr;
    QVBoxLayout* rowsColumn_ = nullptr;
    QWidget* rows_ = nullptr;
    std::vector<std::tuple<double, Grade, bool>> recapShown_; // (id, grade, kept) per row drawn
    bool recapAudioReleased_ = false;
    std::vector<int64_t> recapNotHeard_; // the cards of the rows drawn for answers not heard
    QPointer<ReviewDetailView> detail_;
    std::optional<double> opened_;
};

// Makes the walk screen the registry's walk.
void registerWalkScreen(ScreenRegistry& registry);

} // namespace vellorin
