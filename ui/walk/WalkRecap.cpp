/*
 * Builds the top of the recap and the controls added to one card's row. The header creates its
 * labels once, empty, and set refills them, so it can be called again when the results change. The
 * row controls instead read the engine and the language once, in their constructor, so a later
 * change shows only when they are built anew.
 */
#include "ui/walk/WalkRecap.hpp"

#include "core/base/TeacherLanguage.hpp"
#include "core/walk/WalkScreenText.hpp"
#include "ui/kit/Grades.hpp"
#include "ui/kit/UiText.hpp"
#include "ui/walk/WalkPanels.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace vellorin {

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
    // The tally is the only label here set to rich text; the others come from plainLabel, so
    // markup in a notice shows as written.
    tally_->setTextFormat(Qt::RichText);
    tally_->setFont(WalkFont::of(WalkFont::Style::callout));
    column->addWidget(tally_);
    hint_ = plainLabel("", WalkFont::Style::caption, this);
    hint_->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(hint_);
}

void WalkRecapHeader::set(const std::vector<TutorEngine::Result>& results,
                          const std::optional<std::string>& notice) {
    count_->setText(qs(WalkScreenText::reviewed(static_cast<int>(results.size()))));
    // A box layout gives a hidden label no room, so a missing notice leaves no gap.
    notice_->setVisible(notice.has_value());
    notice_->setText(notice ? QString::fromUtf8("\u2022 ") + qs(*notice) : QString());
    std::vector<int> grades;
    for (const auto& result : results)
        grades.push_back(gradeNumber(result.grade));
    tally_->setText(gradeTally(grades));
    hint_->setText(qs(WalkScreenText::recapHint()));
}

QString WalkRecapHeader::countText() const {
    return count_->text();
}

WalkRecapActions::WalkRecapActions(const TutorEngine& engine, const BundleCard& card, std::function<void()> talk,
                                   QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    const bool english = inEnglish();
    const auto& kept = engine.kept();
    // Decides two things: a card already talked about loses its kept mark, and its button offers
    // to talk again.
    const bool dived = engine.dived().contains(card.cid);
    // A kept card talked about in the meantime shows no mark.
    if (std::find(kept.begin(), kept.end(), card.cid) != kept.end() && !dived) {
        kept_ = plainLabel(english ? "\u2691 Saved for later" : "\u2691 Gard\u00E9e pour la fin", WalkFont::Style::caption,
                           this);
        kept_->setObjectName("keptMark");
        kept_->setWordWrap(false);
        kept_->setForegroundRole(QPalette::PlaceholderText);
        row->addWidget(kept_);
    }
    // An empty function means no button, and talkButton() then stays null, just as keptMark() does
    // for a card without the mark. Callers must test both.
    if (talk) {
        talk_ = new QPushButton(this);
        talk_->setObjectName("talkAboutIt");
        talk_->setFlat(true);
        talk_->setText(dived ? (english ? "Talk again" : "Reparler") : (english ? "Talk about it" : "En parler"));
        talk_->setToolTip(english ? "Deep dive \u2014 talk about this card with the teacher"
                                  : "Approfondir \u2014 discuter de cette carte avec le professeur");
        talk_->setEnabled(engine.audioReleased());
        // Moving leaves talk unspecified, so the test above has to come first. With this widget as
        // context, the connection ends when the widget is destroyed.
        connect(talk_, &QPushButton::clicked, this, std::move(talk));
        row->addWidget(talk_);
    }
}

} // namespace vellorin
