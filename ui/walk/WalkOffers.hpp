// The two offers under the recap of a walk that graded at least one card:
// the starter-deck next step, shown while the collection holds nothing but
// the starter deck, whose button leaves the walk and opens the add-cards
// sheet; and the daily reminder offer, which confirms only once the
// reminders were planned, and says so when this computer cannot deliver them.
//
// The reminder offer's states: hidden (reminders on, nothing reviewed, or
// the offer dismissed) / offer / refused (offer with a note) / waiting (while
// the enabling flow runs; nothing shows) / confirmed.
#pragma once

#include "core/store/Store.hpp"

#include <QWidget>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

class QLabel;
class QPushButton;
class QTimeEdit;
class QVBoxLayout;

namespace vellorin {

// How the offer reaches the reminder scheduler; the application fills it in.
struct WalkReminderDelivery {
    enum class Outcome {
        planned,       // permission given, the coming reminders planned
        refused,       // notifications are not allowed for the application
        undeliverable, // nothing on this computer can show a notification
    };
    // Asks permission and plans the reminders from the settings as they stand.
    std::function<QCoro::Task<Outcome>(const Store*)> enable;
    // Removes every pending walk reminder.
    std::function<QCoro::Task<>()> clearPending;
    // Moves pending reminders to the stored time.
    std::function<void(const Store*)> refresh;

    // The application's; until a scheduler is registered, reminders are undeliverable.
    static WalkReminderDelivery& application();
};

// The rounded card both offers are drawn on in the recap.
class OfferCard : public QWidget {
public:
    explicit OfferCard(bool cardStyle, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    QVBoxLayout* content_ = nullptr;

private:
    bool cardStyle_;
};

class WalkReminderPromptView : public OfferCard {
public:
    enum class State { hidden, offer, refused, waiting, confirmed, undeliverable };

    using StoreNow = std::function<const Store*()>;
    WalkReminderPromptView(StoreNow store, int reviewedCount, bool cardStyle, WalkReminderDelivery delivery,
                           std::function<void()> onEnabled = {}, QWidget* parent = nullptr);
    ~WalkReminderPromptView() override;

    // Rereads the settings (they may have changed anywhere) and redraws.
    void refresh();
    State state() const;
    QPushButton* remindMe() const { return remindMe_; }
    QPushButton* notNow() const { return notNow_; }
    QTimeEdit* timePicker() const { return time_; }
    QString noteText() const;
    QString confirmationText() const;

private:
    QCoro::Task<> enable();
    void timePicked();

    StoreNow store_;
    int reviewedCount_;
    WalkReminderDelivery delivery_;
    std::function<void()> onEnabled_;
    bool justEnabled_ = false;
    bool denied_ = false;
    bool undeliverable_ = false;
    bool enabling_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    QWidget* offer_ = nullptr;
    QLabel* question_ = nullptr;
    QLabel* quiet_ = nullptr;
    QLabel* note_ = nullptr;
    QLabel* confirmation_ = nullptr;
    QPushButton* notNow_ = nullptr;
    QPushButton* remindMe_ = nullptr;
    QTimeEdit* time_ = nullptr;
};

class StarterDeckNextStepView : public OfferCard {
public:
    using StoreNow = std::function<const Store*()>;
    StarterDeckNextStepView(StoreNow store, bool cardStyle, std::function<void()> onCreateDeck,
                            QWidget* parent = nullptr);
    void refresh();
    QPushButton* button() const { return button_; }

private:
    StoreNow store_;
    QLabel* title_ = nullptr;
    QLabel* body_ = nullptr;
    QPushButton* button_ = nullptr;
};

} // namespace vellorin
