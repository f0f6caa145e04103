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

void HistoryFinder::place() {
    places_ = index_ ? index_->places(*reviews_) : HistorySearch::Places{};
}

void HistoryFinder::refilter() {
    matches_.clear();
    matchedCards_ = 0;
    if (HistorySearch::terms(query_).empty()) {
        showsAll_ = true;
        indexing_ = false;
    } else if (!index_) {
        showsAll_ = false;
        indexing_ = true;
    } else {
        showsAll_ = false;
        matches_ = index_->matching(places_, query_);
        std::vector<bool> seen(places_.cards, false);
        for (uint32_t row : matches_)
            if (!seen[places_.card[row]]) {
                seen[places_.card[row]] = true;
                ++matchedCards_;
            }
        indexing_ = false;
    }
    emit changed();
}

QCoro::Task<void> HistoryFinder::reload(const Store* store) {
    return reload(store ? std::make_shared<const Store>(*store) : nullptr);
}

QCoro::Task<void> HistoryFinder::reload(std::shared_ptr<const Store> store) {
    reviews_ = std::make_shared<const ReviewHistory>(store ? ReviewHistory::of(*store) : ReviewHistory());
    // The previous index serves the new rows until the new one is ready.
    place();
    refilter();
    const uint64_t generation = ++building_;
    QPointer<HistoryFinder> self(this);
    // The build reads the shared history, which nothing changes, and the store's cards.
    auto build = [rows = reviews_, store] {
        static const std::vector<BundleCard> noCards;
        static const std::unordered_map<int64_t, size_t> noIDs;
        auto index = std::make_shared<const HistorySearch>(*rows, store ? store->cards : noCards,
                                                           store ? store->cardsByID : noIDs);
        return std::make_pair(index, index->places(*rows));
    };
    auto built = co_await runOnPool(pool_, std::move(build), QThread::HighPriority);
    if (!self || generation != self->building_) co_return;
    self->index_ = std::move(built.first);
    self->places_ = std::move(built.second);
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
    size_t distinct = matchedCards_;
    if (showsAll_) {
        std::unordered_set<int64_t> cards;
        for (size_t row = 0; row < shown; ++row) cards.insert(reviews_->cardID(row));
        distinct = cards.size();
    }
    const int64_t n = static_cast<int64_t>(shown);
    const int64_t m = static_cast<int64_t>(distinct);
    const StatsCalendar system = StatsCalendar::current();
    return system.integer(n) + (english ? " review" : " révision") + (n == 1 ? "" : "s") +
           (english ? " of " : " sur ") + system.integer(m) + (english ? " card" : " carte") + (m == 1 ? "" : "s");
}

} // namespace vellorin
