/*
 * Shows and edits three settings of the voice tutor, one card each: teacher language, answer wait
 * and walk reminder. The constructor builds the controls, and refresh writes the texts and stored
 * values into them, again on each show and language change. Edits are stored first, so what
 * refresh shows comes from the settings. refreshing_ keeps refresh's own changes to the switch and
 * the time box from being taken for the learner's. Switching the reminder on is a coroutine, which
 * can outlive the page while it waits for an answer.
 */
#include "ui/shell/AccountView.hpp"

#include "core/base/AnswerWait.hpp"
#include "core/base/PlatformWords.hpp"
#include "core/base/Settings.hpp"
#include "core/walk/WalkReminderPlan.hpp"
#include "live/app/AppModel.hpp"
#include "live/app/WalkReminders.hpp"
#include "live/client/AppFunnel.hpp"
#include "ui/kit/Labels.hpp"
#include "ui/kit/Palette.hpp"
#include "ui/kit/UiText.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

namespace vellorin {

namespace {

// A button's id is its index in this array, so refresh and the click handler both look the wait up
// by position.
constexpr std::array<int, 5> allowedWaits = {8, 12, 15, 20, 30};

QLabel* caption() { return wrappedLabel(nullptr, 0.85, true); }

QLabel* cardTitle() {
    auto* label = new QLabel;
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// One rounded card of the page, holding its items 12 points apart.
QVBoxLayout* addCard(QVBoxLayout* page, const char* name) {
    auto* card = new QFrame;
    card->setObjectName(name);
    // The name in the selector keeps the style to this frame; a plain QFrame rule would reach the
    // labels inside as well, since QLabel is a QFrame.
    card->setStyleSheet(QString("QFrame#%1 { background: rgba(128, 128, 128, 0.16); border-radius: 14px; }").arg(name));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    page->addWidget(card);
    return layout;
}

// A row of checkable buttons that reads as one segmented control.
QButtonGroup* segments(QVBoxLayout* card, QWidget* owner, int count) {
    auto* group = new QButtonGroup(owner);
    group->setExclusive(true);
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    for (int index = 0; index < count; ++index) {
        auto* button = new QPushButton;
        button->setCheckable(true);
        group->addButton(button, index);
        row->addWidget(button);
    }
    row->addStretch();
    card->addLayout(row);
    return group;
}

} // namespace

AccountView::AccountView(AppModel& model, WalkReminders& reminders, QWidget* parent)
    : QWidget(parent), model_(model), reminders_(reminders) {
    setObjectName("accountView");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    // Only a frame for the page: focus and keys belong to what is in it.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* content = new QWidget;
    // The 48 is the left and right margin of 24 each, which leaves the cards up to 720.
    content->setMaximumWidth(720 + 48);
    auto* page = new QVBoxLayout(content);
    page->setContentsMargins(24, 24, 24, 24);
    page->setSpacing(20);
    scroll->setWidget(content);
    scroll->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    heading_ = new QLabel;
    QFont headingFont = heading_->font();
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.5);
    headingFont.setBold(true);
    heading_->setFont(headingFont);
    page->addWidget(heading_);

    QVBoxLayout* language = addCard(page, "teacherLanguage");
    languageTitle_ = cardTitle();
    language->addWidget(languageTitle_);
    // The count must equal the number of teacher languages: refresh fetches one button per
    // language, and button() returns null for an id the group does not have.
    languages_ = segments(language, this, 2);
    languageCaption_ = caption();
    language->addWidget(languageCaption_);
    // setChecked does not send idClicked, so this handler and the one for the wait need no
    // refreshing_ test. The redraw comes through languageWatch_.
    connect(languages_, &QButtonGroup::idClicked, this, [](int id) {
        TeacherLanguage::setCurrent(TeacherLanguage::allCases()[static_cast<std::size_t>(id)]);
    });

    QVBoxLayout* wait = addCard(page, "answerWait");
    waitTitle_ = cardTitle();
    wait->addWidget(waitTitle_);
    waits_ = segments(wait, this, static_cast<int>(allowedWaits.size()));
    waitCaption_ = caption();
    wait->addWidget(waitCaption_);
    connect(waits_, &QButtonGroup::idClicked, this, [this](int id) {
        AnswerWait::setSeconds(allowedWaits[static_cast<std::size_t>(id)]);
        refresh();
    });

    QVBoxLayout* reminder = addCard(page, "walkReminder");
    reminderSwitch_ = new QCheckBox;
    QFont switchFont = reminderSwitch_->font();
    switchFont.setBold(true);
    reminderSwitch_->setFont(switchFont);
    reminder->addWidget(reminderSwitch_);
    // toggled also fires when refresh sets the switch, hence the test. The returned task is
    // dropped: a QCoro task starts at once and runs on without its handle.
    connect(reminderSwitch_, &QCheckBox::toggled, this, [this](bool on) {
        if (!refreshing_) setReminderEnabled(on);
    });
    auto* timeRow = new QHBoxLayout;
    timeLabel_ = new QLabel;
    time_ = new QTimeEdit;
    time_->setDisplayFormat("HH:mm");
    timeRow->addWidget(timeLabel_);
    timeRow->addWidget(time_);
    timeRow->addStretch();
    reminder->addLayout(timeRow);
    // The test matters most when the stored time is invalid: refresh then shows the current time,
    // which would otherwise be saved as the reminder time.
    connect(time_, &QTimeEdit::timeChanged, this, [this](const QTime& chosen) {
        if (!refreshing_) setReminderTime(chosen.hour(), chosen.minute());
    });
    notice_ = caption();
    notice_->setForegroundRole(QPalette::NoRole);
    notice_->setStyleSheet(QString("color: %1;").arg(Palette::warning().name()));
    reminder->addWidget(notice_);
    reminderCaption_ = caption();
    reminder->addWidget(reminderCaption_);
    page->addStretch();

    // The whole page redraws in a new teacher language.
    languageWatch_.emplace(this, [this] { refresh(); });
    // Comes last, because refresh uses the controls made above without a null check.
    refresh();
}

AccountView::~AccountView() = default;

void AccountView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
    AppFunnel::recordOnce(AppFunnel::Event::tutor_door_viewed);
}

QString AccountView::reminderNotice() const { return noticeText_; }

void AccountView::refresh() {
    // Must be cleared again on every way out: an early return in between would leave the switch
    // and the time box ignoring the learner's edits.
    refreshing_ = true;
    const TeacherLanguage current = TeacherLanguage::current();
    heading_->setText(uiText("Voice tutor", "Professeur vocal"));
    languageTitle_->setText(uiText("Your language", "Ta langue"));
    for (std::size_t index = 0; index < TeacherLanguage::allCases().size(); ++index) {
        TeacherLanguage language = TeacherLanguage::allCases()[index];
        QAbstractButton* button = languages_->button(static_cast<int>(index));
        button->setText(QString::fromUtf8(language.label().data(), static_cast<int>(language.label().size())));
        // The checked button of an exclusive group ignores setChecked(false) and gives way when
        // another is checked, so the order of the buttons does not matter.
        button->setChecked(language == current);
    }
    languageCaption_->setText(uiText(
        "Each card is asked, heard and corrected in its own language — a Spanish card in Spanish. Yours is for "
        "everything else: what the tutor says between cards, what you tell her (“next”, “stop”, “tell me more”), "
        "and cards whose language can't be told.",
        "Chaque carte est posée, écoutée et corrigée dans sa propre langue — une carte en espagnol l’est en "
        "espagnol. Ta langue sert à tout le reste\u00a0: l’interface, ce que dit le professeur entre les cartes, ce "
        "que tu lui dis («\u00a0suivante\u00a0», «\u00a0on arrête\u00a0», «\u00a0on creuse\u00a0»), et les cartes "
        "dont la langue ne peut pas être devinée."));

    waitTitle_->setText(uiText("Time to start answering", "Délai avant de répondre"));
    const int64_t seconds = AnswerWait::seconds();
    for (std::size_t index = 0; index < allowedWaits.size(); ++index) {
        QAbstractButton* button = waits_->button(static_cast<int>(index));
        button->setText(QString::number(allowedWaits[index]) + " s");
        // A wait outside allowedWaits, such as 10, matches no button: none is checked at first,
        // and a later refresh leaves the check where it was.
        button->setChecked(allowedWaits[index] == seconds);
    }
    waitCaption_->setText(uiText(
        "How long the tutor waits in silence after a question before giving the answer. Once you start speaking, "
        "she waits until you finish.",
        "Combien de temps le professeur attend en silence après une question avant de donner la réponse. Dès que "
        "tu commences à parler, il attend que tu aies fini."));

    const WalkReminder::Choice choice = WalkReminder::storedChoice(Settings::shared());
    reminderSwitch_->setText(uiText("Daily walk reminder", "Rappel quotidien de marche"));
    reminderSwitch_->setChecked(choice.enabled);
    timeLabel_->setText(uiText("Reminder time", "Heure du rappel"));
    // The stored values as read; a time the clock cannot show reads as now.
    QTime stored(static_cast<int>(choice.hour), static_cast<int>(choice.minute));
    // An hour of 24 or a minute of 60 makes the QTime invalid, and the box shows the current time;
    // the settings keep their values.
    time_->setTime(stored.isValid() ? stored : QTime::currentTime());
    timeLabel_->setVisible(choice.enabled);
    time_->setVisible(choice.enabled);
    notice_->setText(noticeText_);
    notice_->setVisible(!noticeText_.isEmpty());
    reminderCaption_->setText(uiText(
        "Sends a local notification only on days when cards are ready for your walk, with that day's count.",
        "Envoie une notification uniquement les jours où des cartes t’attendent pour ta marche, avec le nombre "
        "exact du jour."));
    refreshing_ = false;
}

QCoro::Task<void> AccountView::setReminderEnabled(bool enabled) {
    // Stored before anything is awaited, so that refresh shows the switch on while the permission
    // question is open.
    Settings::shared().setBoolean("walkReminderEnabled", enabled);
    noticeText_.clear();
    refresh();
    if (!enabled) {
        reminders_.refresh(model_.store());
        co_return;
    }
    // The page may be destroyed during a co_await, so what is needed afterwards is held in locals:
    // the model and the reminders, which must outlive the wait, and a QPointer that turns null
    // with the page.
    QPointer<AccountView> self(this);
    AppModel* model = &model_;
    WalkReminders* reminders = &reminders_;
    if (!reminders->canUseNotificationCenter()) co_return;
    const bool granted = co_await reminders->requestAuthorization();
    if (granted) {
        // The collection as it is once the answer came.
        reminders->refresh(model->store());
        co_return;
    }
    // A refusal is stored and the pending reminders are cleared even if the page has gone; only
    // the notice needs it. self is tested after the last co_await, since the page can go during
    // either.
    Settings::shared().setBoolean("walkReminderEnabled", false);
    co_await reminders->clearPending();
    if (!self) co_return;
    const TeacherLanguage language = TeacherLanguage::current();
    self->noticeText_ = QString::fromStdString(PlatformWords::apply(
        inLanguage(language, "Allow notifications for Veruduva in System Settings.", "Autorise les notifications pour Veruduva dans les Réglages Système."),
        language));
    // The setting is off by now, so this unticks the switch; refreshing_ stops the resulting
    // toggled from calling setReminderEnabled(false), which would clear the notice just set.
    self->refresh();
}

void AccountView::setReminderTime(int hour, int minute) {
    // Both parts are stored before the reminders are refreshed, so that no refresh finds half a
    // change, such as 10:59 on the way from 09:59 to 10:00.
    Settings::shared().setInteger("walkReminderHour", hour);
    Settings::shared().setInteger("walkReminderMinute", minute);
    reminders_.refresh(model_.store());
}

} // namespace vellorin
