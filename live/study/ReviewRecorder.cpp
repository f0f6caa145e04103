#include "live/study/ReviewRecorder.hpp"

#include "core/collection/ISO.hpp"
#include "core/walk/TutorRules.hpp"

#include <chrono>
#include <exception>
#include <syslog.h>

namespace vellorin {

double ReviewRecorder::now() const {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

QCoro::Task<void> ReviewRecorder::appendContentThenRead(std::vector<ContentRecord> records) {
    appendContentAndReload(records);
    co_return;
}

QCoro::Task<void> ReviewRecorder::appendThenRead(ReviewLogEntry entry) {
    appendAndReload(entry);
    co_return;
}

bool ReviewRecorder::setRetired(bool retired, int64_t cardID) {
    try {
        appendContentAndReload({ContentRecord::cardLine(cardID, retired ? "delete" : "restore", now())});
        return true;
    } catch (const std::exception& error) {
        syslog(LOG_WARNING, "card %s failed: %s", retired ? "delete" : "restore", error.what());
        return false;
    }
}

std::optional<ReviewLogEntry> ReviewRecorder::correction(const Store::HistoryItem& item, int64_t grade) const {
    if (grade == item.effective.final_grade) return std::nullopt;
    ReviewLogEntry entry;
    entry.ts = now();
    entry.iso = ISO::plain().format(entry.ts);
    entry.card_id = item.root.card_id;
    entry.mode = item.root.mode;
    entry.grade_source = "override";
    entry.final_grade = grade;
    entry.overrides_ts = item.effective.ts;
    return entry;
}

bool ReviewRecorder::regrade(const Store::HistoryItem& item, int64_t grade, std::string* why) {
    const std::optional<ReviewLogEntry> entry = correction(item, grade);
    if (!entry) return false;
    try {
        appendAndReload(*entry);
        return true;
    } catch (const std::exception& error) {
        if (why) *why = error.what();
        return false;
    }
}

std::map<int, std::string> ReviewRecorder::previewIntervals(const BundleCard& card, double at) const {
    std::map<int, std::string> table;
    const Store* loaded = store();
    if (!loaded) return table;
    std::vector<double> seconds = loaded->buttonSeconds(card, at);
    for (size_t i = 0; i < seconds.size(); ++i)
        table[static_cast<int>(i) + 1] = IntervalText::format(seconds[i]);
    return table;
}

} // namespace vellorin
