/*
 * Keeps rewordings per card and chooses which wording to ask. Both `load` and `add` put texts
 * through `ModelText::words` before they reach `byCard`, so `pickQuestion` can return them as they
 * are.
 */
#include "core/tutor/VariantStore.hpp"

#include "core/base/Json.hpp"
#include "core/base/ModelText.hpp"
#include "core/collection/ISO.hpp"
#include "core/content/Authoring.hpp"
#include "core/log/DeviceLogs.hpp"
#include "core/log/ReviewLog.hpp"
#include "core/tutor/SideLines.hpp"


namespace vellorin {

std::string VariantRecord::encoded() const {
    const nlohmann::json object = {{"card_id", card_id}, {"created_at", created_at}, {"model", model}, {"text", text}};
    return writeJson(object);
}

std::optional<VariantRecord> VariantRecord::decoded(std::string_view line) {
    try {
        // Strings read from the line live in the parser's memory, hence the copies into the
        // record.
        simdjson::dom::parser parser;
        const json::Object object = json::asObject(json::parse(parser, line), "variant");
        VariantRecord record;
        record.card_id = json::requiredInt64(object, "card_id");
        record.text = std::string(json::requiredString(object, "text"));
        record.created_at = std::string(json::requiredString(object, "created_at"));
        record.model = std::string(json::requiredString(object, "model"));
        return record;
    } catch (const JsonReadError&) {
        return std::nullopt;
    }
}

VariantStore VariantStore::load(const std::filesystem::path& url) {
    VariantStore store{url, {}};
    // Lines that do not decode are skipped; repeated texts stay, and each takes its own turn in
    // `pickQuestion`.
    for (const std::string& line : SideLines::read(url))
        if (auto record = VariantRecord::decoded(line))
            store.byCard[record->card_id].push_back(ModelText::words(record->text));
    return store;
}

void VariantStore::add(int64_t cardID, const std::vector<std::string>& texts, std::string_view model,
                       const Clock& clock) {
    // All lines are encoded before anything is written, so an encoding error at the third text
    // leaves the first two off the disk as well.
    std::vector<std::string> cleaned;
    std::string block;
    for (const std::string& text : texts) {
        VariantRecord record{cardID, ModelText::words(text), ISO::plain().format(clock ? clock() : Authoring::nowSeconds()),
                             std::string(model)};
        block += record.encoded();
        block += '\n';
        // The text is moved out only once the record has been encoded.
        cleaned.push_back(std::move(record.text));
    }
    if (block.empty()) return;
    // The append may throw, so `byCard` is changed after it.
    ReviewLog::appendRaw(block, url);
    auto& list = byCard[cardID];
    list.insert(list.end(), cleaned.begin(), cleaned.end());
}

std::string VariantStore::pickQuestion(const BundleCard& card, int64_t appReviews) const {
    const auto found = byCard.find(card.cid);
    if (found == byCard.end() || found->second.empty()) return card.spoken_question;
    const auto& variants = found->second;
    // Negative counts are taken as zero, which keeps the remainder below a valid index.
    const int64_t turn = std::max<int64_t>(card.reviews, 0) + std::max<int64_t>(appReviews, 0);
    // The extra slot, 0, is the original question. With two variants, 4 imported reviews and 1
    // here, the turn is 5 and 5 % 3 = 2, which picks `variants[1]`; at turn 6 the original comes
    // round again.
    const size_t index = static_cast<size_t>(turn % static_cast<int64_t>(variants.size() + 1));
    return index == 0 ? card.spoken_question : variants[index - 1];
}

} // namespace vellorin
