#include "live/app/HistoryFinder.hpp"

#include "core/base/TeacherLanguage.hpp"
#include "core/stats/StatsCalendar.hpp"
#include "live/client/PoolTask.hpp"

#include <QPointer>
#include <QThread>
#include <unordered_set>

namespace vellorin {

HistoryFinder::HistoryFinder(QObject* parent) : QObject(parent) {}

// A build under way runs to its end; its result is dropped.
HistoryFinder::~HistoryFinder() { pool_.waitForDone(); }

void HistoryFinder::setQuery(std::string query) {
    if (query == query_) return;
    query_ = std::move(query);
    refilter();
}

void HistoryFinder::refilter() {
    matches_.clear();
    if (HistorySearch::terms(query_).empty()) {
        showsAll_ = true;
        indexing_ = false;
    } else if (!index_) {
        showsAll_ = false;
        indexing_ = true;
    } else {
        showsAll_ = false;
        matches_ = index_->matching(*reviews_, query_);
        indexing_ = false;
    }
    emit changed();
}

QCoro::Task<void> HistoryFinder::reload(const Store* store) {
    reviews_ = std::make_shared<const std::vector<Store::HistoryItem>>(
        store ? store->historyItems() : std::vector<Store::HistoryItem>{});
    refilter();
    const uint64_t generation = ++building_;
    QPointer<HistoryFinder> self(this);
    // The build reads the shared history, which nothing changes, and plain copies of the cards.
    auto build = [items = reviews_, cards = store ? store->cards : std::vector<BundleCard>{},
                  byID = store ? store->cardsByID : std::unordered_map<int64_t, size_t>{}] {
        return HistorySearch(*items, cards, byID);
    };
    HistorySearch built = co_await runOnPool(pool_, std::move(build), QThread::HighPriority);
    if (!self || generation != self->building_) co_return;
    self->index_ = std::move(built);
    self->refilter();
}

std::vector<Store::HistoryItem> HistoryFinder::shown() const {
    std::vector<Store::HistoryItem> out;
    out.reserve(shownCount());
    for (size_t row = 0; row < shownCount(); ++row) out.push_back(shownAt(row));
    return out;
}

std::string HistoryFinder::summary() const {
    const bool english = TeacherLanguage::current() == TeacherLanguage::en;
    const size_t shown = shownCount();
    if (shown == 0) return english ? "No review matches" : "Aucune révision correspondante";
    std::unordered_set<int64_t> cards;
    for (size_t row = 0; row < shown; ++row)
        cards.insert(shownAt(row).root.card_id);
    const int64_t n = static_cast<int64_t>(shown);
    const int64_t m = static_cast<int64_t>(cards.size());
    const StatsCalendar system = StatsCalendar::current();
    return system.integer(n) + (english ? " review" : " révision") + (n == 1 ? "" : "s") +
           (english ? " of " : " sur ") + system.integer(m) + (english ? " card" : " carte") + (m == 1 ? "" : "s");
}

} // namespace vellorin
