/*
 * Builds the widgets a walk screen is put together from: scaled text, the counter, the turn badge,
 * the verdict and the panels that end a walk. They are laid out once with blank texts and filled
 * by their set() methods, which can be called again as the walk moves on. The verdict holds the
 * engine by reference and reads part of its content from it, so the engine must outlive it and be
 * up to date before set() is called. The end panels share one layout with a Done button, and each
 * subclass connects its own action to that button.
 */
#include "ui/walk/WalkPanels.hpp"

#include "core/base/ModelText.hpp"
#include "core/study/GradeStyle.hpp"
#include "core/walk/WalkScreenText.hpp"
#include "ui/kit/Palette.hpp"
#include "ui/kit/UiText.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace vellorin {

// The size is the application font's, scaled by the style's share of 13 and then by 1.2. With a
// 10-point application font, body becomes 12 points and largeTitle 24, as 26 / 13 * 1.2 is 2.4. A
// font set in pixels reports a point size of -1, and 10 is used for it.
QFont WalkFont::of(Style style, QFont::Weight weight) {
    QFont font = QApplication::font();
    const double base = font.pointSizeF() > 0 ? font.pointSizeF() : 10;
    // The platform's text styles, in proportion to its 13-point body, read a little larger here.
    double points = 13;
    switch (style) {
    case Style::body:
        points = 13;
        break;
    case Style::callout:
        points = 12;
        break;
    case Style::caption:
        points = 10;
        break;
    case Style::caption2:
        points = 10;
        break;
    case Style::subheadline:
        points = 11;
        break;
    case Style::title2:
        points = 17;
        break;
    case Style::title3:
        points = 15;
        break;
    case Style::largeTitle:
        points = 26;
        break;
    }
    const double scale = points / 13 * 1.2;
    font.setPointSizeF(base * scale);
    font.setWeight(weight);
    return font;
}

// The plain text format shows any markup in the words as it is written; left alone, QLabel would
// guess the format from the text. A given parent owns the label.
QLabel* plainLabel(const std::string& text, WalkFont::Style style, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(WalkFont::of(style));
    label->setText(qs(text));
    return label;
}

// --- Counter and badge -----------------------------------------------------------------

WalkCounter::WalkCounter(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    QFont font = WalkFont::of(WalkFont::Style::callout);
    font.setStyleHint(QFont::Monospace);
    setFont(font);
    setForegroundRole(QPalette::PlaceholderText);
}

void WalkCounter::set(int index, int total) {
    setText(qs(WalkScreenText::counter(index, total)));
}

WalkPhaseBadge::WalkPhaseBadge(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch();
    busy_ = new QProgressBar(this);
    // A range of 0 to 0 puts the bar in Qt's busy mode, which moves without showing a share done.
    busy_->setRange(0, 0);
    busy_->setMaximumWidth(60);
    busy_->setTextVisible(false);
    row->addWidget(busy_);
    label_ = new QLabel(this);
    label_->setTextFormat(Qt::PlainText);
    label_->setFont(WalkFont::of(WalkFont::Style::body));
    row->addWidget(label_);
    row->addStretch();
    set(TutorEngine::Phase{});
}

// One label serves all phases, so each case with words sets text, font and style sheet together.
// Leaving one out would keep it from the phase before, such as the red of listening while grading.
// The other phases clear the text, which hides the label and, with no busy bar either, the whole
// badge.
void WalkPhaseBadge::set(const TutorEngine::Phase& phase) {
    using Kind = TutorEngine::Phase::Kind;
    using WalkScreenText::Badge;
    busy_->setVisible(phase.kind == Kind::grading);
    switch (phase.kind) {
    case Kind::listening:
        label_->setText(QString::fromUtf8("\u25CF ") + qs(WalkScreenText::badge(Badge::yourTurn)));
        label_->setFont(WalkFont::of(WalkFont::Style::body, QFont::DemiBold));
        // The red of a microphone that records, not of an error.
        label_->setStyleSheet("color:#ff3b30;");
        break;
    case Kind::asking:
        label_->setText(QString::fromUtf8("\u266A ") + qs(WalkScreenText::badge(Badge::speaking)));
        label_->setFont(WalkFont::of(WalkFont::Style::body));
        label_->setStyleSheet(QString("color:%1;").arg(Palette::secondary().name()));
        break;
    case Kind::grading:
        label_->setText(qs(WalkScreenText::badge(Badge::grading)));
        label_->setFont(WalkFont::of(WalkFont::Style::body));
        label_->setStyleSheet({});
        break;
    default:
        label_->clear();
        break;
    }
    label_->setVisible(!label_->text().isEmpty());
    // isVisible() would not do here: it is false for both children while the badge itself is
    // hidden, so a hidden badge could never come back. isVisibleTo() leaves the badge's own
    // visibility out.
    setVisible(label_->isVisibleTo(this) || busy_->isVisibleTo(this));
}

QString WalkPhaseBadge::text() const {
    return label_->text();
}

// --- Verdict -------------------------------------------------------------------------

WalkVerdict::WalkVerdict(TutorEngine& engine, int inset, QWidget* parent) : QWidget(parent), engine_(engine) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(inset, 0, inset, 0);
    column->setSpacing(8);

    auto* gradeRow = new QHBoxLayout();
    gradeRow->addStretch();
    symbol_ = new QLabel(this);
    symbol_->setFont(WalkFont::of(WalkFont::Style::title3));
    name_ = new QLabel(this);
    name_->setFont(WalkFont::of(WalkFont::Style::title3, QFont::Bold));
    interval_ = new QLabel(this);
    interval_->setFont(WalkFont::of(WalkFont::Style::title3));
    interval_->setForegroundRole(QPalette::PlaceholderText);
    capped_ = new QLabel(this);
    capped_->setFont(WalkFont::of(WalkFont::Style::caption));
    capped_->setStyleSheet(QString("color:%1;").arg(Palette::warning().name()));
    for (QLabel* label : {symbol_, name_, interval_, capped_}) {
        label->setTextFormat(Qt::PlainText);
        gradeRow->addWidget(label);
    }
    gradeRow->addStretch();
    column->addLayout(gradeRow);

    feedback_ = plainLabel("", WalkFont::Style::body, this);
    enrichment_ = plainLabel("", WalkFont::Style::callout, this);
    enrichment_->setForegroundRole(QPalette::PlaceholderText);
    expected_ = plainLabel("", WalkFont::Style::callout, this);
    expected_->setForegroundRole(QPalette::PlaceholderText);
    for (QLabel* label : {feedback_, enrichment_, expected_}) {
        label->setAlignment(Qt::AlignHCenter);
        column->addWidget(label);
    }

    column->addSpacing(4);
    talk_ = new QPushButton(this);
    // The button takes no keyboard focus, so a click on it leaves the focus where it was.
    talk_->setFocusPolicy(Qt::NoFocus);
    connect(talk_, &QPushButton::clicked, this, [this] { engine_.askToTalk(); });
    column->addWidget(talk_, 0, Qt::AlignHCenter);
    // The key calls the engine itself instead of clicking the button, so hiding the button in
    // set() does not turn the key off. Qt does not fire a shortcut whose parent widget is hidden,
    // so T works only while the verdict shows.
    auto* shortcut = new QShortcut(QKeySequence(Qt::Key_T), this);
    connect(shortcut, &QShortcut::activated, this, [this] { engine_.askToTalk(); });
    hint_ = plainLabel("", WalkFont::Style::caption, this);
    hint_->setAlignment(Qt::AlignHCenter);
    hint_->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(hint_);
}

// Grade, interval and expected answer come from the engine; feedback, enrichment and the cap note
// come from the outcome. A later change in the engine shows only after another call.
void WalkVerdict::set(const GradeOutcome& outcome) {
    const int grade = engine_.grade();
    symbol_->setText(qs(GradeStyle::symbol(grade)));
    symbol_->setStyleSheet(QString("color:%1;").arg(qs(GradeStyle::color(grade))));
    name_->setText(qs(GradeStyle::name(grade)));
    interval_->setText(qs(engine_.interval()));
    capped_->setText(qs(WalkScreenText::cappedNote()));
    capped_->setVisible(outcome.timingCapped);

    feedback_->setText(qs(ModelText::bidi(outcome.feedback)));
    enrichment_->setVisible(outcome.enrichment.has_value());
    enrichment_->setText(outcome.enrichment ? qs(ModelText::bidi(*outcome.enrichment)) : QString());
    // The expected answer is that of the newest result, so the card under verdict must already be
    // the last in the list. An empty list hides the line, and back() is not called on it.
    const auto& results = engine_.results();
    expected_->setVisible(!results.empty());
    expected_->setText(
        results.empty() ? QString()
                        : qs(ModelText::bidi(WalkScreenText::expected(results.back().card.expected_answer))));

    // All three must hold. Once a talk has been requested, the next set() takes both the button
    // and its hint away.
    const bool offer = engine_.offersDives() && engine_.verdictOpen() && !engine_.talkRequested();
    talk_->setText(qs(WalkScreenText::talkLabel()));
    talk_->setToolTip(qs(WalkScreenText::talkTooltip()));
    talk_->setVisible(offer);
    hint_->setText(qs(WalkScreenText::talkHint()));
    hint_->setVisible(offer);
}

// Read from the labels, so it gives what the last set() drew, not what the engine holds now. The
// cap note keeps its text while hidden, so its visibility decides whether it is included.
QString WalkVerdict::gradeText() const {
    QStringList parts{symbol_->text(), name_->text(), interval_->text()};
    if (capped_->isVisibleTo(this)) parts << capped_->text();
    return parts.join(' ');
}

QString WalkVerdict::expectedText() const {
    return expected_->isVisibleTo(this) ? expected_->text() : QString();
}

// --- End panels ------------------------------------------------------------------------

EndPanel::EndPanel(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->addStretch();
    mark_ = new QLabel(this);
    mark_->setFont(WalkFont::of(WalkFont::Style::largeTitle));
    mark_->setAlignment(Qt::AlignHCenter);
    mark_->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(mark_);
    title_ = plainLabel("", WalkFont::Style::title2, this);
    title_->setFont(WalkFont::of(WalkFont::Style::title2, QFont::Bold));
    title_->setAlignment(Qt::AlignHCenter);
    column->addWidget(title_);
    description_ = plainLabel("", WalkFont::Style::body, this);
    description_->setAlignment(Qt::AlignHCenter);
    description_->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(description_);
    column->addSpacing(12);
    // A column of its own lets a subclass add buttons under Done without touching the layout
    // around it.
    actions_ = new QVBoxLayout();
    actions_->setAlignment(Qt::AlignHCenter);
    column->addLayout(actions_);
    done_ = new QPushButton(this);
    done_->setDefault(true);
    done_->setStyleSheet(QString("QPushButton{background:%1;color:white;border-radius:6px;padding:6px 24px;}")
                             .arg(Palette::accent().name()));
    actions_->addWidget(done_, 0, Qt::AlignHCenter);
    column->addStretch();
    // Return triggers Done while the panel shows.
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        // Return and the keypad's Enter are separate keys in Qt, so each gets a shortcut. click()
        // sends the button's clicked signal and so runs the action the subclass connected.
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        connect(shortcut, &QShortcut::activated, done_, &QPushButton::click);
    }
}

void EndPanel::setContent(const std::string& mark, const std::string& title,
                          const std::vector<std::string>& lines) {
    mark_->setText(qs(mark));
    title_->setText(qs(title));
    QStringList text;
    for (const auto& line : lines)
        text << qs(line);
    // All lines share one label, so they are joined with line breaks; an empty list leaves the
    // description blank.
    description_->setText(text.join('\n'));
    done_->setText(qs(WalkScreenText::panelDone()));
}

QString EndPanel::title() const {
    return title_->text();
}
QString EndPanel::description() const {
    return description_->text();
}

WalkStoppedView::WalkStoppedView(std::function<void()> done, QWidget* parent) : EndPanel(parent) {
    // The base class gives Done no action, so the subclass connects one. An empty function is
    // allowed, and the press then does nothing.
    connect(done_, &QPushButton::clicked, this, [done = std::move(done)] {
        if (done) done();
    });
}

void WalkStoppedView::set(const std::string& message) {
    setContent("\u26A0", WalkScreenText::stoppedTitle(), {message});
}

SessionCompleteView::SessionCompleteView(std::function<void()> done, std::function<void()> undo,
                                         QWidget* parent)
    : EndPanel(parent) {
    connect(done_, &QPushButton::clicked, this, [done = std::move(done)] {
        if (done) done();
    });
    undo_ = new QPushButton(this);
    undo_->setFlat(true);
    connect(undo_, &QPushButton::clicked, this, [undo = std::move(undo)] {
        if (undo) undo();
    });
    actions_->addWidget(undo_, 0, Qt::AlignHCenter);
}

// A notice becomes a second line under the count. Undo is shown or hidden anew at each call, so
// the caller must pass the current answer every time.
void SessionCompleteView::set(int reviewed, const std::optional<std::string>& notice, bool canUndo) {
    std::vector<std::string> lines{WalkScreenText::reviewed(reviewed)};
    if (notice) lines.push_back(*notice);
    setContent("\u2714", WalkScreenText::completeTitle(), lines);
    undo_->setText(qs(WalkScreenText::undoLast()));
    undo_->setVisible(canUndo);
}

} // namespace vellorin
