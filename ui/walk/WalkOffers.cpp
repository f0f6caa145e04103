/*
 * Draws the two cards offered under a walk's recap and keeps the reminder's choices in the shared
 * settings. The reminder card works out its state from those settings and a few flags of its own,
 * and refresh() redraws the whole card from that state. Switching reminders on is a coroutine: it
 * writes the setting, waits for the delivery functions and takes the setting back unless reminders
 * were planned. The starter card keeps no state of its own and is shown or hidden by what the
 * collection holds at each refresh.
 */
#include "ui/walk/WalkOffers.hpp"

#include "core/anki/StarterDeck.hpp"
#include "core/base/Settings.hpp"
#include "core/walk/WalkReminderPlan.hpp"
#include "core/walk/WalkScreenText.hpp"
#include "ui/kit/Palette.hpp"
#include "ui/kit/UiText.hpp"
#include "ui/walk/WalkPanels.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <algorithm>

namespace vellorin {

namespace {

constexpr const char* enabledKey = "walkReminderEnabled";
constexpr const char* hourKey = "walkReminderHour";
constexpr const char* minuteKey = "walkReminderMinute";
constexpr const char* dismissedKey = "walkReminderPromptDismissed";

int64_t storedHour() {
    return Settings::shared().integer(hourKey).value_or(9);
}
int64_t storedMinute() {
    return Settings::shared().integer(minuteKey).value_or(0);
}
bool remindersOn() {
    return Settings::shared().boolean(enabledKey).value_or(false);
}
bool dismissed() {
    return Settings::shared().boolean(dismissedKey).value_or(false);
}

QString smallProminent() {
    return QString("QPushButton{background:%1;color:white;border-radius:5px;padding:4px 12px;}").arg(Palette::accent().name());
}

} // namespace

// One shared object, built on the first call and returned by reference, so a caller can assign
// other functions to it. A view holds its own copy, so a later change does not reach a view
// already built. With these defaults a press on the reminder button ends as undeliverable and
// leaves the setting off.
WalkReminderDelivery& WalkReminderDelivery::application() {
    static WalkReminderDelivery delivery{
        [](const Store*) -> QCoro::Task<Outcome> { co_return Outcome::undeliverable; },
        []() -> QCoro::Task<> { co_return; },
        [](const Store*) {},
    };
    return delivery;
}

// --- Card style -------------------------------------------------------------------------

OfferCard::OfferCard(bool cardStyle, QWidget* parent) : QWidget(parent), cardStyle_(cardStyle) {
    auto* outer = new QVBoxLayout(this);
    content_ = new QVBoxLayout();
    content_->setSpacing(10);
    if (cardStyle) {
        // Each sum is the gap outside the painted card plus the padding inside it. The outer
        // parts, 16 at the sides and 12 below, must match the insets in paintEvent(). In a widget
        // 400 wide the card runs from 16 to 384 and its contents from 28 to 372.
        outer->setContentsMargins(16 + 12, 12, 16 + 12, 12 + 12);
    } else {
        outer->setContentsMargins(0, 0, 0, 0);
    }
    outer->addLayout(content_);
}

void OfferCard::paintEvent(QPaintEvent*) {
    if (!cardStyle_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::Text);
    fill.setAlphaF(0.05);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()).adjusted(16, 0, -16, -12), 10, 10);
    painter.fillPath(card, fill);
}

// --- Reminder offer -----------------------------------------------------------------------

WalkReminderPromptView::WalkReminderPromptView(StoreNow store, int reviewedCount, bool cardStyle,
                                               WalkReminderDelivery delivery, std::function<void()> onEnabled,
                                               QWidget* parent)
    : OfferCard(cardStyle, parent), store_(std::move(store)), reviewedCount_(reviewedCount),
      delivery_(std::move(delivery)), onEnabled_(std::move(onEnabled)) {
    // Everything but the confirmation sits in this one child, so refresh() can swap the question
    // for the confirmation by hiding one and showing the other. Texts are left blank here because
    // refresh() fills them at the end of the constructor.
    offer_ = new QWidget(this);
    auto* offer = new QVBoxLayout(offer_);
    offer->setContentsMargins(0, 0, 0, 0);
    offer->setSpacing(10);

    auto* top = new QHBoxLayout();
    question_ = plainLabel("", WalkFont::Style::subheadline, offer_);
    question_->setFont(WalkFont::of(WalkFont::Style::subheadline, QFont::DemiBold));
    top->addWidget(question_, 1);
    notNow_ = new QPushButton(offer_);
    notNow_->setFlat(true);
    notNow_->setFont(WalkFont::of(WalkFont::Style::caption));
    notNow_->setStyleSheet(QString("QPushButton{border:none;color:%1;}").arg(Palette::secondary().name()));
    connect(notNow_, &QPushButton::clicked, this, [this] {
        // The dismissal is stored, not kept in the view, so prompts built later stay hidden too.
        Settings::shared().setBoolean(dismissedKey, true);
        refresh();
    });
    top->addWidget(notNow_, 0, Qt::AlignTop);
    offer->addLayout(top);

    quiet_ = plainLabel("", WalkFont::Style::caption, offer_);
    quiet_->setForegroundRole(QPalette::PlaceholderText);
    offer->addWidget(quiet_);

    auto* row = new QHBoxLayout();
    row->setSpacing(12);
    time_ = new QTimeEdit(offer_);
    time_->setDisplayFormat("HH:mm");
    connect(time_, &QTimeEdit::timeChanged, this, [this] { timePicked(); });
    row->addWidget(time_);
    row->addStretch();
    remindMe_ = new QPushButton(offer_);
    remindMe_->setObjectName("enable-walk-reminder");
    remindMe_->setStyleSheet(smallProminent());
    // The returned task is dropped, which does not stop it: a QCoro coroutine runs on to its end
    // without its handle.
    connect(remindMe_, &QPushButton::clicked, this, [this] { enable(); });
    row->addWidget(remindMe_);
    offer->addLayout(row);

    note_ = plainLabel("", WalkFont::Style::caption2, offer_);
    note_->setStyleSheet(QString("color:%1;").arg(Palette::warning().name()));
    offer->addWidget(note_);
    content_->addWidget(offer_);

    confirmation_ = plainLabel("", WalkFont::Style::subheadline, this);
    confirmation_->setFont(WalkFont::of(WalkFont::Style::subheadline, QFont::Medium));
    confirmation_->setStyleSheet(QString("color:%1;").arg(Palette::success().name()));
    content_->addWidget(confirmation_);
    refresh();
}

WalkReminderPromptView::~WalkReminderPromptView() {
    *alive_ = false;
}

// The order of the tests matters. While the request runs and after it succeeds, the stored setting
// is already on, which would count as hidden, so both flags are asked first. justEnabled_ is never
// cleared, so the confirmation stays as long as this view lives.
WalkReminderPromptView::State WalkReminderPromptView::state() const {
    if (justEnabled_) return State::confirmed;
    if (enabling_) return State::waiting;
    if (!WalkReminder::offersPrompt(reviewedCount_, remindersOn(), dismissed())) return State::hidden;
    if (undeliverable_) return State::undeliverable;
    return denied_ ? State::refused : State::offer;
}

void WalkReminderPromptView::refresh() {
    const State now = state();
    question_->setText(QString::fromUtf8("\u2709 ") + qs(WalkScreenText::reminderQuestion()));
    notNow_->setText(qs(WalkScreenText::reminderNotNow()));
    quiet_->setText(qs(WalkScreenText::reminderQuiet()));
    time_->setAccessibleName(qs(WalkScreenText::reminderTimeLabel()));
    remindMe_->setText(qs(WalkScreenText::reminderRemindMe()));
    {
        // A stored time no day can hold leaves the picker where it is.
        const int64_t hour = storedHour(), minute = storedMinute();
        const QTime stored =
            hour >= 0 && hour < 24 && minute >= 0 && minute < 60 ? QTime{int(hour), int(minute)} : QTime{};
        if (stored.isValid() && stored != time_->time()) {
            // Without the blocker setTime() would fire timeChanged and run timePicked(), which
            // writes the time back and, with reminders on, asks the delivery to move them.
            const QSignalBlocker quiet(time_);
            time_->setTime(stored);
        }
    }
    note_->setText(qs(now == State::undeliverable ? WalkScreenText::reminderUndeliverable()
                                                 : WalkScreenText::reminderRefused()));
    note_->setVisible(now == State::refused || now == State::undeliverable);
    confirmation_->setText(QString::fromUtf8("\u2714 ") +
                           qs(WalkScreenText::reminderConfirmed(storedHour(), storedMinute())));
    offer_->setVisible(now == State::offer || now == State::refused || now == State::undeliverable);
    confirmation_->setVisible(now == State::confirmed);
    setVisible(now != State::hidden && now != State::waiting);
}

QString WalkReminderPromptView::noteText() const {
    return note_->isVisibleTo(this) ? note_->text() : QString();
}
QString WalkReminderPromptView::confirmationText() const {
    return confirmation_->isVisibleTo(this) ? confirmation_->text() : QString();
}

void WalkReminderPromptView::timePicked() {
    const QTime picked = time_->time();
    // The time is stored whether or not reminders are on, so one picked first is already in place
    // when enable() asks for the planning. Only reminders already switched on are moved at once.
    Settings::shared().setInteger(hourKey, picked.isValid() ? picked.hour() : 9);
    Settings::shared().setInteger(minuteKey, picked.isValid() ? picked.minute() : 0);
    if (remindersOn() && delivery_.refresh) delivery_.refresh(store_ ? store_() : nullptr);
}

QCoro::Task<> WalkReminderPromptView::enable() {
    if (enabling_) co_return;
    // Written before the delivery is asked, because that plans from the settings as they stand.
    // enabling_ must be set before refresh(), or state() would see reminders on and say hidden
    // instead of waiting.
    Settings::shared().setBoolean(enabledKey, true);
    enabling_ = true;
    refresh();
    // This copy keeps the flag itself alive when the view goes during a wait; the destructor has
    // then set it to false.
    auto alive = alive_;
    const Store* store = store_ ? store_() : nullptr;
    // A missing enable function counts as undeliverable.
    WalkReminderDelivery::Outcome outcome = WalkReminderDelivery::Outcome::undeliverable;
    if (delivery_.enable) {
        auto asked = delivery_.enable(store);
        outcome = co_await asked;
    }
    // The setting is taken back before the flag is read, so closing the card during the wait does
    // not leave reminders on.
    if (outcome != WalkReminderDelivery::Outcome::planned) {
        // Reminders that cannot be shown are not left switched on.
        Settings::shared().setBoolean(enabledKey, false);
        if (delivery_.clearPending) {
            auto cleared = delivery_.clearPending();
            co_await cleared;
        }
        if (!*alive) co_return;
        enabling_ = false;
        // With the setting off again the card can be offered once more, and these two pick its
        // note. Both are written on each failure, so a second try replaces the note of the first.
        denied_ = outcome == WalkReminderDelivery::Outcome::refused;
        undeliverable_ = outcome == WalkReminderDelivery::Outcome::undeliverable;
        refresh();
        co_return;
    }
    if (!*alive) co_return;
    enabling_ = false;
    justEnabled_ = true;
    denied_ = false;
    undeliverable_ = false;
    refresh();
    if (onEnabled_) onEnabled_();
}

// --- Starter-deck next step ------------------------------------------------------------------

StarterDeckNextStepView::StarterDeckNextStepView(StoreNow store, bool cardStyle,
                                                 std::function<void()> onCreateDeck, QWidget* parent)
    : OfferCard(cardStyle, parent), store_(std::move(store)) {
    title_ = plainLabel("", WalkFont::Style::subheadline, this);
    title_->setFont(WalkFont::of(WalkFont::Style::subheadline, QFont::DemiBold));
    content_->addWidget(title_);
    body_ = plainLabel("", WalkFont::Style::caption, this);
    body_->setForegroundRole(QPalette::PlaceholderText);
    content_->addWidget(body_);
    button_ = new QPushButton(this);
    button_->setObjectName("create-own-deck-from-recap");
    button_->setStyleSheet(smallProminent());
    connect(button_, &QPushButton::clicked, this, [onCreateDeck = std::move(onCreateDeck)] {
        // Stored before the callback runs, so the flag is already there for whatever the callback
        // opens.
        Settings::shared().setBoolean("openNotesDeckImportAfterWelcome", true);
        if (onCreateDeck) onCreateDeck();
    });
    content_->addWidget(button_, 0, Qt::AlignLeft);
    refresh();
}

void StarterDeckNextStepView::refresh() {
    title_->setText(QString::fromUtf8("\u2726 ") + qs(WalkScreenText::starterTitle()));
    body_->setText(qs(WalkScreenText::starterBody()));
    button_->setText(QString::fromUtf8("\u271A ") + qs(WalkScreenText::starterButton()));
    // The store is asked for at each refresh, so the card goes once a refresh finds more than the
    // starter deck.
    setVisible(StarterDeck::isOnlyDeck(store_ ? store_() : nullptr));
}

} // namespace vellorin
