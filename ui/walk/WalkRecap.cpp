#include "ui/walk/WalkRecap.hpp"

#include "core/base/ModelText.hpp"
#include "core/study/GradeStyle.hpp"
#include "core/walk/WalkScreenText.hpp"
#include "ui/walk/WalkPanels.hpp"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace vellorin {

namespace {

QString recapTalkLabel() {
    return QString::fromUtf8(TeacherLanguage::current() == TeacherLanguage::en ? "Talk about it" : "En parler");
}

QString recapTalkTooltip() {
    return QString::fromUtf8(TeacherLanguage::current() == TeacherLanguage::en
                                 ? "Deep dive \u2014 talk about this card with the teacher"
                                 : "Approfondir \u2014 discuter de cette carte avec le professeur");
}

} // namespace

namespace {

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

constexpr const char* teal = "#30b0c7";

// The heard line of a row: guillemets with no-break spaces inside, or "(nothing heard)".
QLabel* heardLabel(const std::string& transcript, QWidget* parent) {
    const bool nothing =
        std::all_of(transcript.begin(), transcript.end(), [](unsigned char c) { return std::isspace(c); });
    auto* label =
        plainLabel(nothing ? WalkScreenText::noTranscript() : "\u00AB\u00A0" + transcript + "\u00A0\u00BB",
                   WalkFont::Style::body, parent);
    if (nothing) {
        label->setForegroundRole(QPalette::PlaceholderText);
    } else {
        label->setStyleSheet(QString("color:%1;").arg(teal));
    }
    return label;
}

class ClickableBlock : public QWidget {
public:
    ClickableBlock(std::function<void()> click, QWidget* parent) : QWidget(parent), click_(std::move(click)) {
        if (click_) setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (click_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            click_();
    }

private:
    std::function<void()> click_;
};

} // namespace

QString gradeTally(const std::vector<int>& grades) {
    QStringList pieces;
    for (int grade = 1; grade <= 4; ++grade) {
        const auto count = std::count(grades.begin(), grades.end(), grade);
        if (count == 0) continue;
        pieces << QString("<span style=\"color:%1\">%2</span>&nbsp;%3&nbsp;%4")
                      .arg(q(GradeStyle::color(grade)), q(GradeStyle::symbol(grade)).toHtmlEscaped())
                      .arg(count)
                      .arg(q(GradeStyle::name(grade)).toHtmlEscaped());
    }
    return pieces.join("&nbsp;&nbsp; ");
}

WalkRecapHeader::WalkRecapHeader(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    count_ = plainLabel("", WalkFont::Style::title2, this);
    count_->setFont(WalkFont::of(WalkFont::Style::title2, QFont::Bold));
    column->addWidget(count_);
    notice_ = plainLabel("", WalkFont::Style::body, this);
    notice_->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(notice_);
    tally_ = new QLabel(this);
    tally_->setTextFormat(Qt::RichText);
    tally_->setFont(WalkFont::of(WalkFont::Style::callout));
    column->addWidget(tally_);
    hint_ = plainLabel("", WalkFont::Style::caption, this);
    hint_->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(hint_);
}

void WalkRecapHeader::set(const std::vector<TutorEngine::Result>& results,
                          const std::optional<std::string>& notice) {
    count_->setText(q(WalkScreenText::reviewed(static_cast<int>(results.size()))));
    notice_->setVisible(notice.has_value());
    notice_->setText(notice ? QString::fromUtf8("\u2022 ") + q(*notice) : QString());
    std::vector<int> grades;
    for (const auto& result : results)
        grades.push_back(result.grade);
    tally_->setText(gradeTally(grades));
    hint_->setText(q(WalkScreenText::recapHint()));
}

QString WalkRecapHeader::countText() const {
    return count_->text();
}

WalkRecapRow::WalkRecapRow(const TutorEngine& engine, const TutorEngine::Result& result,
                           std::function<void(int)> regrade, std::function<void()> open, QWidget* parent,
                           std::function<void()> talk)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 10, 16, 10);
    column->setSpacing(6);

    about_ = new ClickableBlock(open, this);
    about_->setAccessibleDescription(open ? q(WalkScreenText::openCardHint()) : QString());
    auto* aboutRow = new QHBoxLayout(about_);
    aboutRow->setContentsMargins(0, 0, 0, 0);
    aboutRow->setSpacing(8);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(3);
    auto* title =
        plainLabel(ModelText::bidi(result.question.empty() ? result.card.spoken_question : result.question),
                   WalkFont::Style::body, about_);
    title->setFont(WalkFont::of(WalkFont::Style::body, QFont::DemiBold));
    texts->addWidget(title);
    texts->addWidget(heardLabel(result.transcript, about_));
    aboutRow->addLayout(texts, 1);
    if (open) {
        auto* chevron = new QLabel(QString::fromUtf8("\u203A"), about_);
        chevron->setForegroundRole(QPalette::PlaceholderText);
        aboutRow->addWidget(chevron);
    }
    column->addWidget(about_);

    auto* controls = new QHBoxLayout();
    controls->setSpacing(12);
    controls->addStretch();
    const int64_t cid = result.card.cid;
    const auto& kept = engine.kept();
    if (std::find(kept.begin(), kept.end(), cid) != kept.end() && !engine.dived().contains(cid)) {
        auto* mark =
            plainLabel(TeacherLanguage::current() == TeacherLanguage::en ? "\u2691 Saved for later"
                                                                         : "\u2691 Gard\u00E9e pour la fin",
                       WalkFont::Style::caption, this);
        mark->setWordWrap(false);
        mark->setForegroundRole(QPalette::PlaceholderText);
        controls->addWidget(mark);
    }
    if (talk) {
        talk_ = new QPushButton(recapTalkLabel(), this);
        talk_->setObjectName("recapTalk");
        talk_->setToolTip(recapTalkTooltip());
        talk_->setEnabled(engine.audioReleased());
        connect(talk_, &QPushButton::clicked, this, [talk] { talk(); });
        controls->addWidget(talk_);
    }
    corrector_ = new GradeCorrector(std::move(regrade), true, this);
    corrector_->setCurrent(result.grade);
    controls->addWidget(corrector_);
    column->addLayout(controls);
}

ReviewDetailDialog::ReviewDetailDialog(const TutorEngine::Result& result, std::function<void(int)> regrade,
                                       QWidget* parent, std::function<void()> talk)
    : QDialog(parent) {
    setWindowTitle(q(ModelText::bidi(result.card.spoken_question)));
    setMinimumWidth(460);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(10);
    auto* question =
        plainLabel(ModelText::bidi(result.question.empty() ? result.card.spoken_question : result.question),
                   WalkFont::Style::title3, this);
    question->setFont(WalkFont::of(WalkFont::Style::title3, QFont::DemiBold));
    column->addWidget(question);
    column->addWidget(plainLabel(ModelText::bidi(WalkScreenText::expected(result.card.expected_answer)),
                                 WalkFont::Style::callout, this));
    column->addWidget(heardLabel(result.transcript, this));
    if (!result.outcome.feedback.empty())
        column->addWidget(plainLabel(ModelText::bidi(result.outcome.feedback), WalkFont::Style::body, this));
    if (result.outcome.enrichment) {
        auto* enrichment =
            plainLabel(ModelText::bidi(*result.outcome.enrichment), WalkFont::Style::callout, this);
        enrichment->setForegroundRole(QPalette::PlaceholderText);
        column->addWidget(enrichment);
    }
    corrector_ = new GradeCorrector(std::move(regrade), false, this);
    corrector_->setCurrent(result.grade);
    column->addWidget(corrector_, 0, Qt::AlignLeft);
    if (talk) {
        talk_ = new QPushButton(recapTalkLabel(), this);
        talk_->setObjectName("detailTalk");
        talk_->setToolTip(recapTalkTooltip());
        connect(talk_, &QPushButton::clicked, this, [talk] { talk(); });
        column->addWidget(talk_, 0, Qt::AlignLeft);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
}

void ReviewDetailDialog::setGrade(int grade) {
    corrector_->setCurrent(grade);
}

} // namespace vellorin
