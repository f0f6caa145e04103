/*
 * Shows a spoken card walk from its preparation to its ending, over a TutorEngine that holds the
 * walk's state. Engine changes and loaded pictures both lead to TutorReviewView::redraw(), which
 * picks one page from the phase and the pictures and refills it from the engine. Grades travel the
 * other way: a corrector or a recap row calls regrade(), the engine writes the correction, and the
 * screen redraws from the engine's results. The first show starts the engine; hiding the screen or
 * destroying it stops the walk, while minimising the window only takes the pictures away.
 */
#include "ui/walk/TutorReviewView.hpp"

#include "ui/dive/DiveView.hpp"

#include "core/base/TeacherLanguage.hpp"
#include "core/walk/WalkScreenText.hpp"
#include "live/app/AppModel.hpp"
#include "live/app/CardThumbnails.hpp"
#include "live/app/ReviewShown.hpp"
#include "live/study/ReviewRecorder.hpp"
#include "ui/history/ReviewDetail.hpp"
#include "ui/kit/Palette.hpp"
#include "ui/kit/ReviewRow.hpp"
#include "ui/kit/ScreenRegistry.hpp"
#include "ui/kit/UiText.hpp"
#include "ui/walk/WalkPanels.hpp"
#include "ui/walk/WalkPictureArrangement.hpp"
#include "ui/walk/WalkPictures.hpp"
#include "ui/walk/WalkRecap.hpp"

#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QShowEvent>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace vellorin {

namespace {

using Kind = TutorEngine::Phase::Kind;


// The text column of the picture layout: it scrolls, and asks for the height its content needs.
class TextColumn : public QScrollArea {
public:
    // The scroll area takes ownership of `content`. Being resizable, it gives the content the
    // viewport's width, so that text wraps instead of running past an edge that no horizontal bar
    // would reach.
    explicit TextColumn(QWidget* content, QWidget* parent) : QScrollArea(parent) {
        setWidget(content);
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }
    // A scroll area does not report this by itself, and a layout that is told no goes by the size
    // hint and leaves heightForWidth() uncalled.
    bool hasHeightForWidth() const override { return true; }
    // Passes the question on to the content, since wrapped text grows taller as the width shrinks.
    // Content whose height does not depend on its width gives its preferred height, and an empty
    // column asks for 0.
    int heightForWidth(int width) const override {
        QWidget* content = widget();
        if (!content) return 0;
        return content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
    }
};

} // namespace

// --- The walking view -------------------------------------------------------------------

WalkingPane::WalkingPane(TutorEngine& engine, bool illustrated, std::function<void(Grade)> fixGrade,
                         QWidget* parent)
    : QWidget(parent), engine_(engine), illustrated_(illustrated) {
    // The counter and the grade bar are built once for both layouts; the branches below differ in
    // what stands between them and in how it is arranged.
    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    counter_ = new WalkCounter(header);
    headerRow->addWidget(counter_);
    headerRow->addStretch();

    bar_ = new QWidget(this);
    auto* barRow = new QHBoxLayout();
    barRow->setSpacing(10);
    barLabel_ = new QLabel(bar_);
    barLabel_->setTextFormat(Qt::PlainText);
    barLabel_->setFont(WalkFont::of(WalkFont::Style::callout));
    barLabel_->setForegroundRole(QPalette::PlaceholderText);
    barRow->addWidget(barLabel_);
    // This moves the pane's own copy of the function, so the screen can hand the same one to both
    // of its panes.
    corrector_ = new GradeCorrector(std::move(fixGrade), ControlSize::regular, GradeCorrector::Expand::no, bar_);
    barRow->addWidget(corrector_);
    // The label and the corrector sit in barRow as one group, and the equal stretches on either
    // side of that group centre it.
    auto* barLine = new QHBoxLayout(bar_);
    barLine->setContentsMargins(0, 0, 0, 16);
    barLine->addStretch();
    barLine->addLayout(barRow);
    barLine->addStretch();
    // While nothing is graded the bar keeps its place, but cannot be seen or clicked.
    QSizePolicy keep = bar_->sizePolicy();
    // Without this the stretches of the plain layout would share out the bar's room, and the
    // question would jump when the first grade brings the bar in.
    keep.setRetainSizeWhenHidden(true);
    bar_->setSizePolicy(keep);

    if (!illustrated) {
        // The two equal stretches, one under the header and one over the bar, hold the question,
        // badge, transcript and verdict midway between them.
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(20);
        headerRow->setContentsMargins(16, 16, 16, 0);
        column->addWidget(header);
        column->addStretch(1);
        question_ = plainLabel("", WalkFont::Style::title2, this);
        question_->setAlignment(Qt::AlignHCenter);
        question_->setContentsMargins(40, 0, 40, 0);
        column->addWidget(question_);
        badge_ = new WalkPhaseBadge(this);
        column->addWidget(badge_);
        heard_ = plainLabel("", WalkFont::Style::title3, this);
        heard_->setAlignment(Qt::AlignHCenter);
        heard_->setContentsMargins(40, 0, 40, 0);
        heard_->setStyleSheet(QString("color:%1;").arg(Palette::heard().name()));
        column->addWidget(heard_);
        verdict_ = new WalkVerdict(engine, 40, this);
        column->addWidget(verdict_);
        column->addStretch(1);
        column->addWidget(bar_);
        // The picture grid, its arrangement and the scrolling text column belong to the other
        // layout alone; redraw() tests grid_ before it touches them.
        return;
    }

    headerRow->setContentsMargins(0, 0, 0, 0);
    arrangement_ = new WalkPictureArrangement(this);
    grid_ = new PictureGridView(this);
    // Has no parent until TextColumn adopts it through setWidget() further down. The pointer is
    // kept because redraw() must reach this widget's layout inside the scroll area.
    auto* text = textContent_ = new QWidget();
    auto* textColumn = new QVBoxLayout(text);
    textColumn->setContentsMargins(0, 0, 0, 0);
    textColumn->setSpacing(12);
    question_ = plainLabel("", WalkFont::Style::title3, text);
    question_->setFont(WalkFont::of(WalkFont::Style::title3, QFont::DemiBold));
    question_->setAlignment(Qt::AlignHCenter);
    textColumn->addWidget(question_);
    badge_ = new WalkPhaseBadge(text);
    textColumn->addWidget(badge_);
    heard_ = plainLabel("", WalkFont::Style::body, text);
    heard_->setAlignment(Qt::AlignHCenter);
    heard_->setStyleSheet(QString("color:%1;").arg(Palette::heard().name()));
    textColumn->addWidget(heard_);
    verdict_ = new WalkVerdict(engine, 0, text);
    textColumn->addWidget(verdict_);
    textColumn->addStretch();
    barLine->setContentsMargins(0, 0, 0, 0);
    // The layout relies on this order: header, pictures, text, bar.
    arrangement_->addWidget(header);
    arrangement_->addWidget(grid_);
    textColumn_ = new TextColumn(text, this);
    arrangement_->addWidget(textColumn_);
    arrangement_->addWidget(bar_);
}

// Refills every part from the engine's present state, so it can be called at any time and any
// number of times. Only the picture grid is compared with what it already holds.
void WalkingPane::redraw(const ShownPictures& shown) {
    counter_->set(engine_.index(), engine_.total());
    question_->setText(qs(engine_.question()));
    badge_->set(engine_.phase());
    heard_->setVisible(!engine_.transcript().empty());
    heard_->setText(qs(WalkScreenText::heard(engine_.transcript())));
    // The verdict belongs to the feedback phase, while the bar below goes by the outcome alone and
    // so can stay up in another phase. Testing the outcome here is also what makes the dereference
    // two lines down valid.
    const bool verdict = engine_.phase().kind == Kind::feedback && engine_.outcome();
    verdict_->setVisible(verdict);
    if (verdict) verdict_->set(*engine_.outcome());
    barLabel_->setText(qs(WalkScreenText::fixGrade()));
    corrector_->setCurrent(engine_.grade());
    // One correction at a time: the next waits for the collection read back.
    corrector_->setEnabled(!engine_.correcting());
    bar_->setVisible(engine_.outcome().has_value());
    if (grid_) {
        // A picture is known by its name and its place: going from {a, b} to {b, a} differs at i =
        // 0 and refills the grid. When the counts differ, `same` starts false and the loop does
        // not run, so the shorter list is never read past its end.
        bool same = grid_->pictures().size() == shown.pictures.size();
        for (size_t i = 0; same && i < shown.pictures.size(); ++i)
            same = grid_->pictures()[i].name == shown.pictures[i].name;
        if (!same) {
            // One shape per picture, in the same order, taken from the image's pixels: an image of
            // 800 by 600 gives {800, 600}.
            std::vector<LayoutSize> shapes;
            for (const WalkPicture& picture : shown.pictures)
                shapes.push_back({double(picture.image.width()), double(picture.image.height())});
            arrangement_->setShapes(std::move(shapes));
            grid_->setPictures(shown.pictures);
        }
        // The text column's content changed behind its scroll area: ask every part its height again.
        verdict_->layout()->invalidate();
        // Layouts cache their heights level by level, and a change inside a scroll area does not
        // reach the layout outside it. A level left out here could answer with the height of the
        // previous card's text.
        textContent_->layout()->invalidate();
        textColumn_->updateGeometry(); // drops the layout's remembered heights of the column
        arrangement_->invalidate();
    }
}

QString WalkingPane::questionText() const {
    return question_->text();
}
// isVisibleTo(this) tells whether the label would show if the pane did, so the answer also holds
// while another page is in front. Text kept in a hidden label is reported as empty.
QString WalkingPane::heardText() const {
    return heard_->isVisibleTo(this) ? heard_->text() : QString();
}
bool WalkingPane::barActive() const {
    return bar_->isVisibleTo(this);
}
bool WalkingPane::verdictShown() const {
    return verdict_->isVisibleTo(this);
}

// --- The screen -----------------------------------------------------------------------------

TutorReviewView::TutorReviewView(ReviewRecorder& model, TutorEngine& engine, std::function<void()> onExit,
                                 WalkReminderDelivery delivery, QWidget* parent)
    : QWidget(parent), model_(model), engine_(engine), onExit_(std::move(onExit)),
      delivery_(std::move(delivery)), engineAlive_(&engine) {
    // The loader gets functions instead of values, so the card and the store are looked up at the
    // moment it asks, not fixed when the screen is built.
    loader_ = new WalkPictureLoader(
        [this] { return engine_.current(); }, [this] { return model_.store(); },
        [](const std::string& name, const Store& store) { return store.mediaURL(name); }, this);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    auto* toolbarRow = new QHBoxLayout();
    toolbarRow->setContentsMargins(8, 8, 8, 0);
    toolbar_ = new QPushButton(this);
    toolbar_->setFlat(true);
    // Reached with Tab, so that the walk can be left without a mouse; a click leaves the keys where they are.
    toolbar_->setFocusPolicy(Qt::TabFocus);
    // Uses the same test as redraw() does for the caption, a diving phase with a conversation
    // present, so the button does what it says. A diving phase that holds no conversation yet
    // counts as leaving the walk.
    connect(toolbar_, &QPushButton::clicked, this, [this] {
        // Inside a conversation the button goes back to the cards.
        if (engine_.phase().kind == Kind::diving && engine_.dive()) {
            engine_.dive()->end(DiveSession::Ending::next);
            return;
        }
        // The walk is stopped before the caller is told, and onExit_ comes last because the caller
        // may take this screen down in response.
        engine_.stop();
        if (onExit_) onExit_();
    });
    toolbarRow->addWidget(toolbar_);
    toolbarRow->addStretch();
    root->addLayout(toolbarRow);
    noSound_ = plainLabel("", WalkFont::Style::body, this);
    noSound_->setWordWrap(true);
    noSound_->setAlignment(Qt::AlignHCenter);
    noSound_->setContentsMargins(24, 4, 24, 4);
    noSound_->setStyleSheet(QString("color:%1;").arg(Palette::warning().name()));
    noSound_->hide();
    root->addWidget(noSound_);
    diskDoubt_ = plainLabel("", WalkFont::Style::body, this);
    diskDoubt_->setWordWrap(true);
    diskDoubt_->setAlignment(Qt::AlignHCenter);
    diskDoubt_->setContentsMargins(24, 4, 24, 4);
    diskDoubt_->setStyleSheet(noSound_->styleSheet());
    diskDoubt_->hide();
    root->addWidget(diskDoubt_);
    pages_ = new QStackedLayout();
    root->addLayout(pages_, 1);

    preparingPage_ = new QWidget(this);
    {
        auto* column = new QVBoxLayout(preparingPage_);
        column->addStretch();
        auto* busy = new QProgressBar(preparingPage_);
        // An empty range turns the bar into a moving busy sign with no percentage.
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        busy->setMaximumWidth(160);
        column->addWidget(busy, 0, Qt::AlignHCenter);
        preparingText_ = plainLabel("", WalkFont::Style::body, preparingPage_);
        preparingText_->setAlignment(Qt::AlignHCenter);
        column->addWidget(preparingText_);
        column->addStretch();
    }
    pages_->addWidget(preparingPage_);

    // The corrector in a pane acts on the latest answer, which is the last result: with three
    // results it regrades index 2. With no results yet it does nothing, which keeps the index from
    // becoming -1.
    auto fixGrade = [this](Grade grade) {
        if (!engine_.results().empty()) regrade(static_cast<int>(engine_.results().size()) - 1, grade);
    };
    // Both panes live as long as the screen, and redraw() refills only the one about to show. The
    // other may still hold an earlier card's text until its turn comes.
    plain_ = new WalkingPane(engine_, false, fixGrade, this);
    pages_->addWidget(plain_);
    illustrated_ = new WalkingPane(engine_, true, fixGrade, this);
    pages_->addWidget(illustrated_);

    divingPage_ = new QWidget(this);
    {
        auto* column = new QVBoxLayout(divingPage_);
        column->setContentsMargins(0, 0, 0, 0);
        auto* busy = new QProgressBar(divingPage_);
        busy->setRange(0, 0);
        busy->setTextVisible(false);
        busy->setMaximumWidth(160);
        column->addWidget(busy, 0, Qt::AlignCenter);
        // Stands in until the conversation exists; redraw() then adds the DiveView to this same
        // layout and hides the bar.
        divingBusy_ = busy;
    }
    pages_->addWidget(divingPage_);

    complete_ = new SessionCompleteView(
        [this] {
            if (onExit_) onExit_();
        },
        {}, this);
    pages_->addWidget(complete_);
    stopped_ = new WalkStoppedView(
        [this] {
            if (onExit_) onExit_();
        },
        this);
    pages_->addWidget(stopped_);

    recapPage_ = new QWidget(this);
    {
        auto* column = new QVBoxLayout(recapPage_);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto* top = new QHBoxLayout();
        top->setContentsMargins(16, 16, 16, 16);
        recapHeader_ = new WalkRecapHeader(recapPage_);
        top->addWidget(recapHeader_, 1);
        recapDone_ = new QPushButton(recapPage_);
        recapDone_->setDefault(true);
        recapDone_->setMinimumHeight(36);
        recapDone_->setStyleSheet(
            QString("QPushButton{background:%1;color:white;border-radius:6px;padding:6px 24px;}").arg(Palette::accent().name()));
        connect(recapDone_, &QPushButton::clicked, this, [this] {
            if (onExit_) onExit_();
        });
        // Qt tells the main Return key from the keypad's Enter, and a default button answers them
        // by itself only inside a dialog. The shortcuts belong to recapPage_, so they stay silent
        // while another page is showing.
        for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
            auto* shortcut = new QShortcut(QKeySequence(key), recapPage_);
            connect(shortcut, &QShortcut::activated, recapDone_, &QPushButton::click);
        }
        top->addWidget(recapDone_, 0, Qt::AlignTop);
        column->addLayout(top);
        // Kept so that redrawRecap() can later slip its two offers in between the top row and the
        // divider.
        rowsColumn_ = column;
        auto* divider = new QFrame(recapPage_);
        divider->setFrameShape(QFrame::HLine);
        divider->setFrameShadow(QFrame::Sunken);
        column->addWidget(divider);
        auto* scroll = new QScrollArea(recapPage_);
        // redrawRecap() finds the scroll area by this name, so the two strings must stay the same.
        scroll->setObjectName("recapScroll");
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        column->addWidget(scroll, 1);
    }
    pages_->addWidget(recapPage_);

    connect(&engine_, &TutorEngine::changed, this, [this] { redraw(); });
    // A finished thumbnail fills its recap rows in place.
    if (CardThumbnails* thumbnails = model_.thumbnails())
        connect(thumbnails, &CardThumbnails::changed, this, [this] {
            // Row i shows results[i], because redrawRecap() adds the graded rows in result order
            // and the ungraded ones are plain widgets this search passes over. Both lengths bound
            // the loop, since the results may have changed before the rows are rebuilt.
            if (!rows_) return;
            const auto& results = engine_.results();
            const auto rows = rows_->findChildren<ReviewRow*>(Qt::FindDirectChildrenOnly);
            for (size_t i = 0; i < rows.size() && i < results.size(); ++i)
                rows[static_cast<qsizetype>(i)]->set(ReviewShown::make(results[i], model_));
        });
    // Pictures that arrive or go can switch the screen between the plain and the illustrated pane,
    // so a full redraw is needed, not just a refilled grid.
    connect(loader_, &WalkPictureLoader::shownChanged, this, [this] { redraw(); });
    // Puts the right page in front before the engine has announced any change.
    redraw();
}

TutorReviewView::~TutorReviewView() {
    // Going away for good stops the walk, as hiding does.
    if (!engineAlive_) return;
    // Disconnected first, so that a change announced by stop() cannot redraw a screen that is
    // being destroyed. The test above covers an engine that went away earlier, since the screen
    // does not own it.
    disconnect(engineAlive_, nullptr, this, nullptr);
    engineAlive_->stop();
}

// Derives the page from the phase and the loaded pictures and changes nothing, so redraw() and
// walking() reach the same answer.
TutorReviewView::Content TutorReviewView::content() const {
    const auto& phase = engine_.phase();
    switch (phase.kind) {
    case Kind::preparing:
        return Content::preparing;
    case Kind::diving:
        return Content::diving;
    case Kind::finished:
        // A single card that was not heard is enough for a recap, even with no grade given; the
        // plain ending is for a walk with nothing to list.
        return engine_.results().empty() && engine_.notHeard().empty() ? Content::complete : Content::recap;
    case Kind::failed:
        return Content::stopped;
    default:
        // All the phases not named above, feedback among them, share the walking page; only the
        // presence of pictures decides which pane it is.
        return loader_->shown().pictures.empty() ? Content::walking : Content::walkingWithPictures;
    }
}

// Gives the plain pane on the pages that are not walking pages too, so callers need not expect
// null.
WalkingPane* TutorReviewView::walking() const {
    return content() == Content::walkingWithPictures ? illustrated_ : plain_;
}

void TutorReviewView::redraw() {
    // Comes before content(), which chooses the pane by the loader's pictures. While the window is
    // minimised the moment is empty, whatever the engine reports.
    loader_->setMoment(visible_ ? engine_.pictureMoment() : std::nullopt);
    const auto& phase = engine_.phase();
    const Content now = content();

    // The ending pages carry their own way out, so the toolbar button would be a second one there.
    const bool finishedOrFailed = phase.kind == Kind::finished || phase.kind == Kind::failed;
    toolbar_->setVisible(!finishedOrFailed);
    if (phase.kind == Kind::diving && engine_.dive()) {
        const bool en = inEnglish();
        toolbar_->setText(QString::fromUtf8(en ? "\u2039 Back to cards" : "\u2039 Retour aux cartes"));
        // The symbols are drawn, not said.
        toolbar_->setAccessibleName(QString::fromUtf8(en ? "Back to cards" : "Retour aux cartes"));
        toolbar_->setToolTip(QString::fromUtf8(en ? "End this conversation and resume the walk."
                                                  : "Terminer cet \u00e9change et reprendre la marche."));
    } else {
        toolbar_->setText(QString::fromUtf8("\u2715 ") + qs(WalkScreenText::exitLabel()));
        toolbar_->setAccessibleName(qs(WalkScreenText::exitLabel()));
        toolbar_->setToolTip(qs(WalkScreenText::exitTooltip()));
    }
    noSound_->setText(qs(WalkScreenText::noSound()));
    noSound_->setAccessibleName(noSound_->text());
    noSound_->setVisible(engine_.soundUnavailable() && !finishedOrFailed);
    // Told through to the recap: the answers stay in doubt once the walk ends.
    diskDoubt_->setText(qs(WalkScreenText::diskUnconfirmed()));
    diskDoubt_->setAccessibleName(diskDoubt_->text());
    diskDoubt_->setVisible(engine_.diskUnconfirmed());

    switch (now) {
    case Content::preparing:
        preparingText_->setText(qs(phase.text));
        pages_->setCurrentWidget(preparingPage_);
        break;
    case Content::walking:
        plain_->redraw(loader_->shown());
        pages_->setCurrentWidget(plain_);
        break;
    case Content::walkingWithPictures:
        illustrated_->redraw(loader_->shown());
        pages_->setCurrentWidget(illustrated_);
        break;
    case Content::diving: {
        const auto& held = engine_.dive();
        // A DiveView is tied to one conversation, recognised by its address. When the engine moves
        // from one to another, the old view goes and a new one is made in the same pass; when it
        // holds none, the busy bar returns. deleteLater() is used because this redraw may have
        // been set off from inside that view.
        if (diveView_ && (!held || &diveView_->dive() != held.get())) {
            diveView_->deleteLater();
            diveView_ = nullptr;
        }
        if (held && !diveView_) {
            // The walk owns that conversation and ends it: this screen never closes it.
            diveView_ = new DiveView(held, [] {}, divingPage_);
            divingPage_->layout()->addWidget(diveView_);
        }
        divingBusy_->setVisible(!diveView_);
        pages_->setCurrentWidget(divingPage_);
        break;
    }
    case Content::complete:
        // This build keeps no extra line for the walk to show.
        complete_->set(phase.reviewed, std::nullopt, false);
        pages_->setCurrentWidget(complete_);
        break;
    case Content::stopped:
        stopped_->set(phase.text);
        pages_->setCurrentWidget(stopped_);
        break;
    case Content::recap:
        redrawRecap();
        pages_->setCurrentWidget(recapPage_);
        break;
    }
}

// Refreshes the header, the offers and the enabled state at each call, but rebuilds the list only
// when something its rows depend on has changed.
void TutorReviewView::redrawRecap() {
    const auto& results = engine_.results();
    recapHeader_->set(results, std::nullopt);
    recapDone_->setText(qs(WalkScreenText::recapDone()));
    auto storeNow = [this] { return model_.store(); };
    if (!starter_) {
        // The offers come once per recap, with the count of this walk.
        starter_ = new StarterDeckNextStepView(
            storeNow, true,
            [this] {
                if (onExit_) onExit_();
            },
            recapPage_);
        // The top row is item 0 of this column, so the starter offer goes in at 1 and the reminder
        // at 2, which pushes the divider and the list down to 3 and 4.
        rowsColumn_->insertWidget(1, starter_);
        // The number of results is handed over here once; the refresh() calls below pass no count.
        reminder_ = new WalkReminderPromptView(storeNow, static_cast<int>(results.size()), true, delivery_,
                                               {}, recapPage_);
        rowsColumn_->insertWidget(2, reminder_);
    }
    starter_->refresh();
    reminder_->refresh();

    // The rows' content boiled down to comparable values, in result order. Anything new that a row
    // shows must be added here, or its change will not cause a rebuild.
    std::vector<std::tuple<double, Grade, bool>> drawn;
    const auto& kept = engine_.kept();
    for (const auto& result : results) {
        // A card that led to a conversation no longer counts as kept: with kept cards 7 and 9 and
        // a conversation about 9, card 7 gives true and card 9 false.
        const bool isKept = std::find(kept.begin(), kept.end(), result.card.cid) != kept.end() &&
                            !engine_.dived().contains(result.card.cid);
        drawn.emplace_back(result.id(), result.grade, isKept);
    }
    // A correction being read back takes no other.
    if (rows_) rows_->setEnabled(!engine_.correcting());
    // Done ahead of the early return, because a correction can begin or end while the listed
    // values stay the same.
    if (detail_) detail_->setEnabled(!engine_.correcting());
    // The rows' talk buttons wait for the walk to let go of the audio.
    std::vector<int64_t> notHeard;
    for (const auto& card : engine_.notHeard()) notHeard.push_back(card.card.cid);
    if (rows_ && drawn == recapShown_ && notHeard == recapNotHeard_ && recapAudioReleased_ == engine_.audioReleased())
        return;
    // Stored only once a rebuild is certain, so the next call compares with what is really on the
    // screen.
    recapShown_ = drawn;
    recapNotHeard_ = notHeard;
    recapAudioReleased_ = engine_.audioReleased();

    auto* scroll = recapPage_->findChild<QScrollArea*>("recapScroll");
    // A grade corrected far down the list leaves the list where the learner was reading it.
    const int scrolled = scroll->verticalScrollBar()->value();
    // The old rows may be running the click that asked for this redraw.
    if (QWidget* old = scroll->takeWidget()) old->deleteLater();
    // Replaced in the same call that schedules the old list for deletion, so rows_ does not go on
    // pointing at the discarded one. The scroll area becomes the owner at setWidget() below.
    rows_ = new QWidget();
    rows_->setObjectName("recapRows");
    rows_->setEnabled(!engine_.correcting());
    auto* column = new QVBoxLayout(rows_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto addDivider = [this, column] {
        auto* divider = new QFrame(rows_);
        divider->setFrameShape(QFrame::HLine);
        divider->setFrameShadow(QFrame::Sunken);
        column->addWidget(divider);
    };
    for (size_t i = 0; i < results.size(); ++i) {
        // A row keeps two handles on its result: the index, which the engine's overrideGrade()
        // takes, and the id, by which open() looks the result up again.
        const int index = static_cast<int>(i);
        const double id = results[i].id();
        // Stays empty without a store or a conversation library. talkAbout() checks both again, as
        // they may have changed by the time of the click, and the function holds its own copy of
        // the card.
        std::function<void()> talk;
        if (model_.store() && engine_.conversations() && engine_.conversations()->library)
            talk = [this, card = results[i].card] { talkAbout(card); };
        column->addWidget(new ReviewRow(
            ReviewShown::make(results[i], model_), [this, index](Grade grade) { regrade(index, grade); },
            [this, id] { open(id); }, new WalkRecapActions(engine_, results[i].card, std::move(talk)), rows_));
        addDivider();
    }
    // A card left ungraded is listed apart: it has no grade to show or correct.
    for (const auto& unheard : engine_.notHeard()) {
        auto* row = new QWidget(rows_);
        row->setObjectName("notHeardRow");
        auto* lines = new QVBoxLayout(row);
        lines->setContentsMargins(12, 10, 12, 10);
        lines->addWidget(plainLabel(unheard.question, WalkFont::Style::body, row));
        QLabel* note = plainLabel(WalkScreenText::notHeard(), WalkFont::Style::caption, row);
        note->setObjectName("notHeard");
        note->setForegroundRole(QPalette::PlaceholderText);
        lines->addWidget(note);
        column->addWidget(row);
        addDivider();
    }
    // Keeps a short list at the top instead of spreading its rows over the whole height.
    column->addStretch();
    scroll->setWidget(rows_);
    // The rows' heights are known once their layouts have run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // A scroll bar cuts a value to its range: with the range still at 0 because the layouts had
    // not run, a position of 480 would end up as 0.
    scroll->verticalScrollBar()->setValue(scrolled);
}

ReviewDetailView* TutorReviewView::openedReview() const {
    return detail_;
}

// `index` is a place in the engine's results. The coroutine takes everything as parameters and
// captures nothing, because parameters live in its frame across the wait, while captures would
// vanish with the temporary lambda as soon as this method returns.
void TutorReviewView::regrade(int index, Grade grade) {
    // The walk writes the correction, or logs why it could not; either way the rows redraw from it
    // once the collection is read back, and an open review with them.
    [](QPointer<TutorReviewView> self, TutorEngine& engine, int index, Grade grade) -> QCoro::Task<> {
        auto correcting = engine.overrideGrade(index, grade);
        co_await correcting;
        // The screen, the engine or the sheet may have gone during the wait. `self` is tested
        // first because the other tests read through it, and the engine is not touched until all
        // have passed.
        if (!self || !self->engineAlive_ || !self->detail_ || !self->opened_) co_return;
        for (const auto& result : engine.results()) {
            // Goes by the opened id and not by `index`, so the sheet keeps showing its own review
            // even if the correction was to another row.
            if (result.id() == *self->opened_) {
                self->detail_->setReview(ReviewShown::make(result, self->model_));
                break;
            }
        }
    }(QPointer<TutorReviewView>(this), engine_, index, grade);
}

void TutorReviewView::open(double id) {
    const auto& results = engine_.results();
    auto found =
        std::find_if(results.begin(), results.end(), [id](const auto& result) { return result.id() == id; });
    // An id that no longer matches a result is ignored, and so is a request made while a sheet is
    // already open.
    if (found == results.end() || detail_) return;
    const int index = static_cast<int>(found - results.begin());
    // Lets regrade() find the review in the sheet again after a correction; it is cleared when the
    // sheet finishes.
    opened_ = id;
    std::function<void()> talk;
    if (model_.store() && engine_.conversations() && engine_.conversations()->library)
        talk = [this, card = found->card] {
            // The conversation opens once the detail sheet has gone.
            talkAfterClosing_ = card;
            if (detail_) detail_->close();
        };
    detail_ = new ReviewDetailView(
        ReviewShown::make(*found, model_), model_, [this, index](Grade grade) { regrade(index, grade); },
        new WalkRecapActions(engine_, found->card, std::move(talk)), this);
    detail_->setAttribute(Qt::WA_DeleteOnClose);
    // Runs however the sheet is closed. A waiting card means the talk button closed it; otherwise
    // only the opened id is forgotten.
    connect(detail_, &QDialog::finished, this, [this] {
        opened_.reset();
        if (!talkAfterClosing_) return;
        // The card is taken out and the slot emptied before the conversation is arranged, so
        // closing a later sheet cannot open the same conversation again.
        BundleCard card = std::move(*talkAfterClosing_);
        talkAfterClosing_.reset();
        // The zero delay lets the closing sheet return to the event loop before the next one
        // opens. With `this` as context, the call is dropped if the screen goes first.
        QTimer::singleShot(0, this, [this, card] { talkAbout(card); });
    });
    // Modal to this window but returns at once, so the engine's changes keep arriving and can
    // update the open sheet.
    detail_->open();
}

void TutorReviewView::talkAbout(const BundleCard& card) {
    const auto& dives = engine_.conversations();
    // One conversation sheet at a time: a second request is dropped, not queued.
    if (!model_.store() || !dives || !dives->library || diveSheet_) return;
    auto dive = std::make_shared<DiveSession>(card, model_.sharedStore(), dives->library, dives->imageFile,
                                              std::nullopt, DiveSession::Microphone::own());
    diveSheet_ = new DiveSheet(std::move(dive), this);
    diveSheet_->open();
}

// Feeds the picture moment in redraw() and has no effect on the walk itself. An unchanged value
// causes no redraw.
void TutorReviewView::setVisibleForPictures(bool visible) {
    if (visible_ == visible) return;
    visible_ = visible;
    redraw();
}

void TutorReviewView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, such as a restored window, and must not
    // count as the screen being opened.
    if (event->spontaneous()) {
        setVisibleForPictures(true);
        return;
    }
    if (started_) return;
    // Never reset, so a screen that was hidden, and so stopped, does not start its walk again when
    // shown a second time.
    started_ = true;
    // Deferred so that start(), and the redraws it may set off, run after the show event has
    // returned and not inside it.
    QTimer::singleShot(0, this, [this] { engine_.start(); });
}

void TutorReviewView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (event->spontaneous()) {
        // A minimised window: the pictures go, the walk runs on.
        setVisibleForPictures(false);
        return;
    }
    // Reached when the program itself hides the screen, for example by switching to another one;
    // the walk must not go on unseen.
    engine_.stop();
}

// The context is used only while the factory runs and is not held by the screen. The reminder
// delivery and the parent are left to the constructor's defaults.
void registerWalkScreen(ScreenRegistry& registry) {
    registry.setWalkFactory([](const WalkScreenContext& context) -> QWidget* {
        return new TutorReviewView(context.model, context.engine, context.exit);
    });
}

} // namespace vellorin
