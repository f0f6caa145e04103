// The content self-test's family of the card editor's field model: a
// picture-only field and words typed beside it, and every field of the
// collection surviving being opened.
#include "cli/EditorFieldChecks.hpp"

#include "cli/CLI.hpp"
#include "cli/ContentRows.hpp"
#include "core/base/Text.hpp"
#include "core/content/AnkiText.hpp"
#include "core/content/CardText.hpp"
#include "core/content/FieldDraft.hpp"
#include "core/sync/MediaPack.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unicode/uchar.h>
#include <unordered_set>

namespace vellorin::CLI {

namespace {

using namespace ContentRows;

constexpr const char* painter = "Pablo Picasso";

// What a reader of the field hears: no markup, entities read, no white space.
std::string wording(std::string_view html) {
    std::u32string kept;
    for (char32_t scalar :
         text::toScalars(AnkiText::decodeEntities(CardText::plain(html), AnkiText::NoBreakSpaces::replaced)))
        if (!u_isUWhiteSpace(static_cast<UChar32>(scalar))) kept += scalar;
    return text::fromScalars(kept);
}

// Typing `text` into the field's box.
void type(FieldDraft& draft, const std::string& text) {
    if (text != draft.words.plain()) draft.words = RichText({RichText::Run{text, RichText::Style::plain}});
}

std::string describe(const FieldDraft& draft) {
    std::vector<std::string> runs, media;
    for (const RichText::Run& run : draft.words.runs) runs.push_back(fmt::format("({:?}, {})", run.text, run.style.rawValue));
    for (const auto* list : {&draft.leading, &draft.trailing})
        for (const FieldDraft::Media& medium : *list)
            media.push_back(fmt::format("({:?}, {:?}, {})", medium.tag, medium.name, medium.lineBreak));
    return fmt::format("FieldDraft(original: {:?}, words: [{}], media: [{}], isSource: {})", draft.original,
                       fmt::join(runs, ", "), fmt::join(media, ", "), draft.isSource);
}

void aPictureOnlyField(std::ostream& out) {
    const std::string picture = "<img src=\"Screenshot 2025-12-15 at 22.24.46.png\">";
    FieldDraft draft(picture);
    require(!draft.isSource && draft.words.plain().empty() &&
                draft.media() == std::vector<std::string>{"Screenshot 2025-12-15 at 22.24.46.png"} &&
                draft.html() == picture,
            "a picture-only field should show an empty box and its picture: " + describe(draft));
    type(draft, painter);
    const std::string html = draft.html();
    require(html == std::string(painter) + "<br>" + picture, "words typed beside a picture should go above it: " + html);
    const CardText::Derived derived = CardText::derive({{"Front", "Qui ?"}, {"Back", html}}, {"Front", "Back"}, "Basic", 0, false);
    require(derived.answer == painter,
            fmt::format("the words beside the picture are not what the tutor grades: (question: {:?}, answer: {:?}, "
                        "voiceEligible: {})",
                        derived.question, derived.answer, derived.voiceEligible));
    type(draft, "");
    require(draft.html() == picture, "typing and deleting again should leave the field as it was");
    proved(out, "the editor shows a picture as a picture, and words typed beside it bring the card to the walk");
}

void everyFieldSurvives(const Store& store, std::ostream& out) {
    std::unordered_set<int64_t> notes;
    size_t shown = 0, kept = 0;
    for (const BundleCard& card : store.cards) {
        if (!notes.insert(card.nid).second) continue;
        for (const auto& [name, value] : card.fields) {
            if (value.empty()) continue;
            const FieldDraft draft(value);
            const std::string where = fmt::format("field {} of note {}", name, card.nid);
            require(draft.html() == value, where + " changed by being opened");
            if (draft.isSource) {
                ++kept;
                continue;
            }
            ++shown;
            const std::string rebuilt = draft.composed();
            require(wording(rebuilt) == wording(value) && MediaPack::scan(rebuilt) == MediaPack::scan(value),
                    where + " would lose something to an edit:\n    was: " + firstCharacters(value, 300) +
                        "\n    now: " + firstCharacters(rebuilt, 300));
            const FieldDraft again(rebuilt);
            require(!again.isSource && again.words == draft.words && again.media() == draft.media(),
                    where + " reads differently once saved");
        }
    }
    proved(out, fmt::format("all {} fields in use survive the editor: {} shown as words and pictures, {} kept as HTML, "
                            "none changed by being opened",
                            shown + kept, shown, kept));
}

} // namespace

void editorFieldChecks(const Store& store, std::ostream& out) {
    aPictureOnlyField(out);
    everyFieldSurvives(store, out);
}

} // namespace vellorin::CLI
