#include "core/history/HistorySearch.hpp"

#include "core/base/ModelText.hpp"
#include "core/base/Text.hpp"
#include "core/content/CardText.hpp"

#include <unordered_set>

namespace vellorin {

namespace {

// "{{c12::" and the like become a space: the cloze number is never a word.
std::string withoutClozeOpeners(std::string_view value) {
    if (value.find("{{") == std::string_view::npos) return std::string(value);
    std::string out;
    out.reserve(value.size());
    size_t i = 0;
    while (i < value.size()) {
        if (value.compare(i, 3, "{{c") == 0) {
            size_t j = i + 3;
            while (j < value.size() && value[j] >= '0' && value[j] <= '9') ++j;
            if (j > i + 3 && value.compare(j, 2, "::") == 0) {
                out += ' ';
                i = j + 2;
                continue;
            }
        }
        out += value[i++];
    }
    return out;
}

} // namespace

std::string HistorySearch::fold(std::string_view text) {
    std::string out;
    bool gap = false;
    for (char32_t scalar : text::toScalars(text::folded(text))) {
        const char* ligature = scalar == U'\u0153' ? "oe" : scalar == U'\u00E6' ? "ae" : scalar == U'\u00DF' ? "ss" : nullptr;
        if (ligature || text::isLetterOrNumber(scalar) || text::isMark(scalar)) {
            if (gap && !out.empty()) out += ' ';
            gap = false;
            if (ligature)
                out += ligature;
            else
                text::appendUtf8(out, scalar);
        } else {
            gap = true;
        }
    }
    return out;
}

std::string HistorySearch::words(const BundleCard& card) {
    const bool occlusion = card.notetype == "Image Occlusion";
    if (card.fields.empty()) return occlusion ? std::string() : card.spoken_question + " " + card.expected_answer;
    std::string joined;
    bool first = true;
    for (const auto& [name, value] : card.fields) {
        if (occlusion && name == "Occlusion") continue;
        if (!first) joined += ' ';
        first = false;
        joined += CardText::plain(withoutClozeOpeners(value));
    }
    return joined;
}

std::vector<std::string> HistorySearch::terms(std::string_view query) {
    std::vector<std::string> out;
    const std::string folded = fold(query);
    size_t start = 0;
    while (start < folded.size()) {
        size_t end = folded.find(' ', start);
        if (end == std::string::npos) end = folded.size();
        if (end > start) out.emplace_back(folded.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

HistorySearch::HistorySearch(const std::vector<Store::HistoryItem>& items, const std::vector<BundleCard>& cardList,
                             const std::unordered_map<int64_t, size_t>& cardsByID) {
    for (const Store::HistoryItem& item : items) {
        const ReviewLogEntry& root = item.root;
        if (!cards.contains(root.card_id))
            if (auto found = cardsByID.find(root.card_id); found != cardsByID.end() && found->second < cardList.size())
                cards.emplace(root.card_id, fold(words(cardList[found->second])));
        if (!root.question && !root.transcript) continue;
        std::string heard;
        if (root.question) heard = ModelText::words(*root.question);
        if (root.transcript) heard += (root.question ? " " : "") + *root.transcript;
        reviews[root.ts] = fold(heard);
    }
}

std::vector<Store::HistoryItem> HistorySearch::filter(const std::vector<Store::HistoryItem>& items,
                                                      std::string_view query) const {
    std::vector<Store::HistoryItem> kept;
    for (uint32_t at : matching(items, query)) kept.push_back(items[at]);
    return kept;
}

std::vector<uint32_t> HistorySearch::matching(const std::vector<Store::HistoryItem>& items,
                                              std::string_view query) const {
    const std::vector<std::string> wanted = terms(query);
    std::vector<uint32_t> kept;
    if (wanted.empty()) {
        kept.resize(items.size());
        for (uint32_t i = 0; i < kept.size(); ++i) kept[i] = i;
        return kept;
    }
    std::vector<std::unordered_set<int64_t>> cardsWith(wanted.size());
    for (const auto& [id, text] : cards)
        for (size_t t = 0; t < wanted.size(); ++t)
            if (text.find(wanted[t]) != std::string::npos) cardsWith[t].insert(id);
    for (uint32_t i = 0; i < items.size(); ++i) {
        const Store::HistoryItem& item = items[i];
        const auto heard = reviews.find(item.root.ts);
        bool all = true;
        for (size_t t = 0; t < wanted.size() && all; ++t)
            all = cardsWith[t].contains(item.root.card_id) ||
                  (heard != reviews.end() && heard->second.find(wanted[t]) != std::string::npos);
        if (all) kept.push_back(i);
    }
    return kept;
}

} // namespace vellorin
