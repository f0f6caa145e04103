/*
 * Picks the texts that name a card in a list row, by three routes. Without a card there is only a
 * title made from the id. An image occlusion card takes title and detail from its fields and its
 * badge from its masks, while other cards use their question and answer. Both card routes can fall
 * back on the home deck as title.
 */
#include "core/history/CardSummary.hpp"

#include "core/base/ModelText.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/base/Text.hpp"
#include "core/content/CardImage.hpp"
#include "core/content/OcclusionMask.hpp"
#include "core/content/Renderer.hpp"
#include "core/tutor/MnemonicText.hpp"

#include <algorithm>

namespace vellorin {

namespace {

std::string field(const BundleCard& card, const std::string& name) {
    const auto found = card.fields.find(name);
    return found == card.fields.end() ? std::string() : found->second;
}

// Keeps an empty text from becoming an engaged optional, so a row has either a real second line or
// none.
std::optional<std::string> nonEmpty(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

} // namespace

CardSummary CardSummary::make(const BundleCard* card, int64_t id, const std::optional<std::string>& asked) {
    const bool english = inEnglish();
    CardSummary summary;
    if (!card) {
        summary.title = (english ? "card " : "carte ") + std::to_string(id);
        return summary;
    }
    summary.image = CardImage::picture(*card);
    if (card->notetype == "Image Occlusion") {
        std::vector<int64_t> numbers;
        for (const OcclusionMask& mask : Renderer::occlusionMasks(field(*card, "Occlusion"))) numbers.push_back(mask.ord);
        std::sort(numbers.begin(), numbers.end());
        // The card's ord counts from 0 and the masks' from 1. The badge shows the place among the
        // sorted masks, not the mask's number: with masks 1, 3 and 5, ord 2 seeks 3 and gives
        // "blank 2 of 3". A target not found counts as the first.
        const int64_t target = card->ord.value_or(0) + 1;
        const auto first = std::find(numbers.begin(), numbers.end(), target);
        const size_t position = first == numbers.end() ? 1 : size_t(first - numbers.begin()) + 1;
        const std::string header = MnemonicText::plainText(field(*card, "Header"));
        summary.title = header.empty() ? card->home_deck : header;
        summary.detail = nonEmpty(MnemonicText::plainText(field(*card, "Back Extra")));
        if (!numbers.empty()) {
            summary.badge = (english ? "blank " : "cache ") + std::to_string(position) + (english ? " of " : " sur ") +
                            std::to_string(numbers.size());
        }
        return summary;
    }
    // The derived texts are plain already: reduced again, an answer typed as "<b>x</b>" would lose its
    // tags. A reworded question may carry the model's Markdown.
    const std::string question = text::trimmed(asked ? ModelText::words(*asked) : card->spoken_question);
    std::string answer = text::trimmed(card->expected_answer);
    if (!question.empty()) {
        summary.title = question;
        summary.detail = nonEmpty(std::move(answer));
    } else if (!answer.empty()) {
        // With no question the answer moves up to the title, and detail stays unset so that it is
        // not shown twice.
        summary.title = std::move(answer);
    } else {
        summary.title = card->home_deck;
    }
    return summary;
}

} // namespace vellorin
