/*
 * Supplies the recorder's default behaviour on top of the virtual append calls an implementation
 * provides. Retiring a card or correcting a grade builds a single line and hands it to those
 * calls, which report failure by throwing. The synchronous helpers turn that into false, while the
 * task versions carry the exception to whoever awaits them. The free functions at the end turn it
 * into text for a callback.
 */
#include "live/study/ReviewRecorder.hpp"

#include "core/walk/TutorRules.hpp"

#include <QPointer>
#include <chrono>
#include <exception>
#include <syslog.h>

namespace vellorin {

double ReviewRecorder::now() const {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Being a coroutine, this puts a throw from the append into the task instead of raising it at the
// call.
QCoro::Task<void> ReviewRecorder::appendContentThenRead(std::vector<ContentRecord> records) {
    appendContentAndReload(records);
    co_return;
}

// Drops the read-along, so neither of its callbacks runs, and goes through the virtual overload so
// that an override of it still applies.
QCoro::Task<void> ReviewRecorder::appendContentThenRead(std::vector<ContentRecord> records, ReadAlong) {
    return appendContentThenRead(std::move(records));
}

QCoro::Task<void> ReviewRecorder::appendThenRead(ReviewLogEntry entry) {
    appendAndReload(entry);
    co_return;
}

ContentRecord ReviewRecorder::retirement(bool retired, CardID card) const {
    return ContentRecord::cardLine(card.value, retired ? "delete" : "restore", now());
}

QCoro::Task<void> ReviewRecorder::setRetiredThenRead(bool retired, CardID card, ReadAlong along) {
    return appendContentThenRead({retirement(retired, card)}, std::move(along));
}

bool ReviewRecorder::setRetired(bool retired, CardID card) {
    try {
        appendContentAndReload({retirement(retired, card)});
        return true;
    } catch (const std::exception& error) {
        syslog(LOG_WARNING, "card %s failed: %s", retired ? "delete" : "restore", error.what());
        return false;
    }
}

std::optional<ReviewLogEntry> ReviewRecorder::correction(const Store::HistoryItem& item, Grade grade) const {
    // Compares with the grade in force, not the first one: a review graded 2 and corrected to 3
    // yields nothing for 3, but a new line for 2.
    if (item.unheard || gradeNumber(grade) == item.effective.final_grade) return std::nullopt;
    return ReviewLogEntry::correction(now(), item.root.card_id, item.root.mode, grade, item.effective.ts);
}

bool ReviewRecorder::regrade(const Store::HistoryItem& item, Grade grade, std::string* why) {
    const std::optional<ReviewLogEntry> entry = correction(item, grade);
    // Leaves `why` untouched here, which lets a caller tell an unchanged grade from a failed
    // write.
    if (!entry) return false;
    try {
        appendAndReload(*entry);
        return true;
    } catch (const std::exception& error) {
        if (why) *why = error.what();
        return false;
    }
}

QCoro::Task<std::optional<std::string>> failureOf(std::function<QCoro::Task<void>()> write) {
    std::optional<std::string> failure;
    try {
        // Named before it is awaited: a temporary inside co_await is destroyed twice by this compiler.
        auto writing = write();
        co_await writing;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    co_return failure;
}

bool whenReadBack(QObject& owner, std::function<QCoro::Task<void>()> write,
                  std::function<void(std::optional<std::string> failure)> done) {
    auto failedAtOnce = std::make_shared<bool>(false);
    auto atOnce = std::make_shared<bool>(true);
    // The lambda captures nothing because it is gone before a suspended coroutine resumes; its
    // parameters live in the coroutine's frame.
    [](QPointer<QObject> owner, std::function<QCoro::Task<void>()> write,
       std::function<void(std::optional<std::string>)> done, std::shared_ptr<bool> failedAtOnce,
       std::shared_ptr<bool> atOnce) -> QCoro::Task<> {
        auto writing = failureOf(std::move(write));
        std::optional<std::string> failure = co_await writing;
        // atOnce is still true only if nothing suspended before this point, so a later failure
        // reaches `done` alone and the call has already returned true.
        if (failure) *failedAtOnce = *atOnce;
        if (!owner) co_return;
        done(std::move(failure));
    }(QPointer<QObject>(&owner), std::move(write), std::move(done), failedAtOnce, atOnce);
    *atOnce = false;
    return !*failedAtOnce;
}

std::map<int, std::string> ReviewRecorder::previewIntervals(const BundleCard& card, double at) const {
    std::map<int, std::string> table;
    const Store* loaded = store();
    if (!loaded) return table;
    std::vector<double> seconds = loaded->buttonSeconds(card, at);
    // Index 0 belongs to grade 1, hence the shift by one; an empty result leaves the table empty.
    for (size_t i = 0; i < seconds.size(); ++i)
        table[static_cast<int>(i) + 1] = IntervalText::format(seconds[i]);
    return table;
}

} // namespace vellorin
