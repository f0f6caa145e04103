// The search of the review history: every card's text and every review's
// asked-and-heard text folded once into lowercase, accent-free words (UTF-8
// bytes), and the filter that keeps the reviews whose card or heard text
// holds every word of a query.
//
// A plain value, immutable once built and safe to hand between threads. All
// folding happens when it is built, and the texts lie side by side in one
// buffer: a query costs one fold of the query, one scan of that buffer per
// word and, per review, two table reads, so a search of a million reviews
// keeps up with typing.
#pragma once

#include "core/collection/ReviewBundle.hpp"
#include "core/store/CardIndex.hpp"
#include "core/store/Store.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vellorin {

class ReviewHistory;

struct HistorySearch {
    // Case, accents, œ, æ and ß folded; every run of what is not a letter,
    // mark or digit one space; no space at either end.
    static std::string fold(std::string_view text);
    // The card's searchable text, unfolded: its fields as plain text (cloze
    // openers and an image-occlusion mask left out), or its question and answer.
    static std::string words(const BundleCard& card);
    // fold(words(card)), the card's text as the index holds it.
    static std::string foldedWords(const BundleCard& card);
    // The folded words of a query; none when it holds no letter or digit.
    static std::vector<std::string> terms(std::string_view query);

    HistorySearch() = default;
    // The cards with a review that are still in the collection, each folded
    // once, and what each review asked and heard (by its first line's `ts`).
    HistorySearch(const std::vector<Store::HistoryItem>& items, const std::vector<BundleCard>& cardList,
                  const std::unordered_map<int64_t, size_t>& cardsByID);
    HistorySearch(const ReviewHistory& history, const std::vector<BundleCard>& cardList,
                  const std::unordered_map<int64_t, size_t>& cardsByID);

    // The items whose card or heard text holds every term, order kept; all
    // of them when the query has no term.
    std::vector<Store::HistoryItem> filter(const std::vector<Store::HistoryItem>& items,
                                           std::string_view query) const;

    // Where the rows of a history find their texts in this index, looked up
    // once so that a query touches no map: each row's card as a number
    // (numbers below `indexedCards` have a text; each other card of the rows
    // has a number of its own), and its heard text, or `none`.
    struct Places {
        static constexpr uint32_t none = UINT32_MAX;
        std::vector<uint32_t> card;
        std::vector<uint32_t> heard;
        uint32_t indexedCards = 0;
        uint32_t cards = 0; // numbers given in all
    };
    Places places(const ReviewHistory& history) const;
    // The rows that match, ascending.
    std::vector<uint32_t> matching(const Places& places, std::string_view query) const;

    // How many folded texts the index holds: the cards' and the reviews'.
    size_t textCount() const { return starts.empty() ? 0 : starts.size() - 1; }

private:
    // Indexes what the rows in `order` asked and heard, by their first lines'
    // times; of reviews sharing a time, the one of the last row has its text kept.
    template <typename CardOf, typename TimeOf, typename SaidOf>
    void build(const std::vector<uint32_t>& order, const CardOf& cardOf, const TimeOf& timeOf, const SaidOf& saidOf,
               const std::vector<BundleCard>& cardList,
               const std::unordered_map<int64_t, size_t>& cardsByID);
    uint32_t add(std::string_view folded);
    // For each text, whether it holds the term.
    std::vector<uint8_t> holding(std::string_view term) const;
    uint32_t heardOf(double ts) const;

    // Every folded text, each followed by a NUL (which no term holds, so no
    // match runs from one text into the next), and where each one starts,
    // with the end of the last.
    std::string texts;
    std::vector<uint32_t> starts{0};
    // Per text, which of the letters a to z and digits 0 to 9 it holds (bits 0 to 35).
    std::vector<uint64_t> letters;
    // Card id to its place in the card list the index was built from, and each
    // place to its number (or Places::none); a card's number is the place of its
    // text in `cardTexts`.
    CardIndex cardPlaces;
    std::vector<uint32_t> numberAt;
    std::vector<uint32_t> cardTexts;
    uint32_t numberOf(int64_t cardID) const {
        const size_t place = cardPlaces.find(cardID);
        return place < numberAt.size() ? numberAt[place] : Places::none;
    }
    // Review `ts` to its heard text, sorted by time, one per time (the last given wins).
    std::vector<std::pair<double, uint32_t>> heard;
};

} // namespace vellorin
