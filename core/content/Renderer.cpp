// Template expansion, media addresses and the page of a card side.
#include "core/content/Renderer.hpp"

#include "core/base/MediaName.hpp"
#include "core/base/PlatformWords.hpp"
#include "core/base/TeacherLanguage.hpp"
#include "core/base/Text.hpp"
#include "core/collection/CollectionContent.hpp"
#include "core/content/CardText.hpp"
#include "core/content/Cloze.hpp"
#include "core/content/ReplaceEach.hpp"
#include "core/content/RichText.hpp"
#include "core/media/MediaPack.hpp"
#include "core/media/UserMedia.hpp"
#include "core/media/WebCardImage.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_set>

namespace vellorin::Renderer {

namespace {

namespace fs = std::filesystem;

// Builds the HTML page of one card side. A template is chosen from the card's note type and
// expanded in two steps, conditional sections first and field substitution second, so text from a
// field is never taken for template syntax. Occlusion cards get their body from the mask code
// instead, and cards without a template show their escaped spoken texts. The finished body then
// has its media names turned into addresses through a MediaMap and is wrapped with the style
// sheets. The picture list is drawn from the same body before that rewriting, while the names are
// still those of the card.
constexpr std::string_view occlusionNotetype = "Image Occlusion";

// Compared with the output of lowerExtension, so entries must be lower case and without the dot.
constexpr std::array<std::string_view, 9> pictureExtensions = {"png", "jpg",  "jpeg", "gif", "webp",
                                                               "tif", "tiff", "heic", "bmp"};


// Cloze fields, the front side and plain fields in one left-to-right pass, so
// that text a field brings in is never scanned again.
const text::Regex& substitutionRE() {
    // The order of the alternatives matters: the last one would also match a cloze field or the
    // front side. The caller tells them apart by group: the first is a cloze field, the second a
    // plain one, and neither means the front side.
    static const text::Regex re(R"(\{\{cloze:([^}]+)\}\}|\{\{FrontSide\}\}|\{\{([^#^/}][^}]*)\}\})");
    return re;
}

// Matches the attribute on any element, but only with double quotes.
const text::Regex& sourceRE() {
    static const text::Regex re(R"re(src="([^"]+)")re");
    return re;
}

const text::Regex& soundRE() {
    static const text::Regex re(R"(\[sound:([^\]]+)\])");
    return re;
}

// The pointer borrows from the map and is null for an absent field, which callers treat as empty.
const std::string* fieldNamed(const FieldMap& fields, std::string_view name) {
    const auto found = fields.find(std::string(name));
    return found == fields.end() ? nullptr : &found->second;
}

// A field holding nothing but white space counts as empty, the same as one that is missing.
bool isFilled(const FieldMap& fields, std::string_view name) {
    const std::string* value = fieldNamed(fields, name);
    return value && !richtext::trimmedBy(*value, richtext::isSpaceType).empty();
}

// "Languages::French::Verbs" gives "Verbs"; a name without a separator is returned whole.
std::string_view lastDeckComponent(std::string_view deck) {
    const size_t separator = deck.rfind("::");
    return separator == std::string_view::npos ? deck : deck.substr(separator + 2);
}

// The view borrows from the fields or the card, so it must be used before either changes. Special
// names are settled before the fields are looked up, so a field called "Deck" does not replace the
// deck's name. An unknown name gives empty text.
std::string_view plainField(std::string_view name, const FieldMap& fields, const BundleCard& card) {
    if (name.starts_with("hint:")) name.remove_prefix(5);
    if (name.starts_with("type:") || name.starts_with("tts")) return {};
    if (name == "Tags" || name == "Type" || name == "Card" || name == "CardFlag") return {};
    if (name == "Deck" || name == "Subdeck") return lastDeckComponent(card.home_deck);
    const std::string* value = fieldNamed(fields, name);
    return value ? std::string_view(*value) : std::string_view();
}

// Digits that overflow, or text with anything else after the number, read as 0.
int64_t clozeNumber(std::string_view digits) {
    int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return error == std::errc() && end == digits.data() + digits.size() ? value : 0;
}

std::string absentLabel() {
    const TeacherLanguage language = TeacherLanguage::current();
    return PlatformWords::apply(inLanguage(language, "Picture not on this Mac yet", "Image pas encore sur ce Mac"),
                                language);
}

// A dot in first place starts a name, not an extension, so ".png" has none; "map.old.PNG" gives
// "png".
std::string lowerExtension(std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return text::lowercased(name.substr(dot + 1));
}

// The template pointer aims into the templates of the note type held beside it, so it is valid
// only while that note type stays alive and unchanged.
struct Chosen {
    std::optional<NotetypeMeta> notetype;
    const TemplateMeta* templateMeta = nullptr;
};

Chosen chooseTemplate(const BundleCard& card, const CollectionContent& store) {
    Chosen chosen;
    chosen.notetype = store.notetypeFor(card);
    // Leaves the template null, which sends bodyWith to the spoken texts.
    if (!chosen.notetype || chosen.notetype->templates.empty()) return chosen;
    const auto& templates = chosen.notetype->templates;
    // A cloze card's number says which deletion is asked, not which template to use, so the first
    // template serves them all.
    if (chosen.notetype->isCloze()) {
        chosen.templateMeta = &templates.front();
        return chosen;
    }
    const int64_t ord = card.ord.value_or(0);
    const auto found = std::find_if(templates.begin(), templates.end(),
                                    [ord](const TemplateMeta& t) { return t.ord == ord; });
    // A number that matches no template falls back to the first one, so the card still shows
    // something.
    chosen.templateMeta = found != templates.end() ? &*found : &templates.front();
    return chosen;
}

std::string bodyWith(const BundleCard& card, Side side, const Chosen& chosen) {
    // Decided by the card's own note type name, before the template is looked at, so these cards
    // render even when no template was found.
    if (card.notetype == occlusionNotetype) return occlusionBody(card, side);
    if (!chosen.templateMeta) {
        // The spoken texts are plain text with entities already decoded: shown as HTML they
        // would turn "&lt;img onerror=...&gt;" into a live element.
        const std::string question = text::escapedHTML(card.spoken_question);
        if (side == Side::front) return question;
        return question + "<hr id=answer>" + text::escapedHTML(card.expected_answer);
    }
    // Cloze templates test the card's own number with {{#c2}}…{{/c2}}: the asked
    // number reads as a filled section, unless the note type has a field of that name.
    std::optional<std::string> askedSection;
    const std::optional<int64_t> asked = CardText::askedCloze(card.ord.value_or(0));
    if (chosen.notetype->isCloze() && asked) {
        std::string number = "c" + std::to_string(*asked);
        const std::vector<std::string>& named = chosen.notetype->fields;
        // Both places are checked because the note type may list a field that this card's map does
        // not hold.
        if (!card.fields.contains(number) && std::find(named.begin(), named.end(), number) == named.end())
            askedSection = std::move(number);
    }
    // The front is expanded for the back too, since the answer template may include it. Passing no
    // front side makes expand hide the asked cloze; passing one makes it reveal the cloze. A front
    // pasted into the back therefore still shows its gap.
    const std::string front = expand(chosen.templateMeta->qfmt, card.fields, card, std::nullopt, askedSection);
    if (side == Side::front) return front;
    return expand(chosen.templateMeta->afmt, card.fields, card, front, askedSection);
}

// Ends inside an open style element, which html closes after adding the sheets.
constexpr std::string_view pageHead =
    "<!DOCTYPE html>\n"
    "<html><head><meta charset=\"utf-8\">"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
    "<style>\n";

// The class and id names here are written elsewhere: "cloze" by clozeRender, "vd-absent" by
// rewriteMedia, and the answer rule by bodyWith and occlusionBody. A rename has to be made on both
// sides.
constexpr std::string_view fixedSheet =
    "html { height: 100%; -webkit-text-size-adjust: 100%; }\n"
    "body { margin: 0; padding: 20px; box-sizing: border-box; min-height: 100%; background: #ffffff; "
    "color: #0f0f0f; font-family: arial; font-size: 20px; text-align: center; }\n"
    "@media (prefers-color-scheme: dark) { body { background: #2c2c2c; color: #d7d7d7; } }\n"
    "/* A picture fits the screen instead of making the learner scroll to it; it is also the only\n"
    "   way an occlusion answer, a region of the picture, stays in view. */\n"
    "img { max-width: 100%; max-height: calc(100vh - 140px); height: auto; }\n"
    "/* A picture still on its way through the shared folder is a dashed, labelled box, so the card\n"
    "   reads as complete but for the picture rather than broken. */\n"
    "img.vd-absent { display: inline-block; min-width: 60%; min-height: 90px; padding: 18px; "
    "box-sizing: border-box; border: 1px dashed currentColor; border-radius: 10px; opacity: 0.55; "
    "font-size: 0.85em; font-style: italic; }\n"
    ".cloze { color: blue; font-weight: bold; }\n"
    "@media (prefers-color-scheme: dark) { .cloze { color: deepskyblue; } }\n"
    "hr#answer { margin: 18px 0; }\n"
    ".io-wrap img { max-height: calc(100vh - 60px); }\n";

// These class names are the ones occlusionBody writes for the wrapper and for the three states of
// a mask.
constexpr std::string_view occlusionSheet =
    "/* Masks are placed in percentages of the wrapper, so they shrink with the picture. */\n"
    ".io-wrap { position: relative; display: inline-block; max-width: 100%; }\n"
    ".io-wrap img { display: block; width: auto; }\n"
    ".io-mask { position: absolute; box-sizing: border-box; }\n"
    ".io-target { background: #ffeba2; border: 1px solid #b7b7b7; }\n"
    "/* The reveal ring is an outline, drawn outside the box: a border eats inward and turned a\n"
    "   label-sized mask on a small screen into a solid block hiding its own answer. Its width\n"
    "   follows the viewport, as Anki's stroke shrinks with the picture. */\n"
    ".io-revealed { background: rgba(255, 235, 162, 0.12); outline: clamp(1px, 0.4vw, 3px) solid #ff8e00; }\n"
    ".io-inactive { background: #cfcfcf; border: 1px solid #b7b7b7; }\n";

} // namespace

// A name with the user prefix is looked up in the user folder alone, when there is one, and skips
// the map of names. Other names go through the map first and are used as they stand if it has no
// entry. The path may not exist; rewriteMedia tests that itself.
std::optional<fs::path> MediaMap::url(std::string_view name) const {
    if (userDir && name.starts_with(UserMedia::namePrefix)) return resolveMediaName(*userDir, name);
    const auto mapped = names.find(name);
    return resolveMediaName(dir, mapped != names.end() ? std::string_view(mapped->second) : name);
}

// A served address carries the name as it was asked for, not the file name it maps to; without a
// served prefix the file's own path is used.
std::string MediaMap::address(std::string_view name, const fs::path& file) const {
    return served ? *served + percentEncoded(name) : fileURL(file);
}

// With no name map and no served prefix, names are used as they stand and addresses come out as
// file URLs.
MediaMap storeMedia(const CollectionContent& store) {
    return MediaMap{store.mediaDir, {}, UserMedia::localDirectory(store.mediaDir), std::nullopt};
}

std::string fileURL(const fs::path& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error) absolute = path;
    return "file://" + percentEncoded(absolute.string());
}

// Works byte by byte, so "é" in UTF-8 becomes "%C3%A9". Slashes are kept so that a path stays a
// path, while "?", "#" and the double quote are encoded, since they would start a query or a
// fragment or end the attribute. An existing "%" is encoded again as "%25", so the input must not
// be encoded already.
std::string percentEncoded(std::string_view text) {
    static constexpr std::string_view hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // A plain char may be negative, and the shifts below need a value from 0 to 255 to index
        // the hex digits.
        const auto u = static_cast<unsigned char>(c);
        const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                           std::string_view("-._~!$'()*+,;=:@/").find(c) != std::string_view::npos;
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 15];
        }
    }
    return out;
}

// With target 1 and nothing revealed, "{{c1::Paris::city}} is in {{c2::France}}" reads "[city] is
// in France", the bracket in a cloze span. Revealed, the span holds "Paris" instead.
std::string clozeRender(std::string_view text, std::optional<int64_t> targetOrd, Revealed revealed) {
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    // Marks how far the source has been copied. This relies on the clozes coming in text order
    // without overlapping.
    size_t copied = 0;
    for (const CardText::Cloze& cloze : CardText::clozes(text)) {
        out += text.substr(copied, cloze.start - copied);
        copied = cloze.end;
        // An absent target differs from every number, so all clozes then show as ordinary text.
        if (targetOrd != clozeNumber(cloze.number)) {
            out += cloze.text;
        } else if (revealed == Revealed::yes) {
            out += "<span class=\"cloze\">";
            out += cloze.text;
            out += "</span>";
        } else {
            const std::string_view hint = cloze.hint.value_or(std::string_view());
            out += "<span class=\"cloze\">[";
            out += hint.empty() ? std::string_view("\u2026") : hint;
            out += "]</span>";
        }
    }
    out += text.substr(copied);
    return out;
}

namespace {

// One pass of the section rule over `text`: the matches of the expression
// "\{\{([#^])([^}]+)\}\}(.*?)\{\{/\2\}\}" (dot matching line breaks), leftmost
// first and never overlapping, each replaced by its inner text when shown and
// by nothing otherwise. An opener's name runs to the first "}", which must
// begin "}}"; its closer is the first "{{/name}}" after it, found in an index
// of the closers by name, so a pass is one scan instead of a search from each
// opener to the end of the text.
std::string sectionPass(std::string_view text, const FieldMap& fields, const std::optional<std::string>& filledName) {
    // Keys are views into the text, and each list holds the positions of one name's closers. The
    // scan runs left to right, so the lists come out sorted, as the binary search below needs.
    std::unordered_map<std::string_view, std::vector<size_t>> closers;
    size_t brace = 0; // the first "}" at or after the place last asked about
    // Remembers the last "}" found and searches again only once the scan has passed it, so each
    // stretch of text is searched once. This works only while the positions asked about never go
    // back within a scan.
    const auto nameEnd = [&](size_t from) {
        if (brace != std::string_view::npos && brace < from) brace = text.find('}', from);
        return brace;
    };
    for (size_t at = text.find("{{/"); at != std::string_view::npos; at = text.find("{{/", at + 1)) {
        const size_t end = nameEnd(at + 3);
        // With no "}" left, no later closer can be complete either.
        if (end == std::string_view::npos) break;
        if (end > at + 3 && text.substr(end, 2) == "}}") closers[text.substr(at + 3, end - at - 3)].push_back(at);
    }
    if (closers.empty()) return std::string(text);

    std::string out;
    size_t copied = 0;
    // The second scan starts again from the beginning, so the remembered brace must be reset.
    brace = 0;
    // Moving on by one character lets "{{{#a}}" be found from its second brace.
    for (size_t at = text.find("{{"); at != std::string_view::npos; at = text.find("{{", at + 1)) {
        if (at + 2 >= text.size() || (text[at + 2] != '#' && text[at + 2] != '^')) continue;
        const size_t end = nameEnd(at + 3);
        if (end == std::string_view::npos) break;
        if (end == at + 3 || text.substr(end, 2) != "}}") continue;
        const std::string_view name = text.substr(at + 3, end - at - 3);
        const auto named = closers.find(name);
        if (named == closers.end()) continue;
        const size_t inner = end + 2;
        // Takes the first closer at or after the inner text; closers of the same name further left
        // belong to nothing here.
        const auto closer = std::lower_bound(named->second.begin(), named->second.end(), inner);
        if (closer == named->second.end()) continue;
        const bool filled = name == filledName || isFilled(fields, name);
        out += text.substr(copied, at - copied);
        // "#" keeps the inner text when the field is filled, "^" when it is not. The inner text is
        // copied unread, so sections nested in it wait for the next pass.
        if ((text[at + 2] == '#') == filled) out += text.substr(inner, *closer - inner);
        // The closer's length is three characters for its opening, the name, and two for the
        // braces: "{{/ab}}" is 3 + 2 + 2 = 7.
        copied = *closer + 3 + name.size() + 2;
        // One less than the end, because the loop goes on from the next character.
        at = copied - 1;
    }
    out += text.substr(copied);
    return out;
}

// What the fields of one side may fill in: far above any real card (a field
// holds at most 64 MB when imported), so that only a crafted template meets it.
constexpr size_t renderedSideBudget = size_t{128} << 20;

// Sections nested deeper than this are left as they stand: a real template nests a few levels,
// and each level costs a pass over the whole template.
constexpr int sectionDepthLimit = 100;

} // namespace

// Each pass opens one level of nesting. With both fields filled, "{{#a}}{{#b}}x{{/b}}{{/a}}"
// becomes "{{#b}}x{{/b}}", then "x", and the third pass changes nothing and ends the loop.
std::string sections(std::string_view templateText, const FieldMap& fields, const std::optional<std::string>& filledName) {
    std::string text(templateText);
    for (int pass = 0; pass < sectionDepthLimit; ++pass) {
        std::string next = sectionPass(text, fields, filledName);
        if (next == text) break;
        text = std::move(next);
    }
    return text;
}

std::string expand(std::string_view templateText, const FieldMap& fields, const BundleCard& card,
                   const std::optional<std::string>& frontSide, const std::optional<std::string>& filledSection) {
    // Runs on the template alone, before any field is filled in, so section marks inside a field's
    // text are not acted on.
    const std::string text = sections(templateText, fields, filledSection);

    const std::optional<int64_t> target = CardText::askedCloze(card.ord.value_or(0));
    // Having a front side to include is what marks this as the answer side.
    const Revealed revealed = frontSide ? Revealed::yes : Revealed::no;
    // A template that names a large field thousands of times would need
    // gigabytes: what is filled in stops at the side's budget.
    size_t budget = renderedSideBudget;
    return content::replaceEach(substitutionRE(), text, [&](const text::RegexMatch& match) -> std::string {
        std::string filled;
        if (match.groups[1].matched()) {
            const std::string* value = fieldNamed(fields, match.groups[1].text);
            // Sizes are compared before anything is copied. A value too large for what is left
            // becomes empty, while smaller ones after it may still fit.
            if (value && value->size() <= budget)
                filled = clozeRender(std::string_view(*value), target, revealed);
        } else if (!match.groups[2].matched()) {
            // On the front itself there is no front side to include, so the marker becomes empty.
            if (frontSide && frontSide->size() <= budget) filled = *frontSide;
        } else if (const std::string_view value = plainField(match.groups[2].text, fields, card);
                   value.size() <= budget) {
            filled = value;
        }
        // Checked again because clozeRender can make a value longer than its field by adding
        // spans. This also keeps the subtraction below from wrapping around.
        if (filled.size() > budget) return std::string();
        budget -= filled.size();
        return filled;
    });
}

// Media names are left as the card spells them; html applies rewriteMedia separately.
std::string body(const BundleCard& card, Side side, const CollectionContent& store) {
    return bodyWith(card, side, chooseTemplate(card, store));
}

std::string rewriteMedia(std::string_view html, const MediaMap& media) {
    std::optional<std::string> label; // looked up once, and only for a missing picture
    std::string out = content::replaceEach(sourceRE(), html, [&](const text::RegexMatch& match) {
        const std::string& value = match.groups[1].text;
        // Values that are already addresses are kept exactly as they are.
        if (value.starts_with("http") || value.starts_with("data:") || value.starts_with("file:"))
            return match.text();
        // A source may be percent-encoded in the field while the file is not: "a%20b.png" is
        // looked up as "a b.png". A value that can't be decoded is used as it stands.
        const std::string name = text::percentDecoded(value).value_or(value);
        const auto path = media.url(name);
        std::error_code error;
        // The error-code form makes a path that can't be examined count as missing instead of
        // throwing.
        if (path && fs::exists(*path, error)) return "src=\"" + media.address(name, *path) + "\"";
        if (!label) label = absentLabel();
        // A name outside the media folders gets no address at all.
        return "src=\"" + (path ? media.address(name, *path) : std::string()) + "\" class=\"vd-absent\" alt=\"" +
               *label + "\"";
    });
    // Sounds come second because the audio element has a src of its own; in the other order the
    // first pass would go over addresses already written.
    return content::replaceEach(soundRE(), out, [&](const text::RegexMatch& match) {
        const std::string& name = match.groups[1].text;
        const auto path = media.url(name);
        return "<audio controls autoplay src=\"" + (path ? media.address(name, *path) : std::string()) +
               "\"></audio>";
    });
}

std::string html(const BundleCard& card, Side side, const CollectionContent& store,
                 const std::optional<MediaMap>& media) {
    // Chosen once, so that the body and the style sheet come from the same note type.
    const Chosen chosen = chooseTemplate(card, store);
    const std::string credited = WebCardImage::creditedHTML(bodyWith(card, side, chosen));
    // Either name is enough to leave out the note type's css, so the masks are styled by the
    // built-in sheets alone.
    const bool occlusion =
        card.notetype == occlusionNotetype || (chosen.notetype && chosen.notetype->name == occlusionNotetype);
    const std::string_view css = chosen.notetype && !occlusion ? std::string_view(chosen.notetype->css) : "";
    // Without a map from the caller, the store's own folders are used.
    const MediaMap map = media ? *media : storeMedia(store);

    std::string page;
    // Only an estimate: rewritten addresses may need more, which costs a reallocation and nothing
    // else.
    page.reserve(pageHead.size() + fixedSheet.size() + occlusionSheet.size() + css.size() + credited.size() +
                 256);
    page += pageHead;
    page += fixedSheet;
    page += occlusionSheet;
    page += '\n';
    // Comes after the built-in sheets so that, at equal specificity, the note type's rules win.
    page += css;
    page += "\n</style></head>\n<body class=\"card\">";
    page += rewriteMedia(credited, map);
    page += "</body></html>";
    return page;
}

// A name without an extension gives empty text, which is not in the list.
bool isPictureName(std::string_view name) {
    const std::string extension = lowerExtension(name);
    return std::find(pictureExtensions.begin(), pictureExtensions.end(), extension) != pictureExtensions.end();
}

// Names come in the order the side first uses them, each once.
std::vector<std::string> pictures(const BundleCard& card, Side side, const CollectionContent& store) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (auto& name : MediaPack::scan(body(card, side, store))) {
        if (!isPictureName(name)) continue;
        // The set takes its own copy before the name is moved into the result, so the order of
        // these two steps matters.
        if (seen.insert(name).second) out.push_back(std::move(name));
    }
    return out;
}

std::string_view fixedStyleSheet() {
    return fixedSheet;
}

std::string_view occlusionStyleSheet() {
    return occlusionSheet;
}

} // namespace vellorin::Renderer
