// The voice-tutor page: the teacher language, the answer wait and the daily
// walk reminder. Every change is stored at once: the language through
// TeacherLanguage, the wait in "answerNoSpeechSeconds", the reminder in its
// three settings followed by a refresh of the walk reminders.
//
// Switching the reminder on asks whether a notification server answers; when
// none does, the reminder switches itself off again, the pending reminders
// are removed and an orange notice says why. Any change of the switch clears
// the notice. The page redraws its texts whenever the teacher language changes.
#pragma once

#include "core/base/TeacherLanguage.hpp"
#include "live/app/LanguageWatch.hpp"

#include <QWidget>
#include <qcoro/qcorotask.h>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QLabel;
class QTimeEdit;

namespace vellorin {

class AppModel;
class WalkReminders;

class AccountView : public QWidget {
    Q_OBJECT
public:
    AccountView(AppModel& model, WalkReminders& reminders, QWidget* parent = nullptr);
    ~AccountView() override;

    // The switch's rule; the task ends when the permission question (if any) is answered.
    QCoro::Task<void> setReminderEnabled(bool enabled);
    // Stores a new reminder time and moves the pending reminders to it.
    void setReminderTime(int hour, int minute);
    QString reminderNotice() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    AppModel& model_;
    WalkReminders& reminders_;
    std::optional<LanguageWatch> languageWatch_;
    QLabel* heading_ = nullptr;
    QLabel* languageTitle_ = nullptr;
    QButtonGroup* languages_ = nullptr;
    QLabel* languageCaption_ = nullptr;
    QLabel* waitTitle_ = nullptr;
    QButtonGroup* waits_ = nullptr;
    QLabel* waitCaption_ = nullptr;
    QCheckBox* reminderSwitch_ = nullptr;
    QLabel* timeLabel_ = nullptr;
    QTimeEdit* time_ = nullptr;
    QLabel* notice_ = nullptr;
    QLabel* reminderCaption_ = nullptr;
    QString noticeText_;
    bool refreshing_ = false;
};

} // namespace vellorin
