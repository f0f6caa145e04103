#include "core/history/ReviewHistory.hpp"

#include "core/log/ReviewUnion.hpp"
#include "core/store/Corrections.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>

namespace vellorin {

namespace {

std::shared_ptr<const MergedReviews> noLines() {
    static const auto none = std::make_shared<const MergedReviews>();
    return none;
}

CompactReview compact(const ReviewLogEntry& entry) {
    CompactReview line;
    line.ts = entry.ts;
    line.overrides_ts = entry.overrides_ts;
    line.card_id = entry.card_id.value;
    line.final_grade = entry.final_grade;
    return line;
}

bool sameReview(const CompactReview& line, const ReviewLogEntry& entry) {
    return std::bit_cast<uint64_t>(line.ts) == std::bit_cast<uint64_t>(entry.ts) &&
           line.card_id == entry.card_id.value;
}

// Whether the merged lines (sorted by time) already hold this review.
bool holds(const std::vector<CompactReview>& lines, const ReviewLogEntry& entry) {
    if (std::isnan(entry.ts)) return false;
    auto at = std::lower_bound(lines.begin(), lines.end(), entry.ts,
                               [](const CompactReview& line, double ts) { return line.ts < ts; });
    for (; at != lines.end() && at->ts == entry.ts; ++at)
        if (sameReview(*at, entry)) return true;
    return false;
}

// Whether the text holds `key` in quotes: each place of one of its rarer
// letters, which a vector scan finds, is looked at.
bool holdsQuoted(std::string_view text, std::string_view key, char rare) {
    const size_t before = key.find(rare) + 1, length = key.size() + 2;
    for (size_t from = 0; from < text.size();) {
        const void* found = std::memchr(text.data() + from, rare, text.size() - from);
        if (!found) return false;
        const auto at = static_cast<size_t>(static_cast<const char*>(found) - text.data());
        if (at >= before && at - before + length <= text.size()) {
            const std::string_view quoted = text.substr(at - before, length);
            if (quoted.front() == '"' && quoted.back() == '"' && quoted.substr(1, key.size()) == key) return true;
        }
        from = at + 1;
    }
    return false;
}

} // namespace

ReviewHistory::ReviewHistory(std::vector<Store::HistoryItem> items) : merged(noLines()) {
    whole.reserve(2 * items.size());
    rows.reserve(items.size());
    for (Store::HistoryItem& item : items) {
        const auto root = static_cast<uint32_t>(whole.size());
        rows.push_back({item.root.ts, root + 1, root});
        whole.push_back(std::move(item.root));
        whole.push_back(std::move(item.effective));
    }
    newestFirst = std::is_sorted(rows.begin(), rows.end(), [](const Row& left, const Row& right) { return left.ts > right.ts; });
}

ReviewHistory ReviewHistory::of(const Store& store) {
    if (!store.replay.hasMergedReviews()) return ReviewHistory(store.historyItems());
    return from(store, 0);
}

ReviewHistory ReviewHistory::newest(const Store& store, size_t lines) {
    if (!store.replay.hasMergedReviews()) return ReviewHistory(store.historyItems());
    const std::vector<CompactReview>& merged = store.replay.mergedReviews()->reviews;
    if (merged.size() <= lines) return from(store, 0);
    // Every line at the oldest time taken, so that no review of that time is left half out.
    const double oldest = merged[merged.size() - lines].ts;
    const auto first = std::lower_bound(merged.begin(), merged.end(), oldest,
                                        [](const CompactReview& line, double ts) { return line.ts < ts; });
    return from(store, static_cast<size_t>(first - merged.begin()));
}

ReviewHistory ReviewHistory::from(const Store& store, size_t first) {
    ReviewHistory history;
    history.merged = store.replay.mergedReviews();
    const std::vector<CompactReview>& mergedLines = history.merged->reviews;
    // What was recorded since the load, each review once.
    std::vector<CompactReview> added;
    for (const auto& entry : store.replay.givenEntries()) {
        if (holds(mergedLines, *entry) ||
            std::any_of(history.whole.begin(), history.whole.end(), [&](const ReviewLogEntry& kept) {
                return sameReview(compact(kept), *entry);
            }))
            continue;
        history.whole.push_back(*entry);
        added.push_back(compact(*entry));
    }
    // Newest rows only: the lines from `first` on, numbered from it. A row
    // whose first line lies before them is older than every row they give.
    std::vector<CompactReview> combined;
    if (first > 0 || !added.empty()) {
        history.complete_ = first == 0;
        combined.reserve(mergedLines.size() - first + added.size());
        combined.assign(mergedLines.begin() + static_cast<std::ptrdiff_t>(first), mergedLines.end());
        combined.insert(combined.end(), added.begin(), added.end());
    }
    const std::vector<CompactReview>& lines = combined.empty() ? mergedLines : combined;
    const double oldest = first > 0 ? lines.front().ts : -INFINITY;
    const BasicCorrections<CompactReview> corrections(lines);
    // Newest first by the first line's time; equal times keep the order of
    // their latest lines. The lines are in time order, so walked backwards
    // the uncorrected reviews come newest first already (equal times turned
    // round); only the corrected ones, found at their latest line, are sorted
    // and merged in.
    const auto newer = [](const Row& left, const Row& right) {
        return left.ts > right.ts || (left.ts == right.ts && left.effective < right.effective);
    };
    std::vector<Row>& plain = history.rows;
    std::vector<Row> corrected;
    plain.reserve(lines.size());
    for (size_t i = lines.size(); i-- > 0;) {
        if (!corrections.stands(lines[i])) continue;
        const size_t root = corrections.root(i);
        // A correction of a line before the newest ones, or a line recorded since the load that is older.
        if (first > 0 && (lines[root].overrides_ts || !(lines[root].ts >= oldest))) continue;
        (root == i ? plain : corrected)
            .push_back(
                {lines[root].ts, static_cast<uint32_t>(first + i), static_cast<uint32_t>(first + root)});
    }
    for (size_t from = 0; from < plain.size();) {
        size_t to = from + 1;
        while (to < plain.size() && plain[to].ts == plain[from].ts) ++to;
        std::reverse(plain.begin() + static_cast<std::ptrdiff_t>(from), plain.begin() + static_cast<std::ptrdiff_t>(to));
        from = to;
    }
    // Lines recorded since the load may be older than the last loaded one.
    if (!std::is_sorted(plain.begin(), plain.end(), newer)) std::sort(plain.begin(), plain.end(), newer);
    std::sort(corrected.begin(), corrected.end(), newer);
    const auto middle = static_cast<std::ptrdiff_t>(plain.size());
    plain.insert(plain.end(), corrected.begin(), corrected.end());
    std::inplace_merge(plain.begin(), plain.begin() + middle, plain.end(), newer);
    return history;
}

ReviewLogEntry ReviewHistory::line(uint32_t number) const {
    const size_t mergedCount = merged->size();
    if (number >= mergedCount) return whole[number - mergedCount];
    try {
        return merged->entry(number);
    } catch (const std::exception&) {
        // Its log was cut or written over since the load: what the load read of it.
        const CompactReview& kept = merged->reviews[number];
        ReviewLogEntry entry;
        entry.ts = kept.ts;
        entry.card_id = CardID(kept.card_id);
        entry.final_grade = kept.final_grade;
        entry.overrides_ts = kept.overrides_ts;
        return entry;
    }
}

ReviewHistory::Said ReviewHistory::said(size_t row) const {
    const uint32_t number = rows[row].root;
    const size_t mergedCount = merged->size();
    if (number >= mergedCount) {
        const ReviewLogEntry& entry = whole[number - mergedCount];
        return {entry.question, entry.transcript};
    }
    std::optional<std::string_view> text;
    try {
        text = merged->lineText(number);
    } catch (const std::exception&) {
        return {}; // unreadable: `line` gives what the load kept, which says nothing
    }
    if (text) {
        // A key written with an escape is read as its plain spelling.
        if (!std::memchr(text->data(), '\\', text->size()) && !holdsQuoted(*text, "question", 'q') &&
            !holdsQuoted(*text, "transcript", 'p'))
            return {};
        try {
            const std::string_view checked = merged->line(number);
            const CompactReview& kept = merged->reviews[number];
            const std::optional<WrittenLine> shown = readWrittenLine(checked);
            const auto plain = [](const std::optional<std::string_view>& spelled) {
                return !spelled || spelled->find('\\') == std::string_view::npos;
            };
            if (shown && plain(shown->question) && plain(shown->transcript)) {
                // A line that no longer shows the review read is what `line` gives in its place.
                if (std::bit_cast<uint64_t>(shown->ts) != std::bit_cast<uint64_t>(kept.ts) ||
                    shown->card_id != kept.card_id)
                    return {};
                Said out;
                if (shown->question) out.question.emplace(*shown->question);
                if (shown->transcript) out.transcript.emplace(*shown->transcript);
                return out;
            }
        } catch (const std::exception&) {
            return {};
        }
    }
    ReviewLogEntry entry = line(number);
    return {std::move(entry.question), std::move(entry.transcript)};
}

Store::HistoryItem ReviewHistory::operator[](size_t row) const {
    const Row& at = rows[row];
    ReviewLogEntry root = line(at.root);
    ReviewLogEntry effective = at.effective == at.root ? root : line(at.effective);
    Store::HistoryItem item{std::move(root), std::move(effective)};
    if (const UnheardTurn* turn = unheardAt(at.root)) item.unheard = *turn;
    return item;
}

const UnheardTurn* ReviewHistory::unheardAt(uint32_t number) const {
    if (unheard.empty()) return nullptr;
    const auto at = std::lower_bound(unheard.begin(), unheard.end(), number,
                                     [](const auto& turn, uint32_t n) { return turn.first < n; });
    return at != unheard.end() && at->first == number ? &at->second : nullptr;
}

void ReviewHistory::addUnheard(const std::vector<UnheardTurn>& turns) {
    if (!merged) merged = noLines();
    // The newest rows reach back to their oldest; what lies before is not listed yet.
    if (!complete_ && rows.empty()) return;
    const auto older = [](const Row& left, const Row& right) { return left.ts < right.ts; };
    const double oldest = complete_ ? -INFINITY : std::min_element(rows.begin(), rows.end(), older)->ts;
    const auto newer = [](const Row& left, const Row& right) {
        return left.ts > right.ts || (left.ts == right.ts && left.effective < right.effective);
    };
    std::vector<Row> added;
    for (const UnheardTurn& turn : turns) {
        if (!(turn.ts >= oldest)) continue;
        // What the row shows: the card, when, the question asked and the words heard; no grade.
        ReviewLogEntry shown;
        shown.ts = turn.ts;
        shown.iso = turn.iso;
        shown.card_id = CardID(turn.card_id);
        shown.mode = "voice";
        shown.question = turn.question;
        shown.transcript = turn.heard;
        const auto number = static_cast<uint32_t>(merged->size() + whole.size());
        whole.push_back(std::move(shown));
        unheard.emplace_back(number, turn);
        added.push_back({turn.ts, number, number});
    }
    if (added.empty()) return;
    std::sort(added.begin(), added.end(), newer);
    const auto middle = static_cast<std::ptrdiff_t>(rows.size());
    rows.insert(rows.end(), added.begin(), added.end());
    if (newestFirst)
        std::inplace_merge(rows.begin(), rows.begin() + middle, rows.end(), newer);
}

std::vector<uint32_t> ReviewHistory::readingOrder() const {
    if (rows.empty()) return {}; // a history made empty has no lines either
    // A line is the root of one row at most: rows placed by line number need no sort.
    std::vector<uint32_t> rowOfLine(merged->size() + whole.size(), UINT32_MAX);
    for (uint32_t row = 0; row < rows.size(); ++row) {
        if (rowOfLine[rows[row].root] != UINT32_MAX) {
            std::vector<uint32_t> order(rows.size());
            for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
            std::sort(order.begin(), order.end(),
                      [this](uint32_t left, uint32_t right) { return rows[left].root < rows[right].root; });
            return order;
        }
        rowOfLine[rows[row].root] = row;
    }
    std::vector<uint32_t> order;
    order.reserve(rows.size());
    for (uint32_t row : rowOfLine)
        if (row != UINT32_MAX) order.push_back(row);
    return order;
}

double ReviewHistory::ts(size_t row) const { return rows[row].ts; }

int64_t ReviewHistory::cardID(size_t row) const {
    const uint32_t root = rows[row].root;
    const size_t mergedCount = merged->size();
    return root < mergedCount ? merged->reviews[root].card_id : whole[root - mergedCount].card_id.value;
}

std::optional<size_t> ReviewHistory::rowAt(double ts) const {
    if (newestFirst) {
        auto at = std::lower_bound(rows.begin(), rows.end(), ts, [](const Row& row, double time) { return row.ts > time; });
        if (at != rows.end() && at->ts == ts) return static_cast<size_t>(at - rows.begin());
        return std::nullopt;
    }
    for (size_t row = 0; row < rows.size(); ++row)
        if (rows[row].ts == ts) return row;
    return std::nullopt;
}

} // namespace vellorin
