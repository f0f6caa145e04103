/*
 * Keeps reminders in the plan file and shows them from a single-shot timer. A refresh computes the
 * days, clears the old reminders, asks whether a server answers and writes the new ones; every
 * write announces the change and sets the timer again. When it goes off, due reminders are shown
 * and the rest written back. The file is the only copy of the plan: each step reads it afresh, so
 * nothing in memory can fall out of step with it.
 */
#include "live/app/WalkReminders.hpp"

#include "core/base/Config.hpp"
#include "core/base/Files.hpp"
#include "core/base/Settings.hpp"
#include "core/store/Store.hpp"

#include <QPointer>
#include <algorithm>
#include <chrono>
#include <cmath>

namespace vellorin {

namespace {

// The timer wakes at least this often, so a changed clock or a machine that
// slept is noticed.
constexpr double longestWaitSeconds = 300;

bool ours(const WalkReminder::Pending& reminder) {
    return reminder.identifier.starts_with(WalkReminder::identifierPrefix);
}

} // namespace

WalkReminders::WalkReminders(NotificationCenter& center, std::filesystem::path planFile, Process process, Clock clock,
                             StatsCalendar calendar, QObject* parent)
    : QObject(parent), center_(center), planFile_(std::move(planFile)), process_(process), clock_(std::move(clock)),
      calendar_(std::move(calendar)) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &WalkReminders::fireDue);
    if (canUseNotificationCenter()) arm();
}

double WalkReminders::now() const {
    if (clock_) return clock_();
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

bool WalkReminders::canUseNotificationCenter() const {
    return process_ == Process::desktopApplication && !Config::scratchPath();
}

void WalkReminders::refresh(const Store* store) {
    if (!canUseNotificationCenter()) return;
    const WalkReminder::Choice choice = WalkReminder::storedChoice(Settings::shared());
    std::vector<WalkReminder::ScheduledDay> plan;
    if (choice.enabled && store)
        plan = WalkReminder::plannedDays(*store, now(), choice.hour, choice.minute, WalkReminder::plannedDayCount,
                                         calendar_);
    // An empty plan is passed on too, since `apply` clears the old reminders before it looks at
    // the new ones. The task is not awaited: the work goes on from the event loop after this
    // returns.
    apply(std::move(plan));
}

std::vector<WalkReminder::Pending> WalkReminders::pending() const {
    try {
        // A missing file, one that cannot be read and one that does not decode all count as no
        // reminders.
        if (std::optional<std::string> text = readFileIfExists(planFile_))
            return WalkReminder::decode(*text).value_or(std::vector<WalkReminder::Pending>{});
    } catch (const FileError&) {
    }
    return {};
}

void WalkReminders::write(const std::vector<WalkReminder::Pending>& pending) {
    try {
        writeFileAtomically(planFile_, WalkReminder::encode(pending), 0600);
    } catch (const std::exception&) {
        // The plan is lost with the file; the next refresh writes it again.
    }
    emit pendingChanged();
    // Comes after the write because `arm` reads the next moment back from the file.
    arm();
}

QCoro::Task<void> WalkReminders::clearPending() {
    if (!canUseNotificationCenter()) co_return;
    std::vector<WalkReminder::Pending> kept = pending();
    const auto before = kept.size();
    std::erase_if(kept, ours);
    // With nothing removed, the file, the signal and the timer are left alone.
    if (kept.size() != before) write(kept);
    co_return;
}

QCoro::Task<void> WalkReminders::apply(std::vector<WalkReminder::ScheduledDay> planned) {
    // The object may be destroyed while the coroutine is suspended, so this is tested after each
    // wait before a member is used.
    QPointer<WalkReminders> self(this);
    co_await clearPending();
    if (!self || planned.empty()) co_return;
    const bool answering = co_await center_.available();
    if (!self || !answering) co_return;
    // Read only after the waits: another `apply` may have written the file in the meantime.
    std::vector<WalkReminder::Pending> pending = self->pending();
    // One reminder per day: a newer one of the same day takes the older one's place.
    for (WalkReminder::Pending& reminder :
         WalkReminder::pendingOf(planned, TeacherLanguage::current(), calendar_)) {
        std::erase_if(pending, [&](const WalkReminder::Pending& held) { return held.identifier == reminder.identifier; });
        pending.push_back(std::move(reminder));
    }
    write(pending);
}

QCoro::Task<bool> WalkReminders::requestAuthorization() {
    const bool answering = co_await center_.available();
    co_return answering;
}

void WalkReminders::fireDue() {
    if (!canUseNotificationCenter()) return;
    std::vector<WalkReminder::Pending> pending = this->pending();
    const double at = now();
    std::vector<WalkReminder::Pending> waiting;
    bool shown = false;
    for (WalkReminder::Pending& reminder : pending) {
        // A reminder whose moment passed while the application was closed or the machine slept is
        // shown late, not dropped.
        if (reminder.fireAt <= at) {
            center_.show(reminder);
            shown = true;
        } else {
            waiting.push_back(std::move(reminder));
        }
    }
    if (shown) {
        write(waiting);
    } else {
        // A wake-up with nothing due, as after the longest wait, only sets the timer again.
        arm();
    }
}

void WalkReminders::arm() {
    timer_.stop();
    std::vector<WalkReminder::Pending> pending = this->pending();
    if (pending.empty()) return;
    double next = pending.front().fireAt;
    for (const WalkReminder::Pending& reminder : pending)
        next = std::min(next, reminder.fireAt);
    // A reminder two hours away gives 7200, cut to 300, so the timer wakes, finds nothing due and
    // waits again. One 40 seconds overdue gives -40, raised to 0, and is shown as soon as the
    // event loop runs.
    const double wait = std::clamp(next - now(), 0.0, longestWaitSeconds);
    // Rounded up so as not to wake just before the moment: 1.2345 seconds becomes 1235
    // milliseconds.
    timer_.start(static_cast<int>(std::ceil(wait * 1000)));
}

} // namespace vellorin
