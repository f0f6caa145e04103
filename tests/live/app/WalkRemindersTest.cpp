// The application's walk reminders over a stand-in notification centre: a
// refresh replaces the pending plan, a centre that does not answer leaves
// none, reminders are shown at their moment, and scratch mode never notifies.
#include "live/app/WalkReminders.hpp"

#include "core/base/Files.hpp"
#include "core/store/Store.hpp"
#include "live/client/Await.hpp"
#include "tests/core/store/StoreSandbox.hpp"
#include "tests/live/app/AppTestSupport.hpp"

#include <gtest/gtest.h>

namespace vellorin {
namespace {

using testing_support::bundleJson;
using testing_support::cardJson;
using testing_support::ensureCoreApplication;
using testing_support::StoreSandbox;

// The fixed starting time of the tests' clock, in Unix seconds. It falls after 09:00 UTC, the
// default reminder hour here, so a reminder for March 10 itself would already be past.
constexpr double march10At1015 = 1'773'137'700.0; // 2026-03-10T10:15:00Z

// Stands in for the desktop's notification centre. Setting answering to false plays a centre that
// is not there, shown keeps what was delivered, and asked counts the availability checks so that a
// test can prove none was made.
struct FakeCenter : NotificationCenter {
    QCoro::Task<bool> available() override {
        ++asked;
        co_return answering;
    }
    void show(const WalkReminder::Pending& reminder) override { shown.push_back(reminder); }
    bool answering = true;
    int asked = 0;
    std::vector<WalkReminder::Pending> shown;
};

struct WalkRemindersTest : ::testing::Test {
    WalkRemindersTest() {
        ensureCoreApplication();
        sandbox.settings->setString("teacherLanguage", "en");
        // The single card is dated nine days before the clock, and the reminder text counts it as
        // "1 card ready". The bundle must be written before the store is loaded from the sandbox.
        sandbox.writeBundle(bundleJson({cardJson(1, "Geo", "2026-03-01T00:00:00Z")}));
        store.emplace(Store::load(*sandbox.sync));
        // Outside scratch mode from here on.
        plain = std::make_unique<Environment::Override>(std::map<std::string, std::string>{
            {"HOME", sandbox.home().string()}, {"XDG_DATA_HOME", (sandbox.folder.path() / "xdg").string()}});
    }
    void enable(int64_t hour = 9) {
        sandbox.settings->setBoolean("walkReminderEnabled", true);
        sandbox.settings->setInteger("walkReminderHour", hour);
    }
    void refresh(const Store* with) {
        reminders.refresh(with);
        // The refresh applies its plan in a task; a clear-only one finishes at once.
        blockingWait([]() -> QCoro::Task<void> { co_return; }());
    }

    // Declaration order matters: the plan file's path comes from the sandbox, and the reminders,
    // declared last, use the centre, path and clock above them and are destroyed first. The lambda
    // reads the clock at each call, so a test moves time by assigning to it.
    StoreSandbox sandbox;
    std::optional<Store> store;
    std::unique_ptr<Environment::Override> plain;
    FakeCenter center;
    double clock = march10At1015;
    std::filesystem::path planFile = sandbox.folder.path() / "walk-reminders.json";
    WalkReminders reminders{center, planFile, WalkReminders::Process::desktopApplication, [this] { return clock; },
                            StatsCalendar{"en_US", "UTC"}};
};

TEST_F(WalkRemindersTest, ARefreshPlansTheComingDaysAndSwitchingOffClearsThem) {
    enable();
    refresh(&*store);
    std::vector<WalkReminder::Pending> pending = reminders.pending();
    ASSERT_EQ(pending.size(), 6u);
    EXPECT_EQ(pending[0].identifier, "org.veruduva.walk-reminder.2026-03-11");
    EXPECT_EQ(pending[0].title, "Ready for your walk");
    EXPECT_EQ(pending[0].body, "1 card ready for the voice tutor today.");
    // March 11 at 09:00 UTC: 22 h 45 min after the clock, so 1773137700 + 81900 = 1773219600.
    EXPECT_EQ(pending[0].fireAt, 1'773'219'600.0);

    sandbox.settings->setBoolean("walkReminderEnabled", false);
    refresh(&*store);
    EXPECT_TRUE(reminders.pending().empty());
}

TEST_F(WalkRemindersTest, WithoutAServerOrACollectionNoneArePendingAndOthersStay) {
    // Its foreign identifier marks it as not one of the walk reminders, and it is due a minute
    // after the clock, so it is still to come during both refreshes.
    const WalkReminder::Pending other{"org.example.other", "t", "b", march10At1015 + 60};
    writeFileAtomically(planFile, WalkReminder::encode({other}));
    enable();
    center.answering = false;
    refresh(&*store);
    EXPECT_EQ(reminders.pending(), std::vector<WalkReminder::Pending>{other});
    center.answering = true;
    refresh(nullptr);
    EXPECT_EQ(reminders.pending(), std::vector<WalkReminder::Pending>{other});
}

TEST_F(WalkRemindersTest, EachReminderIsShownOnceAtItsMoment) {
    enable();
    refresh(&*store);
    reminders.fireDue();
    EXPECT_TRUE(center.shown.empty());
    // One second past the first reminder and almost a day before the next, so exactly one of the
    // six is due and five stay pending.
    clock = 1'773'219'600.0 + 1;
    reminders.fireDue();
    ASSERT_EQ(center.shown.size(), 1u);
    EXPECT_EQ(center.shown[0].identifier, "org.veruduva.walk-reminder.2026-03-11");
    EXPECT_EQ(reminders.pending().size(), 5u);
    reminders.fireDue();
    EXPECT_EQ(center.shown.size(), 1u);
}

TEST_F(WalkRemindersTest, ScratchModeAndOtherProcessesNeverNotify) {
    enable();
    WalkReminders command(center, planFile, WalkReminders::Process::other, [this] { return clock; });
    // Runs while scratch mode is still off, so only the process kind can keep this one from
    // planning. After the reset below, scratch mode alone must hold back the desktop application's
    // own reminders.
    command.refresh(&*store);
    plain.reset(); // back in the sandbox's scratch mode
    reminders.refresh(&*store);
    blockingWait(reminders.clearPending());
    EXPECT_FALSE(reminders.canUseNotificationCenter());
    EXPECT_FALSE(std::filesystem::exists(planFile));
    EXPECT_EQ(center.asked, 0);
}

} // namespace
} // namespace vellorin
