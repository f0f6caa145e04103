/*
 * Turns grades and card counts into coloured widgets and rich text, with names, symbols and
 * colours looked up from GradeStyle. The two count labels share countColor, which maps each kind
 * of card to a grade's colour. The two rows of buttons are built once with four buttons in grade
 * order, so grade g sits at index g - 1, and are afterwards only rewritten in place. A click goes
 * to the callback given at construction, and the widgets don't change their own state on it: the
 * owner calls setCurrent or setIntervals to show a new one.
 */
#include "ui/kit/Grades.hpp"

#include "ui/kit/OneAccessibleElement.hpp"

#include "core/base/Settings.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/study/GradeStyle.hpp"
#include "ui/kit/UiText.hpp"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace vellorin {

namespace {

constexpr const char* passFailKey = "visualPassFailGrading";

// A style sheet set again, even the same one, is parsed and the widget polished again: on every answer.
void restyle(QWidget* widget, const QString& sheet) {
    if (widget->styleSheet() != sheet) widget->setStyleSheet(sheet);
}

} // namespace

// Grade 0 stands for no grade here: countColor falls back on it, and the corrector's unchosen
// outlines use the same colour.
QColor gradeColor(int grade) { return QColor(qs(GradeStyle::color(grade))); }

QColor countColor(CountKind kind) {
    switch (kind) {
    case CountKind::new_: return gradeColor(4);
    case CountKind::learning: return gradeColor(1);
    case CountKind::review: return gradeColor(3);
    }
    // Reached only by a value that is none of the enumerators, since each case above returns.
    return gradeColor(0);
}

SessionCountsLabel::SessionCountsLabel(QWidget* parent) : QLabel(parent) {
    setObjectName("progress");
    setAlignment(Qt::AlignCenter);
    setTextFormat(Qt::RichText);
}

// With no current kind the comparison in the lambda is false for all three counts, so none is
// underlined.
void SessionCountsLabel::set(int64_t newCount, int64_t learning, int64_t review, std::optional<CountKind> current) {
    const auto count = [&](int64_t value, CountKind kind) {
        const QString decoration = current == kind ? "text-decoration: underline;" : "";
        // The first arg call fills %1 and %2 in one pass, and the number then takes %3.
        return QStringLiteral("<span style=\"color: %1; %2\">%3</span>")
            .arg(countColor(kind).name(), decoration)
            .arg(value);
    };
    const QString plus = "&nbsp;<span style=\"color: palette(placeholder-text);\">+</span>&nbsp;";
    setText("<span style=\"font-family: monospace;\">" + count(newCount, CountKind::new_) + plus +
            count(learning, CountKind::learning) + plus + count(review, CountKind::review) + "</span>");
    // The shown text carries no words, so the spoken sentence has to be set again with each change
    // of the counts.
    setAccessibleName(said(newCount, learning, review));
}

QString SessionCountsLabel::said(int64_t newCount, int64_t learning, int64_t review) {
    const bool english = inEnglish();
    return QString::number(newCount) + (english ? " new, " : " nouvelles, ") + QString::number(learning) +
           (english ? " learning, " : " en apprentissage, ") + QString::number(review) +
           QString::fromUtf8(english ? " due left" : " à revoir restantes");
}

DeckCountsLabel::DeckCountsLabel(int64_t newCount, int64_t learning, int64_t review, QWidget* parent)
    : QWidget(parent) {
    setObjectName("deckCounts");
    // Read as its one sentence, not as three bare numbers.
    readAsOneElement(*this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    QFont callout = font();
    // Slightly smaller than the inherited font: 13 points become 12.
    callout.setPointSizeF(callout.pointSizeF() * 12.0 / 13.0);
    callout.setStyleHint(QFont::Monospace);
    // One digit's width at the standard size, scaled with the text.
    const double digit = 7.4 * callout.pointSizeF() / 12.0;
    // Slots in digits, in the order new, learning, review. At 12 points a digit counts 7.4 pixels,
    // so two digits give 14.8, rounded up to 15, and three give 22.2, rounded up to 23.
    const int digits[3] = {2, 2, 3};
    for (int i = 0; i < 3; ++i) {
        auto* label = new QLabel(this);
        label->setObjectName("count");
        label->setFont(callout);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setMinimumWidth(static_cast<int>(std::ceil(digit * digits[i])));
        row->addWidget(label);
        labels_[i] = label;
    }
    set(newCount, learning, review);
}

void DeckCountsLabel::set(int64_t newCount, int64_t learning, int64_t review) {
    // Kept so that setSelected can recolour later without being given the counts again.
    values_ = {newCount, learning, review};
    for (int i = 0; i < 3; ++i) labels_[i]->setText(QString::number(values_[i]));
    // Needed after new numbers too, because a count that reached or left zero changes its colour.
    recolour();
    const bool english = inEnglish();
    setAccessibleName(QString::number(newCount) + (english ? " new, " : " nouvelles, ") + QString::number(learning) +
                      (english ? " learning, " : " en apprentissage, ") + QString::number(review) +
                      QString::fromUtf8(english ? " due" : " à revoir"));
}

void DeckCountsLabel::setSelected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    recolour();
}

void DeckCountsLabel::recolour() {
    const CountKind kinds[3] = {CountKind::new_, CountKind::learning, CountKind::review};
    // The kinds' colours vanish on the selection colour: a selected row's counts take its text colour.
    const QColor onSelection = palette().color(QPalette::HighlightedText);
    const QString selectedColour = onSelection.name();
    const QString selectedZero =
        QString("rgba(%1,%2,%3,0.6)").arg(onSelection.red()).arg(onSelection.green()).arg(onSelection.blue());
    for (int i = 0; i < 3; ++i) {
        const bool zero = values_[i] == 0;
        // Selection is tested before zero, so a zero on a selected row is a fainter version of the
        // selection's text colour and not the gray used elsewhere.
        const QString colour = selected_ ? (zero ? selectedZero : selectedColour)
                               : zero    ? QString("rgba(142,142,147,0.45)")
                                         : countColor(kinds[i]).name();
        restyle(labels_[i], QString("color: %1;").arg(colour));
    }
}

// One counting pass per grade, so the pieces come in grade order whatever the order of the input,
// and values outside 1 to 4 are left out. For {3, 1, 3} the result is grade 1 with a count of 1,
// then grade 3 with a count of 2.
QString gradeTally(const std::vector<int>& grades) {
    QStringList pieces;
    for (int grade = 1; grade <= 4; ++grade) {
        const auto count = std::count(grades.begin(), grades.end(), grade);
        if (count == 0) continue;
        pieces << QString("<span style=\"color:%1\">%2</span>&nbsp;%3&nbsp;%4")
                      .arg(qs(GradeStyle::color(grade)), qs(GradeStyle::symbol(grade)).toHtmlEscaped())
                      .arg(count)
                      .arg(qs(GradeStyle::name(grade)).toHtmlEscaped());
    }
    // The separator ends in an ordinary space while each piece is held together by non-breaking
    // ones, so a narrow label can wrap between grades but not inside one.
    return pieces.join("&nbsp;&nbsp; ");
}

GradeCorrector::GradeCorrector(std::function<void(Grade)> onSelect, ControlSize size, Expand expand, QWidget* parent)
    : QWidget(parent), onSelect_(std::move(onSelect)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(expand == Expand::yes ? 8 : 4);
    for (int grade = 1; grade <= 4; ++grade) {
        auto* button = new QPushButton(this);
        button->setObjectName(QStringLiteral("correct%1").arg(grade));
        // Tab reaches the button, but a click doesn't take the focus from where it was.
        button->setFocusPolicy(Qt::TabFocus);
        if (size == ControlSize::small) {
            QFont font = button->font();
            // Done before the first restyle, which starts from the button's own font and changes
            // only its weight, so the smaller size lasts.
            font.setPointSizeF(font.pointSizeF() * 0.9);
            button->setFont(font);
        }
        if (expand == Expand::yes) button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(button, &QPushButton::clicked, this, [this, grade] {
            if (onSelect_) onSelect_(Grade(grade));
        });
        row->addWidget(button);
        buttons_[grade - 1] = button;
    }
    // No button matches 0, so the row starts with none chosen; this call also gives the buttons
    // their first names and styles.
    setCurrent(0);
}

void GradeCorrector::setCurrent(int grade) {
    current_ = grade;
    restyle();
}

void GradeCorrector::restyle() {
    // Shared by the width computed below and by both style sheets, which must agree for the name
    // to fit: the two sides add 2 * (10 + 1) = 22 pixels to the text.
    constexpr int padding = 10, border = 1;
    for (int grade = 1; grade <= 4; ++grade) {
        QPushButton* button = buttons_[grade - 1];
        const bool chosen = grade == current_;
        button->setText(qs(GradeStyle::name(grade)));
        button->setAccessibleName(qs(GradeStyle::name(grade)));
        QFont font = button->font();
        font.setBold(true);
        // Wide enough for the bold name whichever grade is chosen: a stamped
        // history row changes its grade without a new layout pass.
        button->setMinimumWidth(QFontMetrics(font).horizontalAdvance(button->text()) + 2 * (padding + border));
        // Bold was set only for measuring; the font goes back to the weight this button really
        // has.
        font.setBold(chosen);
        button->setFont(font);
        // The grade in force is filled with its colour; the others are gray outlines.
        const QString color = qs(GradeStyle::color(chosen ? grade : 0));
        button->setStyleSheet(
            chosen ? QString("QPushButton{background:%1;color:white;border:%2px solid %1;"
                             "border-radius:5px;padding:3px %3px;}")
                         .arg(color)
                         .arg(border)
                         .arg(padding)
                   : QString("QPushButton{border:%2px solid %1;border-radius:5px;padding:3px %3px;}")
                         .arg(color)
                         .arg(border)
                         .arg(padding));
    }
}

AnswerButtons::AnswerButtons(Fill fill, bool tight, std::function<void(Grade)> onGrade, QWidget* parent)
    : QWidget(parent), fill_(fill), tight_(tight) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(fill == Fill::yes ? 6 : 8);
    for (int grade = 1; grade <= 4; ++grade) {
        auto* button = new QPushButton(this);
        button->setObjectName(QStringLiteral("grade%1").arg(grade));
        // The review screen handles its keys itself.
        button->setFocusPolicy(Qt::NoFocus);
        if (fill == Fill::yes) button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Each button holds its own copy of the callback, and an empty one makes the click do
        // nothing.
        connect(button, &QPushButton::clicked, this, [onGrade, grade] {
            if (onGrade) onGrade(Grade(grade));
        });
        row->addWidget(button);
        buttons_[grade - 1] = button;
    }
    redraw();
}

// A setting that was never stored counts as off, which gives four buttons.
bool AnswerButtons::passFail() { return Settings::shared().boolean(passFailKey).value_or(false); }

// Replaces the whole map: a grade missing from the new one loses its earlier caption.
void AnswerButtons::setIntervals(std::map<int, std::string> intervals) {
    intervals_ = std::move(intervals);
    redraw();
}

void AnswerButtons::redraw() {
    // Read once per redraw, so that the buttons offered and the width remembered for them belong
    // to the same mode.
    const bool twoButtons = passFail();
    const std::vector<int> offered = GradeStyle::answerGrades(twoButtons);
    // Extra vertical room, for filled rows only: 6 gives a minimum height of 44 + 12 = 56, the
    // tight 2 gives 48, and without filling it stays 44.
    const int pad = fill_ == Fill::yes ? (tight_ ? 2 : 6) : 0;
    for (int grade = 1; grade <= 4; ++grade) {
        QPushButton* button = buttons_[grade - 1];
        const auto caption = intervals_.find(grade);
        // A blank caption keeps every button at two lines and one height.
        button->setText(qs(GradeStyle::name(grade)) + "\n" +
                        (caption == intervals_.end() ? QString(" ") : qs(caption->second)));
        button->setAccessibleName(qs(GradeStyle::name(grade)));
        button->setMinimumHeight(44 + 2 * pad);
        restyle(button, QString("QPushButton{color:%1;font-weight:bold;padding:%2px 4px;}")
                            .arg(qs(GradeStyle::color(grade)))
                            .arg(pad + 4));
        // A grade not on offer is hidden, not deleted, so button(grade) stays valid and the
        // setting can change between redraws.
        button->setVisible(std::find(offered.begin(), offered.end(), grade) != offered.end());
    }
    if (fill_ == Fill::yes) return;
    // One width for all, grown past the usual one when a delay would be cut
    // (French captions, long intervals, wide system fonts), and never shrunk
    // again: buttons that moved from card to card would move under the pointer.
    int& width = widest_[twoButtons ? 1 : 0];
    // Each mode starts from its own minimum. With four buttons, a widest hint of 97 raises 86 to
    // 97, and later cards with shorter captions keep 97.
    width = std::max(width, twoButtons ? 128 : 86);
    // Measured after the loop above has set texts and styles, since the hint depends on both;
    // hidden grades don't count.
    for (const int grade : offered) width = std::max(width, buttons_[grade - 1]->sizeHint().width());
    for (QPushButton* button : buttons_) button->setFixedWidth(width);
}

} // namespace vellorin
