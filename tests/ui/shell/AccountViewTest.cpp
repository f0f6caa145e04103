// The voice-tutor page on the offscreen platform: the answer wait, the
// language switch redrawing the page, and the reminder switch with a
// notification centre that answers or not.
#include "ui/shell/AccountView.hpp"

#include "core/base/AnswerWait.hpp"
#include "core/base/Settings.hpp"
#include "live/app/AppModel.hpp"
#include "live/app/WalkReminders.hpp"
#include "live/client/Await.hpp"
#include "tests/core/store/StoreSandbox.hpp"
#include "tests/ui/TabStops.hpp"
#include "tests/ui/UiApplication.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimeEdit>
#include <gtest/gtest.h>

namespace vellorin {
namespace {

using testing_support::bundleJson;
using testing_support::cardJson;
using testing_support::ensureApplication;
using testing_support::StoreSandbox;

// Drives the voice-tutor page over a sandboxed store and a notification centre whose answer the
// test chooses. The fixture sets French, writes a one-card bundle, loads the model and then shows
// the page. Tests click its buttons or wait on setReminderEnabled, and read the outcome from the
// settings, the pending reminders and the page's labels. The centre counts how often it is asked,
// and its answer can change between two calls, so one test covers a refusal and then a consent.
struct AnsweringCenter : NotificationCenter {
    QCoro::Task<bool> available() override {
        ++asked;
        co_return answering;
    }
    void show(const WalkReminder::Pending&) override {}
    bool answering = true;
    int asked = 0;
};

// The members, the view among them, are built before the constructor's body runs, so the view
// exists before the language and bundle are set but is shown only after.
struct AccountViewTest : ::testing::Test {
    AccountViewTest() {
        sandbox.settings->setString("teacherLanguage", "fr");
        sandbox.writeBundle(bundleJson({cardJson(1, "Geo", "2026-01-01T00:00:00Z")}));
        model.reload();
        // Outside scratch mode, so that the switch reaches the notification centre.
        plain = std::make_unique<Environment::Override>(std::map<std::string, std::string>{
            {"HOME", sandbox.home().string()}, {"XDG_DATA_HOME", (sandbox.folder.path() / "xdg").string()}});
        view.resize(800, 700);
        view.show();
    }
    // Matches the whole text, so a lookup also checks the language shown. It searches anew on each
    // call, because a pointer kept from before a redraw may no longer be on the page.
    QPushButton* button(const QString& text) const {
        for (QPushButton* candidate : view.findChildren<QPushButton*>())
            if (candidate->text() == text) return candidate;
        return nullptr;
    }
    // isHidden tells only whether the label itself was hidden, not whether a parent is.
    bool showsText(const QString& text) const {
        for (QLabel* label : view.findChildren<QLabel*>())
            if (label->text() == text && !label->isHidden()) return true;
        return false;
    }

    // Members are built in declaration order, so this runs ensureApplication before the view, a
    // widget, is constructed. Keep it first.
    bool widgets = (ensureApplication(), true);
    StoreSandbox sandbox;
    AppModel model{*sandbox.sync};
    // Empty until the constructor's body sets it. Declared before the centre, reminders and view,
    // it outlives them, so they are destroyed with the override still in force.
    std::unique_ptr<Environment::Override> plain;
    AnsweringCenter center;
    // Needs the sandbox's folder when it is initialized, and reminders takes it next, so its place
    // between the two matters.
    std::filesystem::path planFile = sandbox.folder.path() / "walk-reminders.json";
    WalkReminders reminders{center, planFile, WalkReminders::Process::desktopApplication};
    AccountView view{model, reminders};
};

// Tab goes from control to control: it stopped on the page's scroll area too, which shows no mark.
TEST_F(AccountViewTest, TabNeverStopsOnThePageItself) {
    QApplication::setActiveWindow(&view);
    ASSERT_TRUE(button("8 s"));
    button("8 s")->setFocus(Qt::TabFocusReason);
    const std::vector<QWidget*> stops = testing_support::tabStops(30);
    for (size_t tab = 0; tab < stops.size(); ++tab) {
        ASSERT_TRUE(stops[tab]);
        EXPECT_FALSE(qobject_cast<QScrollArea*>(stops[tab])) << "Tab " << tab;
    }
}

TEST_F(AccountViewTest, AnUnofferedWaitShowsAsEightAndTheLanguageRedrawsThePage) {
    // No button offers 10 s. The view is hidden and shown again so that the page takes up the
    // stored value, which it marks as 8 s.
    sandbox.settings->setInteger("answerNoSpeechSeconds", 10);
    view.hide();
    view.show();
    ASSERT_TRUE(button("8 s"));
    EXPECT_TRUE(button("8 s")->isChecked());
    button("12 s")->click();
    EXPECT_EQ(sandbox.settings->integer("answerNoSpeechSeconds"), 12);
    EXPECT_TRUE(button("12 s")->isChecked());

    EXPECT_TRUE(showsText("Professeur vocal"));
    ASSERT_TRUE(button("Anglais"));
    button("Anglais")->click();
    QApplication::processEvents();
    EXPECT_EQ(sandbox.settings->string("teacherLanguage"), "en");
    EXPECT_TRUE(showsText("Voice tutor"));
    ASSERT_TRUE(button("English"));
    EXPECT_TRUE(button("English")->isChecked());
    // The language names are translated too: the button that read "Anglais" is now "English",
    // beside "French".
    EXPECT_TRUE(button("French"));
    sandbox.settings->setString("teacherLanguage", "fr");
}

TEST_F(AccountViewTest, ARefusedReminderSwitchesItselfOffAndSaysWhyUntilTheSwitchIsTouched) {
    center.answering = false;
    auto* time = view.findChild<QTimeEdit*>();
    EXPECT_TRUE(time->isHidden());
    // Waits for the whole switch to finish, so the checks below see the state after the refusal,
    // with the setting back to false.
    blockingWait(view.setReminderEnabled(true));
    EXPECT_EQ(center.asked, 1);
    EXPECT_EQ(sandbox.settings->boolean("walkReminderEnabled"), false);
    EXPECT_FALSE(view.findChild<QCheckBox*>()->isChecked());
    EXPECT_EQ(view.reminderNotice(), "Autorise les notifications pour Veruduva dans les paramètres du système.");
    EXPECT_TRUE(showsText(view.reminderNotice()));

    center.answering = true;
    // A QCoro task starts running when it is called, so the old notice must be gone before
    // anything waits on the task.
    QCoro::Task<void> again = view.setReminderEnabled(true);
    EXPECT_TRUE(view.reminderNotice().isEmpty());
    blockingWait(std::move(again));
    EXPECT_EQ(sandbox.settings->boolean("walkReminderEnabled"), true);
    EXPECT_FALSE(time->isHidden());
    EXPECT_FALSE(reminders.pending().empty());
}

TEST_F(AccountViewTest, ANewTimeIsStoredAndMovesThePendingReminders) {
    // The reminders must be on first, or there would be no pending one for the new time to move.
    blockingWait(view.setReminderEnabled(true));
    view.findChild<QTimeEdit*>()->setTime(QTime(7, 30));
    blockingWait([]() -> QCoro::Task<void> { co_return; }());
    EXPECT_EQ(sandbox.settings->integer("walkReminderHour"), 7);
    EXPECT_EQ(sandbox.settings->integer("walkReminderMinute"), 30);
    ASSERT_FALSE(reminders.pending().empty());
    // Read as local time, and only the time of day is compared, so the test holds whichever day
    // the first reminder falls on.
    QDateTime first = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(reminders.pending().front().fireAt));
    EXPECT_EQ(first.time(), QTime(7, 30));

    blockingWait(view.setReminderEnabled(false));
    EXPECT_TRUE(reminders.pending().empty());
    EXPECT_TRUE(view.findChild<QTimeEdit*>()->isHidden());
    // Switching off drops the pending reminders but keeps the chosen hour.
    EXPECT_EQ(sandbox.settings->integer("walkReminderHour"), 7);
}

} // namespace
} // namespace vellorin
