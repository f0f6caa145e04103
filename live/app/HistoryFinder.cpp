#include "live/app/HistoryFinder.hpp"

#include "core/base/TeacherLanguage.hpp"
#include "core/stats/StatsCalendar.hpp"
#include "live/client/PoolTask.hpp"

#include <QPointer>
#include <QThread>
#include <qcoro/qcorotimer.h>
#include <unordered_set>

namespace vellorin {

namespace {

std::shared_ptr<const HistorySearch::Places> placesIn(const std::shared_ptr<const HistorySearch>& index,
                                                      const ReviewHistory& rows) {
    return std::make_shared<const HistorySearch::Places>(index ? index->places(rows)
                                                               : HistorySearch::Places{});
}

} // namespace

// By default enough of the newest lines to fill a screen many times over, read in a moment.
HistoryFinder::HistoryFinder(QObject* parent, size_t searchApartFrom, size_t newestLines)
    : QObject(parent), searchApartFrom_(searchApartFrom), newestLines_(newestLines) {}

// A build or a search under way runs to its end; its result is dropped.
HistoryFinder::~HistoryFinder() { pool_.waitForDone(); }

void HistoryFinder::setQuery(std::string query) {
    if (query == query_) return;
    query_ = std::move(query);
    refilter();
}

HistoryFinder::Found HistoryFinder::find(const HistorySearch& index, const HistorySearch::Places& places,
                                         const ReviewHistory& history, const std::string& query) {
    Found found;
    found.rows = index.matching(places, query);
    std::vector<bool> seen(places.cards, false);
    const bool anyUnheard = history.unheardCount() > 0;
    for (uint32_t row : found.rows)
        if (anyUnheard && history.isUnheard(row))
            ++found.unheard;
        else if (!seen[places.card[row]]) {
            seen[places.card[row]] = true;
            ++found.cards;
        }
    return found;
}

void HistoryFinder::refilter() {
    const uint64_t ask = ++wanted_;
    const bool words = !HistorySearch::terms(query_).empty();
    if (words && index_ && reviews_->size() >= searchApartFrom_) {
        // The matches of the last search stay on screen until these are found.
        if (!searchRuns_) searchApart();
        return;
    }
    searched_ = ask;
    listed_ = reviews_;
    matches_.clear();
    matchedCards_ = 0;
    matchedUnheard_ = 0;
    showsAll_ = !words;
    indexing_ = words && !index_;
    if (words && index_) {
        Found found = find(*index_, *places_, *reviews_, query_);
        matches_ = std::move(found.rows);
        matchedCards_ = found.cards;
        matchedUnheard_ = found.unheard;
    }
    emit changed();
}

QCoro::Task<void> HistoryFinder::searchApart() {
    QPointer<HistoryFinder> self(this);
    searchRuns_ = true;
    // Keystrokes that come together are searched once, for the last of them.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self) co_return;
    while (self->searched_ != self->wanted_) {
        const uint64_t ask = self->wanted_;
        std::shared_ptr<const ReviewHistory> rows = self->reviews_;
        auto search = [index = self->index_, places = self->places_, rows, query = self->query_] {
            return find(*index, *places, *rows, query);
        };
        Found found = co_await runOnPool(self->pool_, std::move(search), QThread::HighPriority);
        if (!self) co_return;
        // A newer keystroke, reload or index asks again with what is current.
        if (ask != self->wanted_) continue;
        self->searched_ = ask;
        self->listed_ = std::move(rows);
        self->matches_ = std::move(found.rows);
        self->matchedCards_ = found.cards;
        self->matchedUnheard_ = found.unheard;
        self->showsAll_ = false;
        self->indexing_ = false;
        emit self->changed();
    }
    self->searchRuns_ = false;
}

QCoro::Task<void> HistoryFinder::reload(const Store* store, bool wholeAtOnce, std::vector<UnheardTurn> unheard) {
    return reload(store ? std::make_shared<const Store>(*store) : nullptr, wholeAtOnce, std::move(unheard));
}

QCoro::Task<void> HistoryFinder::reload(std::shared_ptr<const Store> store, bool wholeAtOnce,
                                        std::vector<UnheardTurn> unheard) {
    const uint64_t generation = ++building_;
    QPointer<HistoryFinder> self(this);
    ReviewHistory listed;
    if (store) {
        listed = wholeAtOnce ? ReviewHistory::of(*store) : ReviewHistory::newest(*store, newestLines_);
        listed.addUnheard(unheard);
    }
    auto newest = std::make_shared<const ReviewHistory>(std::move(listed));
    // The rows listed are always the latest store's, the newest while the
    // whole history is read: an older store's rows would show a grade since
    // corrected, and a correction made from one would start from it.
    // The previous index serves the new rows until the new one is ready.
    reviews_ = newest;
    places_ = placesIn(index_, *reviews_);
    refilter();
    if (!newest->complete()) {
        auto read = [store, index = index_, unheard] {
            ReviewHistory whole = ReviewHistory::of(*store);
            whole.addUnheard(unheard);
            auto rows = std::make_shared<const ReviewHistory>(std::move(whole));
            return std::make_pair(rows, placesIn(index, *rows));
        };
        auto whole = co_await runOnPool(pool_, std::move(read), QThread::HighPriority);
        if (!self || generation != self->building_) co_return;
        self->reviews_ = std::move(whole.first);
        self->places_ = std::move(whole.second);
        self->refilter();
    }
    // The build reads the shared history, which nothing changes, and the store's cards.
    auto build = [rows = self->reviews_, store] {
        static const std::vector<BundleCard> noCards;
        static const std::unordered_map<int64_t, size_t> noIDs;
        auto [index, places] = HistorySearch::withPlaces(*rows, store ? store->cards.get() : noCards,
                                                         store ? store->cardsByID : noIDs);
        return std::make_pair(std::make_shared<const HistorySearch>(std::move(index)),
                              std::make_shared<const HistorySearch::Places>(std::move(places)));
    };
    auto built = co_await runOnPool(self->pool_, std::move(build), QThread::HighPriority);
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
    const bool english = inEnglish();
    const size_t shown = shownCount();
    size_t distinct = matchedCards_;
    size_t unheard = matchedUnheard_;
    if (showsAll_) {
        std::unordered_set<int64_t> cards;
        unheard = listed_->unheardCount();
        for (size_t row = 0; row < shown; ++row)
            if (unheard == 0 || !listed_->isUnheard(row)) cards.insert(listed_->cardID(row));
        distinct = cards.size();
    }
    // A turn not heard is never a review: it is counted on its own.
    const int64_t n = static_cast<int64_t>(shown - unheard);
    const int64_t m = static_cast<int64_t>(distinct);
    const StatsCalendar system = StatsCalendar::current();
    std::string text = n == 0 ? (english ? "No review matches" : "Aucune révision correspondante")
                              : system.integer(n) + (english ? " review" : " révision") + (n == 1 ? "" : "s") +
                                    (english ? " of " : " sur ") + system.integer(m) +
                                    (english ? " card" : " carte") + (m == 1 ? "" : "s");
    if (unheard > 0) text += " \u00B7 " + unheardCountText(static_cast<int64_t>(unheard));
    return text;
}

std::string HistoryFinder::unheardCountText(int64_t count) {
    const std::string n = StatsCalendar::current().integer(count);
    if (inEnglish()) return n + (count == 1 ? " answer not heard" : " answers not heard");
    return n + (count == 1 ? " réponse non entendue" : " réponses non entendues");
}

} // namespace vellorin
