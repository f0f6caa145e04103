/*
 * Lays out the sheet once in the constructor, then keeps it in step with review_, the single
 * source of what it shows. redraw() fills the texts and decides which parts are visible, while
 * showSide() renders the chosen side of the card from the store behind model_. setReview() swaps
 * in a rebuilt review and runs redraw() again, but showSide() only when the card itself differs. A
 * new grade leaves through the callback given to the GradeCorrector, and the display follows when
 * the opener calls setReview(). Both drawing methods use the widgets without null checks, so they
 * run only after the layout is complete.
 */
#include "ui/history/ReviewDetail.hpp"

#include "core/base/ModelText.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "ui/card/CardWebView.hpp"
#include "ui/editor/EditorSheet.hpp"
#include "ui/kit/Grades.hpp"
#include "ui/kit/Labels.hpp"
#include "ui/kit/LineLimitedLabel.hpp"
#include "ui/kit/OpeningKeyRepeats.hpp"
#include "ui/kit/ReviewRow.hpp"
#include "ui/kit/SheetSize.hpp"
#include "ui/kit/UiText.hpp"

#include <QButtonGroup>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace vellorin {

namespace {


// Its text selectable with the mouse, and cut after its lines.
LineLimitedLabel* selectable(QWidget* parent, int lines, double scale = 1.0) {
    auto* label = new LineLimitedLabel(lines, parent);
    dressLabel(label, scale, false, true);
    return label;
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace

// The callback is moved into the GradeCorrector, so the sheet keeps no copy of it. model is held
// by reference and must outlive the sheet.
ReviewDetailView::ReviewDetailView(ReviewShown review, ReviewRecorder& model, std::function<void(Grade)> regrade,
                                   QWidget* actions, QWidget* parent)
    : QDialog(parent), review_(std::move(review)), model_(model) {
    setObjectName("review");
    setMinimumSize(560, 620);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // On a short screen what happened and the card scroll; the grade and Done stay in view.
    auto* body = new QWidget(this);
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(0);
    // The stretch of 1 gives the body the height that the grade box, added to the outer column
    // further down, does not need.
    column->addWidget(sheetBody(body, this), 1);

    // What happened.
    auto* about = new QWidget(body);
    auto* aboutColumn = new QVBoxLayout(about);
    aboutColumn->setContentsMargins(16, 12, 16, 12);
    aboutColumn->setSpacing(6);
    facts_ = new QLabel(about);
    facts_->setObjectName("facts");
    // The result of factsLine() is read as markup here, unlike the badge below, which is plain
    // text.
    facts_->setTextFormat(Qt::RichText);
    facts_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    facts_->setForegroundRole(QPalette::PlaceholderText);
    aboutColumn->addWidget(facts_);
    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(6);
    title_ = selectable(about, 3, 1.15);
    title_->setObjectName("title");
    // Starts from the font the label already has, so only its weight changes here.
    QFont headline = title_->font();
    headline.setBold(true);
    title_->setFont(headline);
    titleRow->addWidget(title_, 1);
    badge_ = new QLabel(about);
    // Plain text, so characters such as < or & in a badge are shown as written and not parsed as
    // markup.
    badge_->setTextFormat(Qt::PlainText);
    badge_->setStyleSheet("QLabel{color:palette(placeholder-text);background:rgba(142,142,147,0.15);"
                          "border-radius:8px;padding:2px 6px;}");
    titleRow->addWidget(badge_, 0, Qt::AlignTop);
    aboutColumn->addLayout(titleRow);
    heard_ = selectable(about, 3);
    heard_->setObjectName("heard");
    aboutColumn->addWidget(heard_);
    feedback_ = selectable(about, 4, 0.95);
    aboutColumn->addWidget(feedback_);
    enrichment_ = selectable(about, 3, 0.95);
    enrichment_->setForegroundRole(QPalette::PlaceholderText);
    aboutColumn->addWidget(enrichment_);
    if (actions) {
        auto* actionRow = new QHBoxLayout();
        actionRow->setContentsMargins(0, 2, 0, 0);
        actionRow->setSpacing(14);
        // Reparenting hands the widget to the sheet: from here Qt deletes it together with the
        // sheet.
        actions->setParent(about);
        actionRow->addWidget(actions);
        actionRow->addStretch();
        aboutColumn->addLayout(actionRow);
    }
    bodyColumn->addWidget(about);
    bodyColumn->addWidget(divider(body));

    // The card, or why it is not there.
    cardPages_ = new QStackedWidget(body);
    auto* cardPage = new QWidget(cardPages_);
    auto* cardColumn = new QVBoxLayout(cardPage);
    cardColumn->setContentsMargins(0, 8, 0, 0);
    cardColumn->setSpacing(8);
    auto* sideRow = new QHBoxLayout();
    sideRow->setContentsMargins(16, 0, 16, 0);
    sideRow->addStretch();
    auto* segments = new QWidget(cardPage);
    segments->setMaximumWidth(280);
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    // A QButtonGroup is exclusive unless told otherwise, so with checkable buttons one side stays
    // pressed and pressing the other releases it.
    sides_ = new QButtonGroup(this);
    question_ = new QPushButton(segments);
    question_->setObjectName("sideQuestion");
    answer_ = new QPushButton(segments);
    answer_->setObjectName("sideAnswer");
    for (QPushButton* button : {question_, answer_}) {
        button->setCheckable(true);
        // Return is Done's wherever the focus is among the sides.
        button->setAutoDefault(false);
        sides_->addButton(button);
        segmentRow->addWidget(button);
    }
    // Matches the initial value of side_, which is back. setChecked() does not emit buttonClicked,
    // so nothing is rendered here; the showSide() at the end of the constructor does that.
    answer_->setChecked(true);
    connect(sides_, &QButtonGroup::buttonClicked, this, [this](QAbstractButton* button) {
        side_ = button == question_ ? Renderer::Side::front : Renderer::Side::back;
        showSide();
    });
    sideRow->addWidget(segments);
    sideRow->addStretch();
    edit_ = new QPushButton(cardPage);
    edit_->setObjectName("editCard");
    connect(edit_, &QPushButton::clicked, this, [this] { editCard(); });
    sideRow->addWidget(edit_);
    cardColumn->addLayout(sideRow);
    face_ = new CardWebView(cardPage);
    face_->setObjectName("cardFace");
    cardColumn->addWidget(face_, 1);
    cardPages_->addWidget(cardPage);
    auto* gone = new QWidget(cardPages_);
    auto* goneColumn = new QVBoxLayout(gone);
    goneColumn->addStretch();
    auto* mark = new QLabel(QString::fromUtf8("\u25AD"), gone);
    QFont big = mark->font();
    big.setPointSizeF(big.pointSizeF() * 3);
    mark->setFont(big);
    mark->setForegroundRole(QPalette::PlaceholderText);
    mark->setAlignment(Qt::AlignCenter);
    goneColumn->addWidget(mark);
    goneTitle_ = new QLabel(gone);
    goneTitle_->setObjectName("goneTitle");
    QFont bold = goneTitle_->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    goneTitle_->setFont(bold);
    goneTitle_->setAlignment(Qt::AlignCenter);
    goneColumn->addWidget(goneTitle_);
    goneText_ = new QLabel(gone);
    goneText_->setAlignment(Qt::AlignCenter);
    goneText_->setForegroundRole(QPalette::PlaceholderText);
    goneColumn->addWidget(goneText_);
    goneColumn->addStretch();
    cardPages_->addWidget(gone);
    bodyColumn->addWidget(cardPages_, 1);
    column->addWidget(divider(this));

    // The grade.
    auto* gradeBox = new QWidget(this);
    auto* gradeColumn = new QVBoxLayout(gradeBox);
    gradeColumn->setContentsMargins(12, 12, 12, 12);
    gradeColumn->setSpacing(8);
    corrector_ = new GradeCorrector(std::move(regrade), ControlSize::regular, GradeCorrector::Expand::yes, gradeBox);
    gradeColumn->addWidget(corrector_);
    note_ = new QLabel(gradeBox);
    note_->setAlignment(Qt::AlignCenter);
    note_->setForegroundRole(QPalette::PlaceholderText);
    QFont caption = note_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    note_->setFont(caption);
    gradeColumn->addWidget(note_);
    auto* buttons = new QDialogButtonBox(gradeBox);
    // Created without text because redraw() sets it with the other labels. The accept role is what
    // makes the box emit accepted, which closes the sheet.
    done_ = buttons->addButton(QString(), QDialogButtonBox::AcceptRole);
    done_->setObjectName("done");
    done_->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    gradeColumn->addWidget(buttons);
    column->addWidget(gradeBox);
    fitToScreen(*this, {760, 820});
    // The sheet opens on the side it shows.
    answer_->setFocus();

    // E opens the editor while the card is in the collection; Escape closes the sheet.
    auto* editKey = new QShortcut(QKeySequence(Qt::Key_E), this);
    // The test for a card comes first so that no OpeningKeyRepeats is created when there is no
    // card to edit.
    connect(editKey, &QShortcut::activated, this, [this] {
        if (!review_.card) return;
        new OpeningKeyRepeats(Qt::Key_E, this);
        editCard();
    });
    // The facts are worded relative to the present moment, so they are written anew as each minute
    // of the clock turns, even if the review does not change.
    auto* minute = new QTimer(this);
    connect(minute, &QTimer::timeout, this, [this, minute] {
        facts_->setText(factsLine(review_.facts, QDateTime::currentMSecsSinceEpoch() / 1000.0));
        minute->start(60000);
    });
    // The first wait lasts to the end of the current minute, and the handler then restarts the
    // timer at 60000 ms. At 45250 ms into a minute the wait is 60000 - 45250 = 14750 ms. The
    // remainder is at most 59999, so the wait is never zero.
    minute->start(60000 - static_cast<int>(QDateTime::currentMSecsSinceEpoch() % 60000));
    // The sheet is filled here for the first time: redraw() picks the page and the texts, then
    // showSide() renders the face.
    redraw();
    showSide();
}

// Takes over a rebuilt review while the sheet stays open. The face is rendered again if a card
// appeared, vanished or differs from the one shown; after a mere change of grade it is left alone.
void ReviewDetailView::setReview(ReviewShown review) {
    // Compared before the move below, since the old card is lost once review_ is overwritten.
    const bool cardChanged = review.card.has_value() != review_.card.has_value() ||
                             (review.card && review_.card && !(*review.card == *review_.card));
    review_ = std::move(review);
    redraw();
    if (cardChanged) showSide();
}

QPushButton* ReviewDetailView::sideButton(Renderer::Side side) const {
    return side == Renderer::Side::front ? question_ : answer_;
}

QString ReviewDetailView::factsText() const { return facts_->text(); }

QString ReviewDetailView::goneLine() const { return goneText_->text(); }

// Asks isVisibleTo() and not isVisible(), so the answer is right even before the sheet itself is
// on screen. The text returned is the full one, not the one cut to three lines.
QString ReviewDetailView::heardLine() const {
    return heard_->isVisibleTo(this) ? heard_->fullText() : QString();
}

bool ReviewDetailView::showsCard() const { return cardPages_->currentIndex() == 0; }

// Brings every text and visibility in line with review_ and can be called any number of times. It
// does not render the card's face; that is left to showSide().
void ReviewDetailView::redraw() {
    setWindowTitle(review_.card ? qs(review_.card->home_deck) : uiText("Review", "Révision"));
    facts_->setText(factsLine(review_.facts, QDateTime::currentMSecsSinceEpoch() / 1000.0));
    title_->setFullText(qs(review_.summary.title));
    badge_->setVisible(review_.summary.badge.has_value());
    badge_->setText(review_.summary.badge ? qs(*review_.summary.badge) : QString());
    // There are three cases: no value hides the line, an empty string shows the wording of
    // heardText("") in the faint colour, and anything else shows the words in the heard colour.
    heard_->setVisible(review_.heard.has_value());
    if (review_.heard) {
        heard_->setFullText(review_.heard->empty() ? heardText("")
                                                   : heardText(ModelText::bidi(*review_.heard)));
        // The style sheet is cleared in the empty case because a colour left from an earlier
        // review would win over the palette role set next.
        heard_->setStyleSheet(review_.heard->empty() ? QString() : QString("color:%1;").arg(heardTextColor()));
        if (review_.heard->empty()) heard_->setForegroundRole(QPalette::PlaceholderText);
    }
    feedback_->setVisible(review_.feedback.has_value());
    feedback_->setFullText(review_.feedback ? qs(ModelText::bidi(*review_.feedback)) : QString());
    enrichment_->setVisible(review_.enrichment.has_value());
    enrichment_->setFullText(review_.enrichment ? qs(ModelText::bidi(*review_.enrichment)) : QString());
    question_->setText("Question");
    answer_->setText(uiText("Answer", "Réponse"));
    // The container of the two side buttons is not kept in a member, so it is reached through the
    // first button's parent.
    sides_->buttons().front()->parentWidget()->setAccessibleName(uiText("Side", "Face"));
    edit_->setText(QString::fromUtf8("\u270E ") + uiText("Edit card", "Modifier la carte"));
    edit_->setAccessibleName(uiText("Edit card", "Modifier la carte")); // the pencil is drawn, not said
    edit_->setToolTip(uiText("Edit this card (E)", "Modifier cette carte (E)"));
    goneTitle_->setText(uiText("This card is no longer in the collection", "Cette carte ne fait plus partie de la collection"));
    goneText_->setText(review_.facts.unheard
                           ? uiText("This answer not heard stays in your history.",
                                 "Cette réponse non entendue reste dans ton historique.")
                           : uiText("Its review stays in your history.", "Sa révision reste dans ton historique."));
    cardPages_->setCurrentIndex(review_.card ? 0 : 1);
    corrector_->setCurrent(review_.grade);
    corrector_->setVisible(!review_.facts.unheard);
    note_->setText(review_.facts.unheard
                       ? uiText("Not heard \u2014 no review was recorded, so there is no grade to correct.",
                             "Non entendue \u2014 aucune révision n’a été enregistrée\u00a0: il n’y a pas de note à corriger.")
                       : uiText("A corrected grade counts from the moment of the review.",
                             "Une note corrigée prend effet au moment de la révision."));
    done_->setText(uiText("Done", "Terminé"));
}

// Renders side_ of the current card. With no card or no open store it returns and the face keeps
// its last content, which for a missing card is hidden behind the other page.
void ReviewDetailView::showSide() {
    const Store* store = model_.store();
    if (!review_.card || !store) return;
    face_->showCard(*review_.card, side_, *store, "review");
}

// editing_ is set for the length of the call, so another press of the button or of E arriving
// meanwhile does not stack a second editor on the first.
void ReviewDetailView::editCard() {
    if (!review_.card || editing_) return;
    editing_ = true;
    execCardEditorSheet(this, model_, review_.card->cid);
    editing_ = false;
}

} // namespace vellorin
