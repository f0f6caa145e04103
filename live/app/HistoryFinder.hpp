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
    explicit HistoryFinder(QObject* parent = nullptr);
    ~HistoryFinder() override;

    const std::string& query() const { return query_; }
    void setQuery(std::string query);
    // Every review, newest first, decoded a row at a time.
    const ReviewHistory& reviews() const { return *reviews_; }
    // The reviews that match the query, in the order of `reviews`.
    size_t shownCount() const { return showsAll_ ? reviews_->size() : matches_.size(); }
    // Its place in `reviews`.
    size_t shownRow(size_t row) const { return showsAll_ ? row : matches_[row]; }
    Store::HistoryItem shownAt(size_t row) const { return (*reviews_)[shownRow(row)]; }
    // A copy of them, for small lists.
    std::vector<Store::HistoryItem> shown() const;
    bool indexing() const { return indexing_; }

    // Takes the store's history at once and builds its index in the
    // background; the task ends when that index is applied or dropped.
    // The build reads the cards of the shared store, which must not change
    // them meanwhile (a store replaces its cards only by a new load); a plain
    // pointer's store is copied.
    QCoro::Task<void> reload(std::shared_ptr<const Store> store);
    QCoro::Task<void> reload(const Store* store);
    // "3 reviews of 2 cards" / "No review matches", in the current teacher language.
    std::string summary() const;

signals:
    // reviews, shown or indexing changed.
    void changed();

private:
    void refilter();
    // The index's places of the current rows, found when either changes.
    void place();

    std::string query_;
    // Shared with the index build. The matches are positions in it; an empty query shows it all.
    std::shared_ptr<const ReviewHistory> reviews_ = std::make_shared<const ReviewHistory>();
    bool showsAll_ = true;
    std::vector<uint32_t> matches_;
    // Distinct cards among the matches, counted as they are found.
    size_t matchedCards_ = 0;
    bool indexing_ = false;
    std::shared_ptr<const HistorySearch> index_;
    HistorySearch::Places places_;
    uint64_t building_ = 0;
    QThreadPool pool_;
};

} // namespace vellorin
