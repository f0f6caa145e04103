// The search of the review history: every card's text and every review's
// asked-and-heard text folded once into lowercase, accent-free words (UTF-8
// bytes), and the filter that keeps the reviews whose card or heard text
// holds every word of a query.
//
// A plain value, immutable once built and safe to hand between threads. All
// folding happens when it is built; a query costs one fold of the query and
// byte-substring scans, so a search of tens of thousands of reviews keeps up
// with typing.
#pragma once

#include "core/collection/ReviewBundle.hpp"
#include "core/store/Store.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vellorin {

struct HistorySearch {
    // Card id to its folded text: cards with a review that are still in the collection.
    std::unordered_map<int64_t, std::string> cards;
    // A review's root `ts` to what it asked and heard, folded; none without either.
    std::unordered_map<double, std::string> reviews;

    // Case, accents, œ, æ and ß folded; every run of what is not a letter,
    // mark or digit one space; no space at either end.
    static std::string fold(std::string_view text);
    // The card's searchable text, unfolded: its fields as plain text (cloze
    // openers and an image-occlusion mask left out), or its question and answer.
    static std::string words(const BundleCard& card);
    // The folded words of a query; none when it holds no letter or digit.
    static std::vector<std::string> terms(std::string_view query);

    HistorySearch() = default;
    HistorySearch(const std::vector<Store::HistoryItem>& items, const std::vector<BundleCard>& cardList,
                  const std::unordered_map<int64_t, size_t>& cardsByID);

    // The items whose card or heard text holds every term, order kept; all
    // of them when the query has no term.
    std::vector<Store::HistoryItem> filter(const std::vector<Store::HistoryItem>& items,
                                           std::string_view query) const;
    // The same as positions in `items`, ascending: nothing of the items is copied.
    std::vector<uint32_t> matching(const std::vector<Store::HistoryItem>& items, std::string_view query) const;
};

} // namespace vellorin
