/*
 * Chooses the note field that can hold an answer picture, and builds the "update" records that add
 * the picture's tag to it or remove it. The choice is made by rendering: a probe picture is put
 * into a copy of a card for each candidate field, and the renderer tells which sides show it. Both
 * canAdd and records rely on that choice, while removal goes by the tags found in the fields.
 * Nothing here changes the store; the records are returned to the caller.
 */
#include "core/store/AnswerImage.hpp"

#include "core/content/Authoring.hpp"
#include "core/content/Renderer.hpp"
#include "core/media/ImageError.hpp"
#include "core/media/UserMedia.hpp"
#include "core/store/Store.hpp"

#include <algorithm>
#include <array>

namespace vellorin::AnswerImage {

namespace {

constexpr std::string_view occlusionNotetype = "Image Occlusion";

std::string valueOf(const BundleCard& card, const std::string& name) {
    const auto found = card.fields.find(name);
    return found == card.fields.end() ? std::string() : found->second;
}

// Whether the probe picture, appended to `name`, shows on `side` of `card`.
bool shows(const BundleCard& card, const std::string& name, Renderer::Side side, const Store& store) {
    // The probe goes into a copy, so the card in the store keeps its text. It is appended to the
    // current value in the same way as records appends a real tag.
    BundleCard trial = card;
    trial.fields[name] = UserMedia::appending(UserMedia::tag(probeName), valueOf(card, name));
    const auto names = Renderer::pictures(trial, side, store);
    return std::find(names.begin(), names.end(), probeName) != names.end();
}

ContentRecord update(int64_t cardID, FieldMap fields, const Clock& clock) {
    ContentRecord record;
    record.ts = clock ? clock() : Authoring::nowSeconds();
    record.iso = ContentRecord::isoText(record.ts);
    record.kind = "card";
    record.card_id = cardID;
    record.op = "update";
    record.fields = std::move(fields);
    return record;
}

} // namespace

std::optional<std::string> field(const BundleCard& card, const Store& store) {
    if (card.deleted || !card.notetype_id) return std::nullopt;
    const auto notetype = store.notetypes.find(std::to_string(*card.notetype_id));
    if (notetype == store.notetypes.end()) return std::nullopt;
    const std::vector<std::string>& names = notetype->second.fields;

    static constexpr std::array<std::string_view, 3> basicOrder{"Back", "Back Extra", "Extra"};
    static constexpr std::array<std::string_view, 3> clozeOrder{"Back Extra", "Extra", "Back"};
    std::vector<std::string> candidates;
    for (std::string_view preferred : notetype->second.isCloze() ? clozeOrder : basicOrder)
        if (std::find(names.begin(), names.end(), preferred) != names.end()) candidates.emplace_back(preferred);
    // The remaining fields follow from last to first. A non-cloze notetype with Front, Back, Notes
    // gives Back, Notes, Front.
    for (auto name = names.rbegin(); name != names.rend(); ++name)
        if (std::find(candidates.begin(), candidates.end(), *name) == candidates.end()) candidates.push_back(*name);

    // Deleted siblings have no say here: a field that shows only on their question side can still
    // be chosen.
    std::vector<BundleCard> live = store.siblings(card);
    std::erase_if(live, [](const BundleCard& sibling) { return sibling.deleted; });
    for (const std::string& candidate : candidates) {
        if (!shows(card, candidate, Renderer::Side::back, store)) continue;
        const bool onAQuestion = std::any_of(live.begin(), live.end(), [&](const BundleCard& sibling) {
            return shows(sibling, candidate, Renderer::Side::front, store);
        });
        // The first candidate to pass wins, so the order built above decides between several
        // suitable fields.
        if (!onAQuestion) return candidate;
    }
    return std::nullopt;
}

bool canAdd(const BundleCard& card, const Store& store) {
    return (!card.spoken_question.empty() || !card.expected_answer.empty()) && card.notetype != occlusionNotetype &&
           field(card, store).has_value();
}

std::vector<ContentRecord> records(int64_t cardID, const WebCardImage& image, std::string_view name,
                                   const Store& store, const Clock& clock) {
    const BundleCard* card = store.card(cardID);
    const std::optional<std::string> answer = card ? field(*card, store) : std::nullopt;
    // An unknown card id also ends here, since it leaves the answer field empty; below this line
    // the card pointer is not null.
    if (!image.valid() || !answer) throw ImageError::noAnswerField();
    const std::string current = valueOf(*card, *answer);
    // Pictures are compared by page id, so the same one under another file name is refused too.
    for (const WebCardImage& present : WebCardImage::credits(current))
        if (present.pageId == image.pageId) throw ImageError::alreadyOnAnswer();
    const std::string value = UserMedia::appending(image.tag(name), current);
    std::vector<ContentRecord> lines;
    for (const BundleCard& sibling : store.siblings(*card)) lines.push_back(update(sibling.cid, {{*answer, value}}, clock));
    return lines;
}

std::vector<ContentRecord> removal(int64_t cardID, std::string_view name, const Store& store, const Clock& clock) {
    const BundleCard* card = store.card(cardID);
    if (!card) return {};
    std::vector<ContentRecord> lines;
    for (const BundleCard& sibling : store.siblings(*card)) {
        FieldMap changed;
        // Each sibling's new text comes from its own fields, so siblings whose texts differ stay
        // different. Only fields that had the tag enter the record.
        for (const auto& [fieldName, value] : sibling.fields)
            if (!UserMedia::tags(name, value).empty()) changed[fieldName] = UserMedia::removing(name, value);
        if (!changed.empty()) lines.push_back(update(sibling.cid, std::move(changed), clock));
    }
    return lines;
}

} // namespace vellorin::AnswerImage
