// Building and asking the index of the collection's questions.
#include "core/content/DuplicateIndex.hpp"

#include "core/base/Text.hpp"
#include "core/content/CardText.hpp"
#include "core/media/MediaPack.hpp"

#include <unordered_set>

namespace vellorin::Authoring {

std::string questionKey(std::string_view html) {
    std::string key = text::trimmed(text::folded(CardText::plain(html)));
    if (!key.empty()) return key;
    // A question of pictures or sounds alone asks what its media show. No
    // field holds U+001F (Anki's field separator), so no text has this key.
    for (const std::string& name : MediaPack::scan(html)) {
        key += '\x1f';
        key += name;
    }
    return key;
}

bool asksByMedia(std::string_view html) {
    return text::trimmed(text::folded(CardText::plain(html))).empty() && !MediaPack::scan(html).empty();
}

DuplicateIndex::DuplicateIndex(const std::vector<BundleCard>& cards, const std::vector<NotetypeMeta>& notetypes) {
    std::unordered_map<std::string, std::string> firstField;
    for (const NotetypeMeta& notetype : notetypes)
        firstField.try_emplace(notetype.name, notetype.fields.empty() ? std::string() : notetype.fields.front());
    std::unordered_set<int64_t> notes;
    for (const BundleCard& card : cards) {
        if (card.deleted) continue;
        const auto field = firstField.find(card.notetype);
        if (field == firstField.end()) continue;
        if (notes.contains(card.nid)) continue;
        const auto value = card.fields.find(field->second);
        if (value == card.fields.end()) continue;
        std::string key = questionKey(value->second);
        if (key.empty()) continue;
        notes.insert(card.nid);
        questions[card.notetype][std::move(key)].push_back(card.cid);
    }
}

std::vector<int64_t> DuplicateIndex::matches(std::string_view question, const NotetypeMeta& notetype) const {
    return matchesKey(questionKey(question), notetype.name);
}

std::vector<int64_t> DuplicateIndex::matchesKey(const std::string& key, const std::string& notetypeName) const {
    if (key.empty()) return {};
    const auto byType = questions.find(notetypeName);
    if (byType == questions.end()) return {};
    const auto found = byType->second.find(key);
    return found == byType->second.end() ? std::vector<int64_t>{} : found->second;
}

} // namespace vellorin::Authoring
