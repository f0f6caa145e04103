// Reading field HTML into rich text with media at its ends, writing it back,
// and the media edits of a draft. The expressions are compiled once and
// shared read-only.
#include "core/content/FieldDraft.hpp"

#include "core/base/Text.hpp"
#include "core/content/AnkiText.hpp"
#include "core/media/MediaPack.hpp"
#include "core/media/UserMedia.hpp"

#include <algorithm>
#include <array>

namespace vellorin {

namespace {

using Style = RichText::Style;
using Run = RichText::Run;

const text::Regex& mediaRE() {
    static const text::Regex re(R"((?i)<img\b[^>]*>|\[sound:[^\]]+\])");
    return re;
}

// What may stand between a medium and the text: white space, "&nbsp;", line breaks and div tags.
#define VELLORIN_FIELD_GAP R"(((?:[ \t\r\n\f]|&nbsp;|<br\s*/?>|</?div>)*))"
#define VELLORIN_FIELD_MEDIUM R"((<img\b[^>]*>|\[sound:[^\]]+\]))"

const text::Regex& leadingRE() {
    static const text::Regex re("(?i)^" VELLORIN_FIELD_GAP VELLORIN_FIELD_MEDIUM VELLORIN_FIELD_GAP);
    return re;
}

const text::Regex& trailingRE() {
    static const text::Regex re("(?i)" VELLORIN_FIELD_GAP VELLORIN_FIELD_MEDIUM VELLORIN_FIELD_GAP "$");
    return re;
}

#undef VELLORIN_FIELD_GAP
#undef VELLORIN_FIELD_MEDIUM

const text::Regex& tagRE() {
    static const text::Regex re(R"(<[^>]*>)");
    return re;
}

const text::Regex& drawnRE() {
    static const text::Regex re(R"((?i)<br\s*/?>|</?div>|</?(?:b|strong|i|em|u)>)");
    return re;
}

const text::Regex& entityRE() {
    static const text::Regex re(R"(&(#[0-9]+|#[xX][0-9a-fA-F]+|[A-Za-z][A-Za-z0-9]*);)");
    return re;
}

const text::Regex& spacingRE() {
    static const text::Regex re(R"([ \t\r\n\f]+)");
    return re;
}

const text::Regex& trailingPictureRE() {
    static const text::Regex re(R"((?i)<img\b[^>]*>$)");
    return re;
}

// The byte offset of a UTF-16 offset into UTF-8 text.
size_t byteOffset(std::string_view utf8, int32_t utf16) {
    size_t i = 0;
    int32_t units = 0;
    while (i < utf8.size() && units < utf16) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        units += length == 4 ? 2 : 1;
        i = std::min(utf8.size(), i + length);
    }
    return i;
}

bool beginsWithImg(std::string_view tag) {
    return tag.size() >= 4 && text::lowercased(tag.substr(0, 4)) == "<img";
}

bool isBlank(const std::vector<Run>& line) {
    return std::all_of(line.begin(), line.end(), [](const Run& run) {
        return richtext::trimmedBy(run.text, richtext::isSpaceType).empty();
    });
}

std::string escapedText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
            out += "&nbsp;";
            ++i;
        } else
            out += c;
    }
    return out;
}

struct StyleTag {
    Style bit;
    std::string_view name;
};
constexpr std::array<StyleTag, 3> styleTags{
    {{Style::bold, "b"}, {Style::italic, "i"}, {Style::underline, "u"}}};

std::string_view tagName(Style bit) {
    for (const auto& row : styleTags)
        if (row.bit == bit) return row.name;
    return "";
}

FieldDraft::Media mediumOf(std::string tag) {
    auto names = MediaPack::scan(tag);
    std::string name = names.empty() ? tag : names.front();
    return FieldDraft::Media{std::move(tag), std::move(name), true};
}

} // namespace

FieldDraft::FieldDraft(std::string_view html) : original(html) {
    if (auto read = split(html)) {
        words = std::move(read->words);
        leading = std::move(read->leading);
        trailing = std::move(read->trailing);
        isSource = false;
    } else {
        words = RichText({Run{std::string(html), Style::plain}});
        isSource = true;
    }
    initialWords = words;
    initialMedia = leading;
    initialMedia.insert(initialMedia.end(), trailing.begin(), trailing.end());
}

namespace {

// split() of well-formed UTF-8; throws TextError when an expression gives up.
std::optional<FieldDraft::Split> splitReadable(std::string_view html) {
    using Media = FieldDraft::Media;
    std::string text(html);
    std::vector<Media> leading;
    std::vector<Media> trailing;

    while (auto match = leadingRE().firstMatch(text)) {
        const auto names = MediaPack::scan(match->groups[2].text);
        if (names.empty()) break;
        const bool lineBreak = match->groups[3].text.find('<') != std::string::npos;
        leading.push_back({match->groups[2].text, names.front(), lineBreak});
        text.erase(0, byteOffset(text, match->end()));
    }
    while (auto match = trailingRE().firstMatch(text)) {
        const auto names = MediaPack::scan(match->groups[2].text);
        if (names.empty()) break;
        const bool lineBreak = match->groups[1].text.find('<') != std::string::npos;
        trailing.insert(trailing.begin(), Media{match->groups[2].text, names.front(), lineBreak});
        const size_t start = byteOffset(text, match->start());
        const size_t end = byteOffset(text, match->end());
        text.erase(start, end - start);
    }

    for (const auto& tag : tagRE().allMatches(text))
        if (!drawnRE().matchesWhole(tag.text())) return std::nullopt;
    if (mediaRE().contains(text)) return std::nullopt;

    RichText words = FieldDraft::wordsIn(text);
    if (entityRE().contains(words.plain())) return std::nullopt;
    if (!words.empty()) return FieldDraft::Split{std::move(words), std::move(leading), std::move(trailing)};

    // No text: every medium trails, its flag turned to the break-before sense.
    std::vector<Media> all;
    for (size_t i = 0; i < leading.size(); ++i) {
        Media medium = leading[i];
        medium.lineBreak = i == 0 ? true : leading[i - 1].lineBreak;
        all.push_back(std::move(medium));
    }
    for (size_t i = 0; i < trailing.size(); ++i) {
        Media medium = trailing[i];
        if (i == 0 && !leading.empty()) medium.lineBreak = medium.lineBreak || leading.back().lineBreak;
        all.push_back(std::move(medium));
    }
    return FieldDraft::Split{RichText(), {}, std::move(all)};
}

} // namespace

std::optional<FieldDraft::Split> FieldDraft::split(std::string_view html) {
    // Bytes that are not UTF-8 are kept as they are, in source mode.
    if (!text::isValidUtf8(html)) return std::nullopt;
    try {
        return splitReadable(html);
    } catch (const text::TextError& error) {
        // The end expressions keep a backtracking state per character of
        // white space at the field's ends; runs long enough to exhaust the
        // engine's stack leave the field to be edited as source.
        if (error.kind != text::TextErrorKind::matchFailure) throw;
        return std::nullopt;
    }
}

RichText FieldDraft::wordsIn(std::string_view html) {
    std::array<int, 3> counts{}; // bold, italic, underline
    std::vector<std::vector<Run>> lines;
    std::vector<Run> line;
    const auto currentStyle = [&] {
        Style style = Style::plain;
        for (size_t i = 0; i < styleTags.size(); ++i)
            if (counts[i] > 0) style = style | styleTags[i].bit;
        return style;
    };
    const auto addText = [&](std::string_view piece) {
        std::string collapsed = spacingRE().replaceAll(piece, " ");
        if (!collapsed.empty()) line.push_back({std::move(collapsed), currentStyle()});
    };
    const auto finishLine = [&] {
        lines.push_back(std::move(line));
        line.clear();
    };

    const auto matches = drawnRE().allMatches(html);
    const auto pieces = drawnRE().split(html); // pieces[i] stands before matches[i]
    for (size_t i = 0; i < matches.size(); ++i) {
        addText(pieces[i]);
        const std::string tag = text::lowercased(matches[i].text());
        if (tag.starts_with("<br")) {
            // A br that only closes a div line adds no empty line of its own.
            const bool closesDiv = i + 1 < matches.size() &&
                                   text::lowercased(matches[i + 1].text()) == "</div>" &&
                                   text::trimmed(pieces[i + 1]).empty() && !isBlank(line);
            if (!closesDiv) finishLine();
        } else if (tag.ends_with("div>")) {
            if (!isBlank(line)) finishLine();
        } else {
            size_t bit = 1; // italic
            if (tag.find('b') != std::string::npos || tag.find("strong") != std::string::npos)
                bit = 0;
            else if (tag.find('u') != std::string::npos)
                bit = 2;
            if (tag.starts_with("</"))
                counts[bit] = std::max(0, counts[bit] - 1);
            else
                ++counts[bit];
        }
    }
    addText(pieces.back());
    finishLine();

    std::vector<Run> all;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) all.push_back({"\n", Style::plain});
        for (Run& run : RichText(lines[i]).trimmedOfSpaces().runs) {
            run.text = AnkiText::decodeEntities(run.text, AnkiText::NoBreakSpaces::kept);
            all.push_back(std::move(run));
        }
    }
    return RichText(all).trimmed();
}

std::string FieldDraft::encode(const RichText& text) {
    struct Entry {
        bool lineBreak = false;
        std::string_view text;
        Style style;
    };
    const RichText trimmed = text.trimmed();
    std::vector<Entry> entries;
    for (const Run& run : trimmed.runs) {
        size_t start = 0;
        while (true) {
            const size_t newline = run.text.find('\n', start);
            const std::string_view piece = std::string_view(run.text).substr(
                start, newline == std::string::npos ? std::string::npos : newline - start);
            if (!piece.empty()) entries.push_back({false, piece, run.style});
            if (newline == std::string::npos) break;
            entries.push_back({true, {}, Style::plain});
            start = newline + 1;
        }
    }

    std::vector<Style> open;
    std::string out;
    const auto closeDownTo = [&](Style style) {
        size_t lowest = open.size();
        for (size_t i = 0; i < open.size(); ++i)
            if (!style.contains(open[i])) {
                lowest = i;
                break;
            }
        while (open.size() > lowest) {
            out += "</";
            out += tagName(open.back());
            out += '>';
            open.pop_back();
        }
    };
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        if (entry.lineBreak) {
            Style next = Style::plain;
            for (size_t j = i + 1; j < entries.size(); ++j)
                if (!entries[j].lineBreak) {
                    next = entries[j].style;
                    break;
                }
            closeDownTo(next);
            out += "<br>";
            continue;
        }
        closeDownTo(entry.style);
        for (const auto& row : styleTags)
            if (entry.style.contains(row.bit) && std::find(open.begin(), open.end(), row.bit) == open.end()) {
                out += '<';
                out += row.name;
                out += '>';
                open.push_back(row.bit);
            }
        out += escapedText(entry.text);
    }
    closeDownTo(Style::plain);
    return out;
}

std::vector<FieldDraft::Media> FieldDraft::without(std::string_view name, const std::vector<Media>& list,
                                                   Breaks breaks) {
    std::vector<Media> kept;
    bool pending = false;
    const auto visit = [&](const Media& medium) {
        if (medium.name == name) {
            pending = pending || medium.lineBreak;
            return;
        }
        Media copy = medium;
        copy.lineBreak = copy.lineBreak || pending;
        pending = false;
        kept.push_back(std::move(copy));
    };
    if (breaks == Breaks::follow) {
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            visit(*it);
        std::reverse(kept.begin(), kept.end());
    } else {
        for (const Media& medium : list)
            visit(medium);
    }
    return kept;
}

std::string FieldDraft::composed() const {
    std::string out;
    for (size_t i = 0; i < leading.size(); ++i) {
        if (i > 0 && leading[i - 1].lineBreak) out += "<br>";
        out += leading[i].tag;
    }
    bool pendingBreak = !leading.empty() && leading.back().lineBreak;
    const std::string text = encode(words);
    if (!text.empty()) {
        if (pendingBreak) out += "<br>";
        pendingBreak = false;
        out += text;
    }
    for (size_t i = 0; i < trailing.size(); ++i) {
        const bool lineBreak =
            i == 0 ? !out.empty() && (pendingBreak || trailing[i].lineBreak) : trailing[i].lineBreak;
        if (lineBreak) out += "<br>";
        out += trailing[i].tag;
    }
    return out;
}

std::string FieldDraft::html() const {
    if (isSource) return words.plain();
    if (words == initialWords && leading.size() + trailing.size() == initialMedia.size() &&
        std::equal(leading.begin(), leading.end(), initialMedia.begin()) &&
        std::equal(trailing.begin(), trailing.end(), initialMedia.begin() + std::ptrdiff_t(leading.size())))
        return original;
    return composed();
}

std::vector<std::string> FieldDraft::media() const {
    if (isSource) return MediaPack::scan(words.plain());
    std::vector<std::string> names;
    for (const auto* list : {&leading, &trailing})
        for (const Media& medium : *list)
            names.push_back(medium.name);
    return names;
}

void FieldDraft::attach(const std::vector<Media>& media) {
    for (const Media& medium : media) {
        if (isSource) {
            const std::string current = words.plain();
            const std::string trimmed = text::trimmed(current);
            std::string next;
            if (trimmed.empty()) {
                next = medium.tag;
            } else {
                const bool sideBySide = beginsWithImg(medium.tag) && trailingPictureRE().contains(trimmed);
                next = trimmed + (sideBySide ? "" : "<br>") + medium.tag;
            }
            if (next != current) words = RichText({Run{std::move(next), Style::plain}});
        } else {
            Media added = medium;
            // Two pictures in a row stand side by side.
            added.lineBreak =
                !(beginsWithImg(medium.tag) && !trailing.empty() && beginsWithImg(trailing.back().tag));
            trailing.push_back(std::move(added));
        }
    }
}

std::vector<FieldDraft::Media> FieldDraft::detach(std::string_view name) {
    std::vector<Media> removed;
    if (isSource) {
        const std::string current = words.plain();
        for (auto& tag : UserMedia::tags(name, current))
            removed.push_back({std::move(tag), std::string(name), true});
        std::string next = UserMedia::removing(name, current);
        if (next != current) words = RichText({Run{std::move(next), Style::plain}});
        return removed;
    }
    for (const auto* list : {&leading, &trailing})
        for (const Media& medium : *list)
            if (medium.name == name) removed.push_back(medium);
    leading = without(name, leading, Breaks::follow);
    trailing = without(name, trailing, Breaks::precede);
    return removed;
}

void FieldDraft::simplify() {
    if (!isSource) return;
    static const std::array<std::pair<text::Regex, std::string_view>, 7> replacements{{
        {text::Regex(R"((?is)<(style|script|title)[^>]*>.*?</\1\s*>|<!--.*?-->)"), ""},
        {text::Regex(R"((?i)</?(p|li|tr|h[1-6]|blockquote|ul|ol|table|pre)\b[^>]*>)"), "<br>"},
        {text::Regex(R"((?i)<div\b[^>]*>)"), "<div>"},
        {text::Regex(R"((?i)<(/?)(?:b|strong)\b[^>]*>)"), "<$1b>"},
        {text::Regex(R"((?i)<(/?)(?:i|em)\b[^>]*>)"), "<$1i>"},
        {text::Regex(R"((?i)<(/?)u\b[^>]*>)"), "<$1u>"},
        {text::Regex(R"((?i)<(?!br\s*/?>|/?div>|/?[biu]>)[^>]*>)"), ""},
    }};
    static const text::Regex manyBreaks(R"(\n{3,})");

    const std::string source = words.plain();
    std::vector<Media> media;
    for (auto& match : mediaRE().allMatches(source))
        media.push_back(mediumOf(std::move(match.groups[0].text)));
    std::string html = mediaRE().replaceAll(source, "");
    for (const auto& [pattern, replacement] : replacements)
        html = pattern.replaceAll(html, replacement);

    RichText read = wordsIn(html);
    for (Run& run : read.runs)
        run.text = manyBreaks.replaceAll(run.text, "\n\n");
    words = RichText(read.runs);
    leading.clear();
    trailing = std::move(media);
    isSource = false;
}

} // namespace vellorin
