// The language of each side of a card, decided from the card text alone: a
// non-Latin writing system names the language (refined per top deck by
// recognising all of the deck's text in that script), Latin-script sentences
// go through sentence-level recognition, and whatever stays undecided falls
// back to the learner's home language.
//
// Plain values. Every recognition is an independent call of the recognizer
// (cld2 unless a test passes its own), so any thread may ask. The text
// gathered per deck and script is capped at 4,000 characters, so a guide over
// a large collection runs the recognizer over bounded texts, once per pair.
#pragma once

#include "core/collection/ReviewBundle.hpp"
#include "core/content/LanguageRecognizer.hpp"

#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellorin {

struct CollectionContent;
struct DominantScript;

// The non-Latin writing systems told apart, in this order.
struct Script {
    enum class Code : uint8_t {
        cyrillic,
        greek,
        arabic,
        hebrew,
        devanagari,
        thai,
        hangul,
        kana,
        han,
        georgian,
        armenian
    };
    Code code;

    static const Script cyrillic, greek, arabic, hebrew, devanagari, thai, hangul, kana, han, georgian,
        armenian;

    friend auto operator<=>(const Script&, const Script&) = default;

    // The case name ("cyrillic").
    std::string_view rawValue() const;
    static std::array<Script, 11> allCases();
    // The language the script stands for when nothing else says ("ru", "zh-Hans").
    std::string_view language() const;

    // The script of a code point, or none (Latin, digits, punctuation, ...).
    static std::optional<Script> of(char32_t codePoint);

    // The most frequent script among the text's alphabetic code points; kana
    // whenever there is any, since Japanese mixes kana with Han. None for text
    // without any script (all-Latin text included). Ties go to the earlier case.
    static std::optional<DominantScript> dominant(std::string_view text);

    // The text with only this script's code points kept: every other code
    // point becomes one space, except nonspacing marks, which are dropped.
    std::string letters(std::string_view text) const;
};

// What Script::dominant finds in a text.
struct DominantScript {
    Script script;
    int64_t letters = 0; // alphabetic code points of that script (kana: kana and Han)
    int64_t latin = 0;   // alphabetic Latin code points
    friend bool operator==(const DominantScript&, const DominantScript&) = default;
};

inline constexpr Script Script::cyrillic{Script::Code::cyrillic};
inline constexpr Script Script::greek{Script::Code::greek};
inline constexpr Script Script::arabic{Script::Code::arabic};
inline constexpr Script Script::hebrew{Script::Code::hebrew};
inline constexpr Script Script::devanagari{Script::Code::devanagari};
inline constexpr Script Script::thai{Script::Code::thai};
inline constexpr Script Script::hangul{Script::Code::hangul};
inline constexpr Script Script::kana{Script::Code::kana};
inline constexpr Script Script::han{Script::Code::han};
inline constexpr Script Script::georgian{Script::Code::georgian};
inline constexpr Script Script::armenian{Script::Code::armenian};

struct CardLanguages {
    std::string question;
    std::string answer;
    friend bool operator==(const CardLanguages&, const CardLanguages&) = default;
};

struct LanguageGuide {
    // Returned when nothing else decides ("fr" or "en" in a walk).
    std::string home;
    // Top deck to the language each script stands for in that deck.
    std::map<std::string, std::map<Script, std::string>> deckScripts;
    // Not owned; the process-wide cld2 recognizer unless a test gives its own.
    const LanguageRecognizer* recognizer = &LanguageRecognizer::standard();

    LanguageGuide() = default;
    // Reads the expected answers of the cards that are not deleted: a script
    // used by at least 30 % of a top deck's cards gets one language for the
    // whole deck.
    LanguageGuide(const std::vector<BundleCard>& cards, std::string home,
                  const LanguageRecognizer& recognizer = LanguageRecognizer::standard());

    // The language the text's script names in `deck` (a top-deck name), or none.
    std::optional<std::string> scriptLanguage(std::string_view text, std::string_view deck) const;
    // The language of a Latin-script sentence of at least five words, when
    // the recognizer is sure of it; none otherwise.
    static std::optional<std::string>
    sentenceLanguage(std::string_view text,
                     const LanguageRecognizer& recognizer = LanguageRecognizer::standard());

    // The language of the card's spoken question; never none.
    std::string questionLanguage(const BundleCard& card) const;
    CardLanguages languages(const BundleCard& card) const;

    // The same for one card of a store, with a guide built just for that
    // card's top deck (or over no cards when its texts have no script).
    static CardLanguages languages(const BundleCard& card, const CollectionContent& store,
                                   const std::string& home,
                                   const LanguageRecognizer& recognizer = LanguageRecognizer::standard());
    static std::string
    questionLanguage(const BundleCard& card, const CollectionContent& store, const std::string& home,
                     const LanguageRecognizer& recognizer = LanguageRecognizer::standard());

    // Whether two codes name the same language: their first "-"-separated
    // pieces are equal ("en-US" and "en"); two codes without a piece are the same.
    static bool same(std::string_view a, std::string_view b);
};

} // namespace vellorin
