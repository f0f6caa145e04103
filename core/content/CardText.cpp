// Card text derivation. The expressions are ICU's, positions are never
// exchanged with callers: each step works on whole texts, and the cloze pass
// interleaves the pieces between matches with their replacements.
#include "core/content/CardText.hpp"

#include "core/content/Cloze.hpp"

#include "core/base/Text.hpp"
#include "core/content/AnkiText.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

namespace vellorin::CardText {

namespace {

std::optional<int64_t> asciiDecimal(std::string_view digits) {
    int64_t value = 0;
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (result.ec != std::errc() || result.ptr != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// NFD, marks removed, lower-cased, white space and punctuation trimmed: the
// word without its vowel points or accents.
std::string unpointedSkeleton(std::string_view text) {
    std::u32string scalars = text::toScalars(text::nfd(text));
    std::erase_if(scalars, [](char32_t c) { return text::isMark(c); });
    std::u32string lower = text::toScalars(text::lowercased(text::fromScalars(scalars)));
    auto trimmable = [](char32_t c) { return text::isWhitespace(c) || text::isPunctuation(c); };
    const auto first = std::find_if_not(lower.begin(), lower.end(), trimmable);
    const auto last = std::find_if_not(lower.rbegin(), lower.rend(), trimmable).base();
    if (first >= last) return {};
    return text::fromScalars(std::u32string_view(&*first, static_cast<size_t>(last - first)));
}

int64_t combiningMarkCount(std::string_view text) {
    const std::u32string scalars = text::toScalars(text::nfd(text));
    return std::count_if(scalars.begin(), scalars.end(), [](char32_t c) { return text::isMark(c); });
}

// One expected answer from the back fields; of several backs that are the
// same words with and without combining marks, the most marked one stays.
std::string deduplicatedBackText(const std::vector<std::string_view>& backs) {
    std::vector<std::string> texts;
    for (auto back : backs) {
        std::string text = plain(back);
        if (!text.empty()) texts.push_back(std::move(text));
    }
    if (texts.empty()) return {};
    if (texts.size() == 1) return texts.front();

    struct Kept {
        std::string text;
        std::string skeleton;
    };
    std::vector<Kept> kept;
    for (auto& text : texts) {
        std::string skeleton = unpointedSkeleton(text);
        if (skeleton.empty()) {
            kept.push_back({std::move(text), std::move(skeleton)});
            continue;
        }
        auto same =
            std::find_if(kept.begin(), kept.end(), [&](const Kept& k) { return k.skeleton == skeleton; });
        if (same == kept.end()) {
            kept.push_back({std::move(text), std::move(skeleton)});
        } else if (combiningMarkCount(text) > combiningMarkCount(same->text)) {
            same->text = std::move(text);
        }
    }
    std::string joined;
    for (const auto& k : kept) {
        if (!joined.empty()) joined += ' ';
        joined += k.text;
    }
    return joined;
}

// How white space lies in a text: as the collapsing expression would leave it,
// in runs of plain spaces only, or otherwise (control characters, other white
// space). Checked first because most fields are short plain words and the
// expression costs far more.
enum class Spacing { collapsed, plainSpaceRuns, other };

Spacing spacingOf(std::string_view text, bool& ascii) {
    ascii = true;
    bool runs = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20) return Spacing::other;
        if (byte == ' ' && i + 1 < text.size() && text[i + 1] == ' ') runs = true;
        if (byte >= 0x80) ascii = false;
    }
    if (!ascii)
        for (char32_t c : text::toScalars(text))
            if (c >= 0x80 && (text::isWhitespace(c) || text::isSpaceSeparator(c))) return Spacing::other;
    return runs ? Spacing::plainSpaceRuns : Spacing::collapsed;
}

std::string singleSpaced(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] != ' ' || i == 0 || text[i - 1] != ' ') out += text[i];
    return out;
}

// "<[^>]+>" replaced by a space, for valid UTF-8, where '<' and '>' are never
// part of another character: a '<' with anything before the next '>' opens a
// tag that ends there.
std::string tagsAsSpaces(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t from = 0;
    for (size_t open = text.find('<'); open != std::string_view::npos;) {
        const size_t close = text.find('>', open + 1);
        if (close == std::string_view::npos) break;
        if (close == open + 1) {
            open = text.find('<', close);
            continue;
        }
        out.append(text.substr(from, open - from));
        out += ' ';
        from = close + 1;
        open = text.find('<', from);
    }
    out.append(text.substr(from));
    return out;
}

// Whether a style or script element may begin: a '<' before an 's' of either
// case, or before a character that is not ASCII (which may fold to one).
bool mayOpenStyleOrScript(std::string_view text) {
    for (size_t at = text.find('<'); at != std::string_view::npos && at + 1 < text.size();
         at = text.find('<', at + 1)) {
        const auto next = static_cast<unsigned char>(text[at + 1]);
        if (next == 's' || next == 'S' || next >= 0x80) return true;
    }
    return false;
}

} // namespace

std::string plain(std::string_view html) {
    static const text::Regex styleOrScript(R"re((?is)<(style|script)[^>]*>.*?</\1\s*>)re");
    static const text::Regex sound(R"re(\[sound:[^\]]+\])re");
    static const text::Regex tag("<[^>]+>");
    static const text::Regex spaces(R"re([\s\x{1C}-\x{1F}]+)re");
    std::string text(html);
    // Each step only matters when its opening character is there. The
    // expressions read bad UTF-8 as U+FFFD, so only valid text takes the
    // hand-made steps, which give what the expressions give.
    if (mayOpenStyleOrScript(text)) text = styleOrScript.replaceAll(text, " ");
    if (text.find("[sound:") != std::string::npos) text = sound.replaceAll(text, " ");
    if (text.find('<') != std::string::npos)
        text = text::isValidUtf8(text) ? tagsAsSpaces(text) : tag.replaceAll(text, " ");
    text = AnkiText::decodeEntities(text, AnkiText::NoBreakSpaces::replaced);
    bool ascii = true;
    switch (spacingOf(text, ascii)) {
    case Spacing::collapsed:
        break;
    case Spacing::plainSpaceRuns:
        text = ascii || text::isValidUtf8(text) ? singleSpaced(text) : spaces.replaceAll(text, " ");
        break;
    case Spacing::other:
        text = spaces.replaceAll(text, " ");
        break;
    }
    return text::trimmed(text);
}

Derived derive(const FieldMap& fields, const std::vector<std::string>& fieldNames, std::string_view notetype,
               int64_t ord, bool isCloze) {
    std::vector<std::string_view> order;
    if (!fieldNames.empty()) {
        order.assign(fieldNames.begin(), fieldNames.end());
    } else {
        // Map order is byte order, which for UTF-8 is code point order.
        for (const auto& entry : fields)
            order.push_back(entry.first);
    }
    auto valueOf = [&](std::string_view name) -> std::string_view {
        const auto found = fields.find(std::string(name));
        return found == fields.end() ? std::string_view() : std::string_view(found->second);
    };
    const std::string_view front = order.empty() ? std::string_view() : valueOf(order.front());
    std::vector<std::string_view> backs;
    for (size_t i = 1; i < order.size(); ++i)
        backs.push_back(valueOf(order[i]));

    Derived derived;
    if (isCloze || notetype == "Cloze") {
        const std::optional<int64_t> target = askedCloze(ord);
        std::string asked;
        std::vector<std::string> answers;
        size_t copied = 0;
        for (const Cloze& cloze : clozes(front)) {
            asked += front.substr(copied, cloze.start - copied);
            if (target == asciiDecimal(cloze.number).value_or(0)) {
                asked += " \u2026 ";
                answers.push_back(plain(cloze.text));
            } else {
                asked += cloze.text;
            }
            copied = cloze.end;
        }
        asked += front.substr(copied);
        derived.question = plain(asked);
        if (answers.empty()) {
            derived.answer = deduplicatedBackText(backs);
        } else {
            for (size_t i = 0; i < answers.size(); ++i) {
                if (i) derived.answer += ", ";
                derived.answer += answers[i];
            }
        }
    } else {
        derived.question = plain(front);
        derived.answer = deduplicatedBackText(backs);
    }

    static const text::Regex picture("(?i)<img[^>]*>");
    const bool hasPicture = front.find('<') != std::string_view::npos && picture.contains(front);
    derived.voiceEligible = notetype != "Image Occlusion" && !hasPicture;
    return derived;
}

std::optional<int64_t> askedCloze(int64_t ord) {
    if (ord == std::numeric_limits<int64_t>::max()) return std::nullopt;
    return ord + 1;
}

std::vector<int64_t> clozeOrdinals(std::string_view text) {
    static const text::Regex marker(R"re(\{\{c(\d+)::)re");
    std::vector<int64_t> numbers;
    if (text.find("{{c") == std::string_view::npos) return numbers;
    for (const auto& match : marker.allMatches(text))
        // A number below 1 asks for no card (occlusion text labels are written as c0), so it is not a cloze
        // number: its ordinal would be negative.
        if (auto number = asciiDecimal(match.groups[1].text); number && *number >= 1) numbers.push_back(*number);
    return numbers;
}

} // namespace vellorin::CardText
