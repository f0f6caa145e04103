// Card languages: scripts of code points, the per-deck script languages and
// the sentence rule over the language recognizer.
#include "core/content/LanguageGuide.hpp"

#include "core/base/Text.hpp"
#include "core/collection/CollectionContent.hpp"

#include <unicode/uchar.h>

#include <utility>

namespace vellorin {

namespace {

struct Range {
    char32_t first;
    char32_t last;
};

struct ScriptRow {
    Script script;
    std::string_view name;
    std::string_view language;
    std::array<Range, 3> ranges; // unused slots are {1, 0}
};

constexpr Range none{1, 0};

constexpr std::array<ScriptRow, 11> scriptTable{{
    {Script::cyrillic, "cyrillic", "ru", {{{0x0400, 0x052F}, none, none}}},
    {Script::greek, "greek", "el", {{{0x0370, 0x03FF}, {0x1F00, 0x1FFF}, none}}},
    {Script::arabic, "arabic", "ar", {{{0x0600, 0x06FF}, {0x0750, 0x077F}, none}}},
    {Script::hebrew, "hebrew", "he", {{{0x0590, 0x05FF}, none, none}}},
    {Script::devanagari, "devanagari", "hi", {{{0x0900, 0x097F}, none, none}}},
    {Script::thai, "thai", "th", {{{0x0E00, 0x0E7F}, none, none}}},
    {Script::hangul, "hangul", "ko", {{{0x3130, 0x318F}, {0xAC00, 0xD7AF}, {0x1100, 0x11FF}}}},
    {Script::kana, "kana", "ja", {{{0x3040, 0x30FF}, none, none}}},
    {Script::han, "han", "zh-Hans", {{{0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, none}}},
    {Script::georgian, "georgian", "ka", {{{0x10A0, 0x10FF}, none, none}}},
    {Script::armenian, "armenian", "hy", {{{0x0530, 0x058F}, none, none}}},
}};

const ScriptRow& rowOf(Script script) {
    return scriptTable[static_cast<size_t>(script.code)];
}

bool isLatin(char32_t c) {
    return c < 0x0250 || (c >= 0x1E00 && c <= 0x1EFF);
}

constexpr size_t gatheredCap = 4000;     // characters of deck text per script
constexpr double deckShare = 0.3;        // of a top deck's cards, for a deck-wide script language
constexpr int64_t recognisedLength = 20; // characters before recognition is asked
constexpr int64_t minimumScriptLetters = 3;
constexpr size_t minimumWords = 5;
constexpr size_t minimumKeptWords = 3;
constexpr double minimumProbability = 0.9;

bool isWordCharacter(char32_t c) {
    // Marks belong to the letter before them, as a user-perceived character would.
    return text::isLetter(c) || text::isMark(c) || c == U'\'' || c == U'\u2019';
}

} // namespace

std::string_view Script::rawValue() const {
    return rowOf(*this).name;
}

std::array<Script, 11> Script::allCases() {
    std::array<Script, 11> out{};
    for (size_t i = 0; i < scriptTable.size(); ++i)
        out[i] = scriptTable[i].script;
    return out;
}

std::string_view Script::language() const {
    return rowOf(*this).language;
}

std::optional<Script> Script::of(char32_t codePoint) {
    for (const auto& row : scriptTable)
        for (const Range& range : row.ranges)
            if (codePoint >= range.first && codePoint <= range.last) return row.script;
    return std::nullopt;
}

std::optional<DominantScript> Script::dominant(std::string_view text) {
    std::array<int64_t, 11> counts{};
    int64_t latin = 0;
    bool any = false;
    for (char32_t c : text::toScalars(text)) {
        if (!text::isAlphabetic(c)) continue;
        if (auto script = of(c)) {
            ++counts[static_cast<size_t>(script->code)];
            any = true;
        } else if (isLatin(c)) {
            ++latin;
        }
    }
    const int64_t kanaCount = counts[static_cast<size_t>(Code::kana)];
    if (kanaCount > 0) return DominantScript{kana, kanaCount + counts[static_cast<size_t>(Code::han)], latin};
    if (!any) return std::nullopt;
    size_t best = 0;
    for (size_t i = 1; i < counts.size(); ++i)
        if (counts[i] > counts[best]) best = i;
    return DominantScript{scriptTable[best].script, counts[best], latin};
}

std::string Script::letters(std::string_view text) const {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text::toScalars(text)) {
        if (of(c) == *this)
            text::appendUtf8(out, c);
        else if (text::generalCategory(c) != U_NON_SPACING_MARK)
            out += ' ';
    }
    return out;
}

LanguageGuide::LanguageGuide(const std::vector<BundleCard>& cards, std::string home,
                             const LanguageRecognizer& recognizer)
    : home(std::move(home)), recognizer(&recognizer) {
    struct Gathered {
        int64_t cards = 0;
        std::string text;
        int64_t characters = 0;
    };
    std::map<std::string, int64_t, std::less<>> deckCards;
    std::map<std::pair<std::string, Script>, Gathered> gathered;
    for (const auto& card : cards) {
        if (card.deleted) continue;
        const std::string deck(card.topDeck());
        ++deckCards[deck];
        const auto dominant = Script::dominant(card.expected_answer);
        if (!dominant) continue;
        Gathered& pair = gathered[{deck, dominant->script}];
        ++pair.cards;
        if (pair.characters >= int64_t(gatheredCap)) continue;
        pair.text += ' ';
        pair.text += dominant->script.letters(card.expected_answer);
        pair.characters = text::graphemeCount(pair.text);
    }
    for (const auto& [key, pair] : gathered) {
        const auto& [deck, script] = key;
        if (double(pair.cards) < deckShare * double(deckCards[deck])) continue;
        std::optional<std::string> recognised;
        if (pair.characters >= recognisedLength) recognised = recognizer.dominantLanguage(pair.text);
        deckScripts[deck][script] = recognised ? *recognised : std::string(script.language());
    }
}

std::optional<std::string> LanguageGuide::scriptLanguage(std::string_view text, std::string_view deck) const {
    const auto dominant = Script::dominant(text);
    if (!dominant) return std::nullopt;
    if (const auto found = deckScripts.find(std::string(deck)); found != deckScripts.end())
        if (const auto code = found->second.find(dominant->script); code != found->second.end())
            return code->second;
    // A few foreign characters inside mostly Latin text decide nothing.
    if (dominant->letters < minimumScriptLetters || dominant->letters < dominant->latin) return std::nullopt;
    const std::string letters = dominant->script.letters(text);
    if (text::graphemeCount(letters) >= recognisedLength)
        if (auto recognised = recognizer->dominantLanguage(letters)) return recognised;
    return std::string(dominant->script.language());
}

std::optional<std::string> LanguageGuide::sentenceLanguage(std::string_view text,
                                                           const LanguageRecognizer& recognizer) {
    std::vector<std::u32string> words;
    std::u32string word;
    bool hasLetter = false;
    const auto finishWord = [&] {
        if (!word.empty() && hasLetter) words.push_back(word);
        word.clear();
        hasLetter = false;
    };
    for (char32_t c : text::toScalars(text)) {
        if (isWordCharacter(c)) {
            word += c;
            hasLetter = hasLetter || text::isLetter(c);
        } else {
            finishWord();
        }
    }
    finishWord();
    if (words.size() < minimumWords) return std::nullopt;

    // Capitalised words after the first are names; they say little about the language.
    std::string kept;
    size_t keptCount = 0;
    for (size_t i = 1; i < words.size(); ++i) {
        if (u_isUUppercase(UChar32(words[i].front()))) continue;
        if (keptCount++ > 0) kept += ' ';
        kept += text::fromScalars(words[i]);
    }
    if (keptCount < minimumKeptWords) return std::nullopt;

    const auto hypothesis = recognizer.bestHypothesis(text);
    if (!hypothesis || hypothesis->probability < minimumProbability) return std::nullopt;
    const auto keptLanguage = recognizer.dominantLanguage(kept);
    if (keptLanguage && *keptLanguage == hypothesis->code) return hypothesis->code;
    return std::nullopt;
}

std::string LanguageGuide::questionLanguage(const BundleCard& card) const {
    const std::string_view deck = card.topDeck();
    if (auto code = scriptLanguage(card.spoken_question, deck)) return *code;
    if (auto code = sentenceLanguage(card.spoken_question, *recognizer)) return *code;
    if (!scriptLanguage(card.expected_answer, deck))
        if (auto code = sentenceLanguage(card.spoken_question + " " + card.expected_answer, *recognizer))
            return *code;
    return home;
}

CardLanguages LanguageGuide::languages(const BundleCard& card) const {
    CardLanguages out;
    out.question = questionLanguage(card);
    if (auto code = scriptLanguage(card.expected_answer, card.topDeck()))
        out.answer = *code;
    else if (auto sentence = sentenceLanguage(card.expected_answer, *recognizer))
        out.answer = *sentence;
    else
        out.answer = out.question;
    return out;
}

namespace {

LanguageGuide deckGuide(const BundleCard& card, const CollectionContent& store, const std::string& home,
                        const LanguageRecognizer& recognizer, bool gather) {
    if (!gather) return LanguageGuide({}, home, recognizer);
    std::vector<BundleCard> deckCards;
    for (const auto& other : store.cards)
        if (other.topDeck() == card.topDeck()) deckCards.push_back(other);
    return LanguageGuide(deckCards, home, recognizer);
}

} // namespace

CardLanguages LanguageGuide::languages(const BundleCard& card, const CollectionContent& store,
                                       const std::string& home, const LanguageRecognizer& recognizer) {
    const bool scripted = Script::dominant(card.spoken_question) || Script::dominant(card.expected_answer);
    return deckGuide(card, store, home, recognizer, scripted).languages(card);
}

std::string LanguageGuide::questionLanguage(const BundleCard& card, const CollectionContent& store,
                                            const std::string& home, const LanguageRecognizer& recognizer) {
    const bool scripted = Script::dominant(card.spoken_question).has_value();
    return deckGuide(card, store, home, recognizer, scripted).questionLanguage(card);
}

bool LanguageGuide::same(std::string_view a, std::string_view b) {
    const auto firstPiece = [](std::string_view code) -> std::optional<std::string_view> {
        size_t start = 0;
        while (start <= code.size()) {
            const size_t dash = code.find('-', start);
            const std::string_view piece =
                code.substr(start, dash == std::string_view::npos ? dash : dash - start);
            if (!piece.empty()) return piece;
            if (dash == std::string_view::npos) break;
            start = dash + 1;
        }
        return std::nullopt;
    };
    return firstPiece(a) == firstPiece(b);
}

} // namespace vellorin
