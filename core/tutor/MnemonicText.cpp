/*
 * Prepares card text for the tutor service and hooks for speech. `context` sends the question,
 * answer and fields through `plainText`, while `spoken` is a separate, lighter cleaning. The order
 * of the replacements matters in both.
 */
#include "core/tutor/MnemonicText.hpp"

#include "core/base/Text.hpp"
#include "core/store/Store.hpp"

#include <algorithm>
#include <array>

namespace vellorin::MnemonicText {

namespace {

// Compared whole and case-sensitively in `context`; a card of any other note type gets its
// question filled in.
constexpr std::string_view occlusionNotetype = "Image Occlusion";

std::string replacedLiterally(std::string text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement is not read again: "&amp;amp;"
    // becomes "&amp;" and stays so. `from` must not be empty, or the loop would not end.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

std::string plainText(std::string_view html) {
    static const text::Regex lineEnds("<br ?/?>|</div>|</p>|</li>");
    static const text::Regex tags("<[^>]+>");
    static const text::Regex blanks("[ \\t\\x{1C}-\\x{1F}]+");
    static const text::Regex newlines("\\n{2,}");
    // Tags go before entities are read, so an escaped "&lt;b&gt;" survives as the visible text
    // "<b>" instead of being removed as a tag.
    std::string out = tags.replaceAll(lineEnds.replaceAll(html, "\n"), "");
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> entities{{
        {"&nbsp;", " "}, {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"},
        {"&rsquo;", "'"},
    }};
    for (const auto& [from, to] : entities) out = replacedLiterally(std::move(out), from, to);
    // Blanks are joined after the entities because "&nbsp;" adds spaces. "<div>a</div><p>b&nbsp;
    // c</p>" is "a\nb c\n" before the trim.
    out = newlines.replaceAll(blanks.replaceAll(out, " "), "\n");
    return text::trimmed(out);
}

std::string spoken(std::string_view hook) {
    static const text::Regex signs("[*_`#]");
    static const text::Regex spaces(" {2,}");
    // Dropping a sign can leave two spaces, as in "a * b", so spaces are joined second.
    return text::trimmed(spaces.replaceAll(signs.replaceAll(hook, ""), " "));
}

MnemonicContext context(const BundleCard& card, const Store& store, std::vector<std::string> avoid,
                        std::optional<std::string> image) {
    MnemonicContext context;
    context.deck = card.home_deck;
    context.notetype = card.notetype;
    context.isOcclusion = card.notetype == occlusionNotetype;
    if (!context.isOcclusion) context.question = plainText(card.spoken_question);
    context.answer = plainText(card.expected_answer);
    // FieldMap is ordered by name in byte order already.
    for (const auto& [name, value] : card.fields) {
        if (name == "Image" || name == "Occlusion") continue;
        std::string plain = plainText(value);
        // A field holding nothing but tags cleans to an empty text and is left out.
        if (!plain.empty()) context.fields.emplace_back(name, std::move(plain));
    }
    if (auto lapses = store.appLapses.find(card.cid); lapses != store.appLapses.end())
        context.lapses = lapses->second;
    context.priorReviews = card.reviews;
    context.avoid = std::move(avoid);
    context.image = std::move(image);
    return context;
}

} // namespace vellorin::MnemonicText
