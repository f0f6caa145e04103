// What the history screen holds: every review, newest first, the search text,
// the reviews that match it, whether a search waits for the index, and the
// caption with their counts. The index is built off the main thread at each
// reload; until the first one exists a query with words shows nothing, and a
// later reload keeps searching with the previous index until the new one is
// ready. Only the latest reload's index is ever applied. Main thread only.
#pragma once

#include "core/history/HistorySearch.hpp"
#include "core/history/ReviewHistory.hpp"

#include <QObject>
#include <QThreadPool>
#include <cstdint>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <string>
#include <vector>

namespace vellorin {

class HistoryFinder : public QObject {
    Q_OBJECT
public:
    // A history of at least `searchApartFrom` rows is searched off the main
    // thread, the latest query's matches taking the place of the last ones
    // when found; a shorter one at once. A history of more than `newestLines`
    // lines lists the rows of those first.
    explicit HistoryFinder(QObject* parent = nullptr, size_t searchApartFrom = 50'000,
                           size_t newestLines = 2'000);
    ~HistoryFinder() override;

    const std::string& query() const { return query_; }
    void setQuery(std::string query);
    // Every review, newest first, decoded a row at a time.
    const ReviewHistory& reviews() const { return *reviews_; }
    // The reviews that match the query, in the order of `reviews` (those of
    // the previous rows while a search of new ones is under way).
    size_t shownCount() const { return showsAll_ ? listed_->size() : matches_.size(); }
    Store::HistoryItem shownAt(size_t row) const { return (*listed_)[showsAll_ ? row : matches_[row]]; }
    // A copy of them, for small lists.
    std::vector<Store::HistoryItem> shown() const;
    bool indexing() const { return indexing_; }
    // The matches shown are not yet those of the query: its search is under way.
    bool searching() const { return searched_ != wanted_; }
    // False while only the newest reviews are listed, the whole history being read.
    bool complete() const { return reviews_->complete(); }

    // Lists the store's newest reviews at once (its whole history when short,
    // or when `wholeAtOnce`: a corrected grade must show before the next
    // click), reads the whole history and then builds its index in the
    // background; the task ends when that index is applied or dropped. The
    // walk's turns not heard are rows among them (ReviewHistory::addUnheard).
    // The build reads the cards of the shared store, which must not change
    // them meanwhile (a store replaces its cards only by a new load); a plain
    // pointer's store is copied.
    QCoro::Task<void> reload(std::shared_ptr<const Store> store, bool wholeAtOnce = false,
                             std::vector<UnheardTurn> unheard = {});
    QCoro::Task<void> reload(const Store* store, bool wholeAtOnce = false, std::vector<UnheardTurn> unheard = {});
    // "3 reviews of 2 cards" / "No review matches", then " · 1 answer not heard"
    // when the rows shown hold such turns, in the current teacher language.
    std::string summary() const;
    // "1 answer not heard" / "2 réponses non entendues", in the current teacher language.
    static std::string unheardCountText(int64_t count);

signals:
    // reviews, shown or indexing changed.
    void changed();

private:
    struct Found {
        std::vector<uint32_t> rows;
        size_t cards = 0;   // distinct among the reviews of them
        size_t unheard = 0; // of them turns not heard
    };
    static Found find(const HistorySearch& index, const HistorySearch::Places& places, const ReviewHistory& history,
                      const std::string& query);
    void refilter();
    void show(Found found);
    // Runs the searches off the main thread while the query moves on.
    QCoro::Task<void> searchApart();

    std::string query_;
    // Shared with the index build.
    std::shared_ptr<const ReviewHistory> reviews_ = std::make_shared<const ReviewHistory>();
    // The rows the matches are positions in: `reviews_` once its search is done.
    std::shared_ptr<const ReviewHistory> listed_ = reviews_;
    bool showsAll_ = true; // an empty query shows them all
    std::vector<uint32_t> matches_;
    // Distinct cards among the matching reviews, and the turns not heard among the matches, counted as found.
    size_t matchedCards_ = 0;
    size_t matchedUnheard_ = 0;
    bool indexing_ = false;
    std::shared_ptr<const HistorySearch> index_;
    // Where the current rows find their texts in the index.
    std::shared_ptr<const HistorySearch::Places> places_ = std::make_shared<const HistorySearch::Places>();
    uint64_t building_ = 0;
    size_t searchApartFrom_;
    size_t newestLines_;
    // Searches asked for and done; a newer ask drops the result of an older one.
    uint64_t wanted_ = 0;
    uint64_t searched_ = 0;
    bool searchRuns_ = false;
    QThreadPool pool_;
};

} // namespace vellorin
