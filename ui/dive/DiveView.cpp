/*
 * Presents a spoken conversation about a card: two meters for who is speaking, a growing
 * transcript, earlier conversations on demand, and the mute, end and done buttons. DiveView holds
 * no conversation state of its own; its buttons call DiveSession, whose changed signal leads back
 * to redraw(), which reads the session and updates the widgets. The earlier conversations are
 * rebuilt separately, on a toggle or a language change. DiveSheet wraps the view in a dialog that
 * refuses to close until the session has ended or failed, and hangs up when the application quits.
 * DiveButton is the entry point and runs the action it was given.
 */
#include "ui/dive/DiveView.hpp"

#include "core/base/ModelText.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "ui/kit/Labels.hpp"
#include "ui/kit/LineLimitedLabel.hpp"
#include "ui/kit/Palette.hpp"
#include "ui/kit/SheetSize.hpp"
#include "ui/kit/UiText.hpp"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace vellorin {

namespace {

// Card texts and turns, current or earlier, pass through here on their way to a label. The
// session's status, clock, problem and end lines do not; they are converted directly.
QString shownText(const std::string& text) { return QString::fromStdString(ModelText::bidi(text)); }


// Borrows the placeholder role as the muted text colour, so it follows the widget's own palette
// instead of a fixed grey.
QColor secondaryColour(const QWidget* widget) { return widget->palette().color(QPalette::PlaceholderText); }

// The colour is resolved once, at the call, and stored in the label's palette as its text colour.
void setSecondary(QLabel* label) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, secondaryColour(label));
    label->setPalette(palette);
}

// Scales whatever size the widget has now, so a second call compounds: 0.85 twice gives about
// 0.72. It needs a font sized in points, since pointSizeF() is -1 for one sized in pixels. A
// negative weight leaves the weight alone.
void setPointSizeFactor(QWidget* widget, double factor, int weight = -1) {
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() * factor);
    if (weight >= 0) font.setWeight(QFont::Weight(weight));
    widget->setFont(font);
}

} // namespace

// --- One meter ------------------------------------------------------------------------

DiveMeter::DiveMeter(QColor tint, QWidget* parent) : QWidget(parent), tint_(tint) {
    setMinimumSize(sizeHint());
}

// Takes the whole state of the meter in one call and schedules a repaint. It does not make the
// widget visible, and its name hides QWidget::show() for calls made on a DiveMeter. The accessible
// name also says who is speaking, which is otherwise shown only by colour and size.
void DiveMeter::show(const QString& label, Symbol symbol, bool active, float level) {
    label_ = label;
    symbol_ = symbol;
    active_ = active;
    level_ = level;
    setAccessibleName(active ? label + uiText(", speaking", ", parle") : label);
    update();
}

double DiveMeter::scale() const { return active_ ? 1 + std::min(static_cast<double>(level_) * 0.35, 0.25) : 1; }

// The layout is fixed vertically: the circle is centred at y 36 and the label occupies 72 to 88,
// so the widget needs a height of at least 88. Only the horizontal centre follows the width.
void DiveMeter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(width() / 2.0, 36);
    // The radius is 29 at rest and at most 36.25 at full scale. The symbol inside is drawn with
    // fixed offsets and does not grow with it.
    const double radius = 29 * scale();
    QColor fill = tint_;
    fill.setAlphaF(active_ ? 0.22f : 0.08f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(centre, radius, radius);

    const QColor ink = active_ ? tint_ : secondaryColour(this);
    painter.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(ink);
    if (symbol_ == Symbol::teacher) {
        QPainterPath cap;
        cap.moveTo(centre + QPointF(-11, -3));
        cap.lineTo(centre + QPointF(0, -9));
        cap.lineTo(centre + QPointF(11, -3));
        cap.lineTo(centre + QPointF(0, 3));
        cap.closeSubpath();
        painter.drawPath(cap);
        painter.drawRect(QRectF(centre.x() - 6, centre.y(), 12, 5));
        painter.drawLine(centre + QPointF(10, -3), centre + QPointF(10, 6));
    } else {
        painter.drawRoundedRect(QRectF(centre.x() - 4, centre.y() - 11, 8, 14), 4, 4);
        painter.setBrush(Qt::NoBrush);
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock.
        // Starting at 200 and spanning 140 degrees runs through 270, the bottom, so the arc forms
        // a cradle under the capsule.
        painter.drawArc(QRectF(centre.x() - 8, centre.y() - 6, 16, 14), 200 * 16, 140 * 16);
        painter.drawLine(centre + QPointF(0, 8), centre + QPointF(0, 11));
        // The muted microphone is the same drawing with a diagonal stroke added, so both states
        // stay aligned.
        if (symbol_ == Symbol::microphoneOff) painter.drawLine(centre + QPointF(-10, -11), centre + QPointF(10, 11));
    }
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    painter.setFont(small);
    painter.setPen(secondaryColour(this));
    painter.drawText(QRectF(0, 72, width(), 16), Qt::AlignCenter, label_);
}

// --- The screen -----------------------------------------------------------------------

QString DiveView::when(const DiveRecord& record) {
    const bool en = inEnglish();
    // The date format follows the language chosen in the application, not the system locale, so it
    // agrees with the text around it.
    QLocale locale(en ? QStringLiteral("en_GB") : QStringLiteral("fr_FR"));
    QDateTime at = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(std::floor(record.ts)));
    QString date = locale.toString(at.date(), QLocale::ShortFormat) + QStringLiteral(", ") +
                   locale.toString(at.time(), QLocale::ShortFormat);
    // Rounds to the nearest minute but never shows zero: 20 seconds gives 1, 89 gives 1 and 90
    // gives 2.
    const int64_t minutes = std::max<int64_t>(1, static_cast<int64_t>(std::round(static_cast<double>(record.seconds) / 60)));
    return date + QStringLiteral(" \u00b7 ") + QString::number(minutes) + QStringLiteral(" min");
}

// Builds the widgets once, without their wording; the texts come from redraw(), so a language
// change needs no new widgets. The signal connections come near the end, and the two final calls
// fill the view before it is first shown. The shared pointer keeps the session alive as long as
// the view.
DiveView::DiveView(std::shared_ptr<DiveSession> dive, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), dive_(std::move(dive)), onClose_(std::move(onClose)) {
    setObjectName("diveView");
    setMinimumSize(460, 560);
    resize(520, 680);
    setFocusPolicy(Qt::StrongFocus);
    auto* whole = new QVBoxLayout(this);
    whole->setContentsMargins(0, 0, 0, 0);
    whole->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(16, 16, 16, 16);
    headerColumn->setSpacing(14);
    auto* titleRow = new QHBoxLayout();
    title_ = new QLabel(header);
    setPointSizeFactor(title_, 1.1, QFont::DemiBold);
    titleRow->addWidget(title_);
    titleRow->addStretch();
    done_ = new QPushButton(header);
    done_->setObjectName("diveDone");
    done_->setDefault(true);
    connect(done_, &QPushButton::clicked, this, [this] {
        if (onClose_) onClose_();
    });
    titleRow->addWidget(done_);
    headerColumn->addLayout(titleRow);

    auto* cardLines = new QVBoxLayout();
    cardLines->setSpacing(4);
    question_ = new LineLimitedLabel(3, header);
    question_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    answer_ = new LineLimitedLabel(2, header);
    answer_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    setPointSizeFactor(answer_, 1.0, QFont::DemiBold);
    setSecondary(answer_);
    cardLines->addWidget(question_);
    cardLines->addWidget(answer_);
    headerColumn->addLayout(cardLines);

    hint_ = wrappedLabel(header);
    hint_->setObjectName("walkHint");
    setPointSizeFactor(hint_, 0.85);
    setSecondary(hint_);
    headerColumn->addWidget(hint_);

    auto* presence = new QHBoxLayout();
    presence->setSpacing(28);
    presence->addStretch();
    teacher_ = new DiveMeter(palette().color(QPalette::Highlight), header);
    presence->addWidget(teacher_);
    auto* statusColumn = new QVBoxLayout();
    statusColumn->setSpacing(4);
    status_ = new QLabel(header);
    status_->setObjectName("diveStatus");
    // A minimum width keeps the two meters from shifting while short status texts replace one
    // another.
    status_->setMinimumWidth(140);
    status_->setAlignment(Qt::AlignHCenter);
    setPointSizeFactor(status_, 0.95, QFont::Medium);
    clock_ = new QLabel(header);
    clock_->setAlignment(Qt::AlignHCenter);
    QFont digits = clock_->font();
    digits.setPointSizeF(digits.pointSizeF() * 0.85);
    // Equal-width digits keep the clock from jittering as it counts; the hint guides the fallback
    // if the named family is not found.
    digits.setStyleHint(QFont::Monospace);
    digits.setFamily(QStringLiteral("monospace"));
    clock_->setFont(digits);
    setSecondary(clock_);
    statusColumn->addStretch();
    statusColumn->addWidget(status_);
    statusColumn->addWidget(clock_);
    statusColumn->addStretch();
    presence->addLayout(statusColumn);
    learner_ = new DiveMeter(Palette::heard(), header);
    presence->addWidget(learner_);
    presence->addStretch();
    headerColumn->addLayout(presence);

    earlier_ = new QToolButton(header);
    earlier_->setObjectName("earlierToggle");
    earlier_->setAutoRaise(true);
    earlier_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setPointSizeFactor(earlier_, 0.85);
    connect(earlier_, &QToolButton::clicked, this, [this] {
        // The flag must flip before both calls: rebuildEarlier() uses it to decide whether to
        // build the blocks, and redraw() uses it for the arrow.
        showingEarlier_ = !showingEarlier_;
        rebuildEarlier();
        redraw();
    });
    headerColumn->addWidget(earlier_, 0, Qt::AlignLeft);
    whole->addWidget(header);

    auto* topDivider = new QFrame(this);
    topDivider->setFrameShape(QFrame::HLine);
    topDivider->setFrameShadow(QFrame::Sunken);
    whole->addWidget(topDivider);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("diveTranscript");
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    // Created without a parent because setWidget() below hands it to the scroll area, which then
    // owns it.
    column_ = new QWidget();
    columnLayout_ = new QVBoxLayout(column_);
    columnLayout_->setContentsMargins(16, 16, 16, 16);
    columnLayout_->setSpacing(10);
    earlierBlocks_ = new QWidget(column_);
    earlierBlocks_->hide();
    columnLayout_->addWidget(earlierBlocks_);
    problem_ = wrappedLabel(column_);
    problem_->setObjectName("diveProblem");
    setSecondary(problem_);
    problem_->hide();
    columnLayout_->addWidget(problem_);
    // The stretch stays last so that a short transcript sits at the top. The order in this column
    // is earlier blocks, turns, problem line, stretch; redrawTranscript() inserts its rows just
    // before the problem line.
    columnLayout_->addStretch();
    scroll_->setWidget(column_);
    // Whether the end is in view, known before new text moves it.
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        // This runs when the scroll position changes, not when the range merely grows. Text added
        // below therefore leaves the flag as it was, and redrawTranscript() can still tell that
        // the reader was at the end. Two pixels of tolerance count as the end.
        atBottom_ = value >= scroll_->verticalScrollBar()->maximum() - 2;
    });
    whole->addWidget(scroll_, 1);

    auto* bottomDivider = new QFrame(this);
    bottomDivider->setFrameShape(QFrame::HLine);
    bottomDivider->setFrameShadow(QFrame::Sunken);
    whole->addWidget(bottomDivider);

    auto* footer = new QWidget(this);
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(16, 16, 16, 16);
    footerRow->setSpacing(12);
    mute_ = new QPushButton(footer);
    mute_->setObjectName("diveMute");
    mute_->setMinimumWidth(90);
    connect(mute_, &QPushButton::clicked, this, [this] { dive_->toggleMute(); });
    end_ = new QPushButton(footer);
    end_->setObjectName("diveEnd");
    end_->setMinimumWidth(90);
    connect(end_, &QPushButton::clicked, this, [this] {
        // The walk is looked up at the click, not at construction. Within a walk the ending is
        // `next`, matching the button's wording there; otherwise it is the learner's own ending.
        dive_->end(dive_->walk() ? DiveSession::Ending::next : DiveSession::Ending::learner);
    });
    endLine_ = wrappedLabel(footer);
    endLine_->setObjectName("diveEndLine");
    setSecondary(endLine_);
    footerRow->addWidget(mute_);
    footerRow->addWidget(endLine_, 1);
    footerRow->addStretch();
    footerRow->addWidget(end_);
    whole->addWidget(footer);

    connect(dive_.get(), &DiveSession::changed, this, [this] { redraw(); });
    // The earlier blocks hold translated prefixes and localised dates that redraw() does not
    // touch, so a language change has to rebuild them as well.
    languageWatch_.emplace(this, [this] {
        rebuildEarlier();
        redraw();
    });
    rebuildEarlier();
    redraw();
}

DiveView::~DiveView() = default;

void DiveView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The conversation starts when the view is shown, not when it is built. Later show events,
    // such as a return from being minimised, call start() again.
    dive_->start();
}

// Escape during a conversation presses the end button and is consumed here, so it does not travel
// on to the dialog. Once the conversation is over it falls through to the base class, which lets
// the parent handle it. Enter presses Done only where that button is offered: over, and not in a
// walk.
void DiveView::keyPressEvent(QKeyEvent* event) {
    const DiveSession::Phase phase = dive_->phase();
    const bool over = phase == DiveSession::Phase::ended || phase == DiveSession::Phase::failed;
    if (event->key() == Qt::Key_Escape && !over) {
        end_->click();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && over && !dive_->walk()) {
        done_->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Skips turns that have no text yet, the same ones whose rows redrawTranscript() hides, so
// positions here need not match positions in the session's turns.
std::vector<QLabel*> DiveView::bubbles() const {
    std::vector<QLabel*> shown;
    for (QLabel* bubble : bubbles_)
        if (!bubble->text().isEmpty()) shown.push_back(bubble);
    return shown;
}

// Nothing is built while the section is folded. The session's changed signal does not lead here,
// so the blocks show the records as they stood at the last toggle, language change or
// construction.
void DiveView::rebuildEarlier() {
    const auto& records = dive_->earlier();
    // A widget can hold only one layout, so the old one has to go before the new one is attached
    // below.
    delete earlierBlocks_->layout();
    for (QObject* child : earlierBlocks_->children()) delete child;
    earlierBlocks_->setVisible(showingEarlier_ && !records.empty());
    if (!showingEarlier_ || records.empty()) return;
    auto* blocks = new QVBoxLayout(earlierBlocks_);
    blocks->setContentsMargins(0, 0, 0, 0);
    blocks->setSpacing(8);
    for (const DiveRecord& record : records) {
        auto* block = new QWidget(earlierBlocks_);
        block->setObjectName(QString::fromStdString("earlier-" + record.id()));
        auto* lines = new QVBoxLayout(block);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(6);
        auto* heading = new QLabel(when(record), block);
        setPointSizeFactor(heading, 0.85, QFont::DemiBold);
        setSecondary(heading);
        lines->addWidget(heading);
        for (const DiveTurn& turn : record.turns) {
            auto* line = wrappedLabel(block);
            line->setTextInteractionFlags(Qt::TextSelectableByMouse);
            // The role of a stored turn is a string. Anything other than "learner" takes the
            // teacher's unprefixed, muted style.
            if (turn.role == "learner") {
                line->setText(uiText("You: ", "Toi\u00a0: ") + shownText(turn.text));
                QPalette palette = line->palette();
                palette.setColor(QPalette::WindowText, Palette::heard());
                line->setPalette(palette);
            } else {
                line->setText(shownText(turn.text));
                setSecondary(line);
            }
            lines->addWidget(line);
        }
        blocks->addWidget(block);
    }
    auto* divider = new QFrame(earlierBlocks_);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    blocks->addSpacing(6);
    blocks->addWidget(divider);
    blocks->addSpacing(6);
}

// Brings the rows in line with the turns in two passes: first a row for each new turn, then text,
// visibility and ink for all of them. Row i always stands for turn i. Rows are never removed and a
// bubble's side and fill are set only at creation, so this relies on turns being appended, with
// their order and role unchanged.
void DiveView::redrawTranscript() {
    const auto& turns = dive_->turns();
    // Rows are kept from one change to the next: only new or changed turns are touched.
    while (rows_.size() < turns.size()) {
        const DiveSession::Turn& turn = turns[rows_.size()];
        auto* row = new QWidget(column_);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* bubble = wrappedLabel(row);
        bubble->setObjectName(turn.role == DiveSession::Role::teacher ? "teacherBubble" : "learnerBubble");
        bubble->setTextInteractionFlags(Qt::TextSelectableByMouse);
        bubble->setContentsMargins(12, 8, 12, 8);
        const QString fill = turn.role == DiveSession::Role::teacher ? QStringLiteral("rgba(120,120,128,0.16)")
                                                                    : QStringLiteral("rgba(48,176,199,0.18)");
        bubble->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 14px; }").arg(fill));
        // The bubble grows with its text up to the row, 40 points short of the far edge.
        if (turn.role == DiveSession::Role::learner) line->addSpacing(40), line->addStretch(0);
        // The bubble has the stretch factor and the spacer has none, so the bubble takes the width
        // first, up to the maximum set below, and the spacer absorbs what remains. That pushes a
        // short learner bubble to the right and a short teacher bubble to the left.
        line->addWidget(bubble, 1);
        if (turn.role == DiveSession::Role::teacher) line->addStretch(0), line->addSpacing(40);
        // Looking up the problem line's index each time puts the new row after the earlier turns
        // yet above that line.
        columnLayout_->insertWidget(columnLayout_->indexOf(problem_), row);
        rows_.push_back(row);
        bubbles_.push_back(bubble);
    }
    for (size_t i = 0; i < turns.size(); ++i) {
        const QString text = shownText(turns[i].text);
        QLabel* bubble = bubbles_[i];
        if (bubble->text() != text) {
            bubble->setText(text);
            int widest = 0;
            for (const QString& part : text.split(QLatin1Char('\n')))
                widest = std::max(widest, bubble->fontMetrics().horizontalAdvance(part));
            // The widest line sets the limit: 24 covers the 12-pixel margins on both sides and 4
            // is slack against wrapping by a rounding error. A widest line of 100 pixels allows
            // 128. Longer text still wraps at the row's width.
            bubble->setMaximumWidth(widest + 24 + 4);
        }
        // An empty turn keeps its hidden row, so that the indices of rows and turns stay matched.
        rows_[i]->setVisible(!turns[i].text.empty());
        QPalette palette = bubble->palette();
        QColor ink = this->palette().color(QPalette::WindowText);
        // A turn still being transcribed is drawn at 75% opacity and turns solid once it is final.
        ink.setAlphaF(turns[i].final ? 1.0f : 0.75f);
        palette.setColor(QPalette::WindowText, ink);
        bubble->setPalette(palette);
    }
    // After a failure this line gives way to the end line in the footer, which redraw() shows once
    // the conversation is over.
    const bool problemShows = dive_->problem() && dive_->phase() != DiveSession::Phase::failed;
    problem_->setVisible(problemShows);
    if (problemShows) problem_->setText(QStringLiteral("\u26a0 ") + QString::fromStdString(*dive_->problem()));

    // Follows new text only if the reader was already at the end, so scrolling back to reread is
    // not interrupted. The scroll waits for the next pass of the event loop because the bar's
    // maximum does not yet include the new rows. With scroll_ as its context, the timer is dropped
    // if the view goes first.
    if (shownVersion_ >= 0 && dive_->transcriptVersion() != shownVersion_ && atBottom_) {
        QTimer::singleShot(0, scroll_, [bar = scroll_->verticalScrollBar()] { bar->setValue(bar->maximum()); });
    }
    shownVersion_ = dive_->transcriptVersion();
}

// Sets each widget from the session's current state, whatever it showed before, so it can run at
// any time and in any phase. Anything set in one branch must therefore be reset in the other, as
// with the end button's style.
void DiveView::redraw() {
    using Phase = DiveSession::Phase;
    const Phase phase = dive_->phase();
    const bool over = phase == Phase::ended || phase == Phase::failed;
    const bool inWalk = dive_->walk().has_value();
    title_->setText(uiText("Deep dive", "Approfondir"));
    done_->setText(uiText("Done", "Termin\u00e9"));
    // In a walk there is no Done button, even after the end. The order matters too: the focus step
    // at the bottom checks this visibility.
    done_->setVisible(over && !inWalk);
    question_->setFullText(shownText(dive_->question()));
    answer_->setFullText(shownText(dive_->answer()));
    hint_->setVisible(inWalk);
    hint_->setText(uiText("Walk paused \u2014 say \u201cnext\u201d to go back to your cards",
                            "Balade en pause \u2014 dis \u00ab\u00a0suivante\u00a0\u00bb pour revenir \u00e0 tes cartes"));
    // The teacher has no measured level here, so a fixed 0.7 stands in: 0.7 × 0.35 gives a circle
    // about 24.5% larger, just under the cap.
    teacher_->show(uiText("Teacher", "Professeur"), DiveMeter::Symbol::teacher, dive_->teacherSpeaking(),
                   dive_->teacherSpeaking() ? 0.7f : 0.0f);
    // Muting wins over detected speech: the learner's meter goes to rest and shows the
    // struck-through microphone.
    learner_->show(uiText("You", "Toi"), dive_->muted() ? DiveMeter::Symbol::microphoneOff : DiveMeter::Symbol::microphone,
                   dive_->learnerSpeaking() && !dive_->muted(), dive_->micLevel());
    status_->setText(QString::fromStdString(dive_->statusLine()));
    clock_->setText(QString::fromStdString(dive_->clockLine()));
    const size_t count = dive_->earlier().size();
    earlier_->setVisible(count > 0);
    earlier_->setArrowType(showingEarlier_ ? Qt::DownArrow : Qt::RightArrow);
    earlier_->setText(count == 1 ? uiText("1 earlier conversation", "1 \u00e9change pr\u00e9c\u00e9dent")
                                 : QString::number(count) +
                                       uiText(" earlier conversations", " \u00e9changes pr\u00e9c\u00e9dents"));
    redrawTranscript();

    mute_->setVisible(!over);
    end_->setVisible(!over);
    endLine_->setVisible(over);
    // The mute button is visible before the conversation is live but can be pressed only during
    // the live phase.
    mute_->setEnabled(phase == Phase::live);
    mute_->setText(dive_->muted() ? uiText("Unmute", "R\u00e9activer le micro") : uiText("Mute", "Couper le micro"));
    if (inWalk) {
        end_->setText(uiText("Back to cards", "Retour aux cartes"));
        end_->setStyleSheet(QString());
    } else {
        end_->setText(uiText("End", "Terminer"));
        end_->setStyleSheet(QString("QPushButton { background: %1; color: white; border-radius: 6px; "
                                           "padding: 6px 14px; } QPushButton:disabled { background: #e88; }")
                               .arg(Palette::error().name()));
    }
    if (over) endLine_->setText(QString::fromStdString(dive_->endLine()));
    // isVisible() is true only once all the ancestors are shown, so the first redraw, made in the
    // constructor, takes no focus.
    if (over && !inWalk && done_->isVisible() && isVisible()) done_->setFocus();
}

// --- The sheet -------------------------------------------------------------------------

DiveSheet::DiveSheet(std::shared_ptr<DiveSession> dive, QWidget* parent) : QDialog(parent) {
    setObjectName("diveSheet");
    // The sheet deletes itself on closing, so it must be created with new and not used after it
    // closes.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(uiText("Deep dive", "Approfondir"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Done closes the dialog through done(), which does not pass through the reject() override
    // below.
    view_ = new DiveView(std::move(dive), [this] { done(QDialog::Accepted); }, this);
    layout->addWidget(sheetBody(view_, this));
    fitToScreen(*this, {520, 680});
    // Installed on the application, the filter sees the events of every object, so eventFilter()
    // has to stay cheap. It comes after view_ is created because the filter reads it.
    QCoreApplication::instance()->installEventFilter(this);
    // The window's menus sit under this sheet, and its shortcuts fire only while it is the active
    // window: the sheet carries the window's Quit, so its key still quits (hanging up first, below).
    if (parent)
        if (QAction* quit = parent->window()->findChild<QAction*>("quit")) addAction(quit);
}

// Uses the same two phases as the view. Any other phase, including those before the conversation
// is live, counts as running and keeps the sheet open.
bool DiveSheet::over() const {
    const auto phase = view_->dive().phase();
    return phase == DiveSession::Phase::ended || phase == DiveSession::Phase::failed;
}

void DiveSheet::reject() {
    // Escape ends a running conversation through the screen's end button; it never drops it.
    if (over()) QDialog::reject();
}

void DiveSheet::closeEvent(QCloseEvent* event) {
    // Unlike Escape, the window's close button does not end a running conversation; the request is
    // simply ignored.
    if (over()) QDialog::closeEvent(event);
    else event->ignore();
}

// Quitting asks every window to close before the event loop ends, and this
// sheet refuses while its conversation runs, which would call the quit off:
// the conversation is hung up (and saved) as the quit begins.
bool DiveSheet::eventFilter(QObject* watched, QEvent* event) {
    // The event is only observed, then passed to the base class, so the quit goes on. The sheet
    // accepts the close that follows provided hangUp() has left the session ended or failed.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit && !over())
        view_->dive().hangUp(DiveSession::Ending::learner);
    return QDialog::eventFilter(watched, event);
}

// --- The button -------------------------------------------------------------------------

DiveButton::DiveButton(std::function<void()> action, bool hasEarlier, QWidget* parent)
    : CornerLight(parent), action_(std::move(action)) {
    setObjectName("diveButton");
    setAccessibleName(uiText("Deep dive: talk about this card", "Approfondir\u00a0: discuter de cette carte"));
    setToolTip(uiText("Deep dive \u2014 talk about this card with the teacher",
                        "Approfondir \u2014 discuter de cette carte avec le professeur"));
    setHasEarlier(hasEarlier);
    // An empty action is allowed; the click then does nothing.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (action_) action_();
    });
}

// The lit face marks a card that already has earlier conversations. This can be called again after
// construction when that changes.
void DiveButton::setHasEarlier(bool hasEarlier) {
    hasEarlier_ = hasEarlier;
    setFace(hasEarlier ? Face::bubblesLit : Face::bubbles);
}

} // namespace vellorin
