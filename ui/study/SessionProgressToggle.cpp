/*
 * Draws the state of a review run as one flat button with two stacked faces, the counts label at
 * index 0 and the bar at index 1. redraw() reads the session, fills both faces whichever of them
 * shows, and then picks the face from the stored setting. A click flips that setting and calls
 * redraw(), so the setting is the only record of the choice. The session is held by reference and
 * must stay alive for as long as redraw() can run.
 */
#include "ui/study/SessionProgressToggle.hpp"

#include "core/base/Settings.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "live/study/VisualSession.hpp"
#include "ui/kit/Grades.hpp"
#include "ui/kit/Palette.hpp"
#include "ui/kit/UiText.hpp"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QStackedLayout>
#include <algorithm>

namespace vellorin {

namespace {

constexpr const char* showsProgressKey = "studyShowsProgress";

CountKind countKind(VisualSession::Kind kind) {
    switch (kind) {
    case VisualSession::Kind::new_: return CountKind::new_;
    case VisualSession::Kind::learning: return CountKind::learning;
    case VisualSession::Kind::review: return CountKind::review;
    }
    // Reached only by a value outside the three enumerators, which then counts as a review.
    return CountKind::review;
}

} // namespace

// A total of 0 is divided as 1, so an empty run gives 0 and not 0 / 0. With 15 left and 5 answered
// the fraction is 5 / 20 = 0.25.
SessionProgressToggle::Progress SessionProgressToggle::progress(int64_t remaining, int64_t reviewed) {
    const int64_t total = remaining + reviewed;
    return {remaining, reviewed, static_cast<double>(reviewed) / static_cast<double>(std::max<int64_t>(total, 1))};
}

SessionProgressToggle::SessionProgressToggle(const VisualSession& session, QWidget* parent)
    : QPushButton(parent), session_(session) {
    setObjectName("study-progress-toggle");
    setFlat(true);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    QFont callout = font();
    // Scales the inherited size, so a 13 point font becomes 12 points.
    callout.setPointSizeF(callout.pointSizeF() * 12.0 / 13.0);
    setFont(callout);
    faces_ = new QStackedLayout(this);
    faces_->setContentsMargins(0, 4, 0, 4);
    counts_ = new SessionCountsLabel(this);
    // Both faces let the mouse through, so a press on them reaches the button below and counts as
    // its click.
    counts_->setAttribute(Qt::WA_TransparentForMouseEvents);
    faces_->addWidget(counts_);
    bar_ = new QProgressBar(this);
    bar_->setObjectName("progressBar");
    bar_->setRange(0, 1000);
    bar_->setTextVisible(false);
    bar_->setFixedSize(140, 8);
    bar_->setStyleSheet(QString("QProgressBar { border: none; background: rgba(142, 142, 147, 0.2); border-radius: 4px; }"
                                "QProgressBar::chunk { background: %1; border-radius: 4px; }")
                            .arg(Palette::success().name()));
    bar_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The stack stretches its page over the whole button. The host takes that stretch, and the bar
    // keeps its fixed size in the middle.
    auto* barHost = new QWidget(this);
    auto* barRow = new QHBoxLayout(barHost);
    barRow->setContentsMargins(0, 0, 0, 0);
    barRow->addWidget(bar_, 0, Qt::AlignCenter);
    barHost->setAttribute(Qt::WA_TransparentForMouseEvents);
    faces_->addWidget(barHost);
    // The stack is as wide as its wider face, whichever shows.
    setMinimumSize(140, 24);
    connect(this, &QPushButton::clicked, this, [this] {
        Settings::shared().setBoolean(showsProgressKey, !showsProgress());
        redraw();
    });
    redraw();
}

bool SessionProgressToggle::showsProgress() const {
    return Settings::shared().boolean(showsProgressKey).value_or(false);
}

void SessionProgressToggle::redraw() {
    const VisualSession::Counts counts = session_.remainingCounts();
    std::optional<CountKind> current;
    // Without a card on screen `current` stays empty and no kind is marked.
    if (session_.current()) current = countKind(session_.kind(*session_.current()));
    counts_->set(counts.new_, counts.learning, counts.review, current);
    const Progress run = progress(counts.new_ + counts.learning + counts.review, session_.reviewed());
    // The bar runs from 0 to 1000 and the product is truncated: 1 answered of 3 gives 333.
    bar_->setValue(static_cast<int>(run.fraction * 1000));
    const bool bar = showsProgress();
    faces_->setCurrentIndex(bar ? 1 : 0);
    setToolTip(bar ? uiText("Show card counts", "Afficher les compteurs de cartes")
                   : uiText("Show progress bar", "Afficher la barre de progression"));
    setAccessibleName(bar ? uiText("Study progress", "Progression de la séance")
                          : uiText("Remaining cards", "Cartes restantes"));
    setAccessibleDescription(bar ? QString::number(run.percent()) + uiText(" percent, ", " pour cent, ") +
                                       QString::number(run.reviewed) +
                                       uiText(" reviews done, ", " révisions faites, ") +
                                       QString::number(run.remaining) + uiText(" cards left", " cartes restantes")
                                 : counts_->accessibleName());
}

} // namespace vellorin
