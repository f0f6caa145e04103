// The review history of a loaded collection, newest first: one row per
// review that is not itself a correction and still stands, pairing its first
// line with its latest correction, as Store::historyItems lists them.
//
// Made from the review lines the store was loaded from (and those it
// recorded since) without reading the logs again: a row is two line numbers,
// and its entries are decoded only when asked for, so a history of a million
// reviews is listed at once and holds a few megabytes. A plain value, safe
// to read from any thread; copies share the lines.
#pragma once

#include "core/store/Store.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vellorin {

class MergedReviews;

class ReviewHistory {
public:
    ReviewHistory() = default;
    // Items already made, in the order given.
    explicit ReviewHistory(std::vector<Store::HistoryItem> items);
    // The history of the store's reviews. A store replayed without its
    // merged lines (one loaded with an observer) has its logs read again.
    static ReviewHistory of(const Store& store);
    // Its newest rows, made from about the `lines` newest lines alone, in a
    // moment however long the history: the rows whose first line is at or
    // after the oldest of those lines, as `of` lists them. Complete when the
    // store has no more lines than that.
    static ReviewHistory newest(const Store& store, size_t lines);
    // False for the newest rows of a longer history.
    bool complete() const { return complete_; }

    // Places the walk's turns whose answers were not heard among the rows, by
    // time, each a row of its own marked `unheard` (never a review). Of the
    // newest rows only, the turns older than the oldest of them are left out.
    void addUnheard(const std::vector<UnheardTurn>& turns);
    // How many rows are such turns: the rest are reviews.
    size_t unheardCount() const { return unheard.size(); }
    bool isUnheard(size_t row) const { return unheardAt(rows[row].root) != nullptr; }

    size_t size() const { return rows.size(); }
    bool empty() const { return rows.empty(); }
    // The row's review, decoded from its lines.
    Store::HistoryItem operator[](size_t row) const;
    // Its first line alone.
    ReviewLogEntry root(size_t row) const { return line(rows[row].root); }
    // What its first line asked and heard, as root(row) has them. A line whose
    // text spells neither key (plainly or escaped) is only scanned, and one in
    // the writer's form is read without being decoded.
    struct Said {
        std::optional<std::string> question;
        std::optional<std::string> transcript;
    };
    Said said(size_t row) const;
    // The rows in the order their first lines lie in the logs: reading them
    // so walks each log forward.
    std::vector<uint32_t> readingOrder() const;
    // What a row's first line says, without decoding it.
    double ts(size_t row) const;
    int64_t cardID(size_t row) const;
    // The row whose first line is at `ts`, or none.
    std::optional<size_t> rowAt(double ts) const;

private:
    struct Row {
        double ts;          // of the first line
        uint32_t effective; // line numbers: merged reviews first, then the whole entries
        uint32_t root;
    };
    ReviewLogEntry line(uint32_t number) const;
    // The turn whose row's line is `number`, or null for a review's line.
    const UnheardTurn* unheardAt(uint32_t number) const;
    // The rows of the lines from `first` (a merged line's number) on; all lines when 0.
    static ReviewHistory from(const Store& store, size_t first);

    std::shared_ptr<const MergedReviews> merged;
    std::vector<ReviewLogEntry> whole;
    std::vector<Row> rows;
    // The turns not heard, by the number of the line that stands for each in `whole`, ascending.
    std::vector<std::pair<uint32_t, UnheardTurn>> unheard;
    bool complete_ = true;
    bool newestFirst = true; // rows by descending time, so a time is found by halving
};

} // namespace vellorin
