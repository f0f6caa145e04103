// Language recognition of a text: the stand-in for the platform's language
// recognizer, over cld2. Codes are the ones the rest of the program speaks
// ("en", "fr", "ru", "he", "zh-Hans", "zh-Hant", "nb", ...), not cld2's own.
//
// cld2 has no probabilities; its share of the text in the top language, when
// it calls its own answer reliable, stands in for the probability of the best
// hypothesis. Unreliable answers count as a probability of at most 0.5, so a
// 0.9 threshold only passes texts cld2 is sure of. The dominant language is
// given even for short texts, as a platform recognizer does: cld2's answer when
// it is sure, else the one language textcat names, else cld2's best effort.
// Every call is independent and safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellorin {

class LanguageRecognizer {
public:
    struct Hypothesis {
        std::string code;
        double probability = 0; // 0 to 1
        friend bool operator==(const Hypothesis&, const Hypothesis&) = default;
    };

    virtual ~LanguageRecognizer() = default;

    // The most likely language of the text, or none when nothing in it is
    // recognisable.
    virtual std::optional<std::string> dominantLanguage(std::string_view text) const = 0;
    // The single best hypothesis with its probability, or none.
    virtual std::optional<Hypothesis> bestHypothesis(std::string_view text) const = 0;

    // The process-wide cld2 recognizer.
    static const LanguageRecognizer& standard();
};

namespace detail {
// cld2's code of a language to ours; none for "un" and cld2's pseudo-codes ("xx-…", "zz…").
std::optional<std::string> recognizerCode(std::string_view cld2Code);
// A textcat category name ("es--utf8", "zh-CN-utf8") to our code.
std::optional<std::string> textcatCode(std::string_view name);
} // namespace detail

} // namespace vellorin
