// Which on-device recognizer hears a language.
//
// The machine's recognizer is pocketsphinx with its US-English acoustic
// model. English is heard with it directly; French is heard with the same
// acoustic model and pronunciations that espeak-ng writes for every French
// word, mapped onto the model's phones. Both are verifiers of expected speech
// (see SpeechRecognizer.hpp). No other language and no dictation recognizer
// exist here, so `dictation` is always false for a resolved hearing.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vellorin {

struct Hearing {
    std::string locale; // BCP 47, "en-US" or "fr-FR"
    bool dictation = false;

    bool operator==(const Hearing&) const = default;
    auto operator<=>(const Hearing&) const = default;

    // The locale, then " (dictation)" for a dictation hearing.
    std::string text() const;
    // The language part of the locale: "en", "fr".
    std::string language() const;

    // The hearing of a language code ("fr", "en", "en-GB", "fr_CA"); none when
    // no recognizer here hears that language. Among several locales of the
    // language the user's region wins, then the language's likely one.
    static std::optional<Hearing> resolve(const std::string& language);
    static std::optional<Hearing> resolve(const std::string& language, const std::optional<std::string>& userRegion);

    // The locales the recognizer offers, in its order.
    static std::vector<std::string> supportedLocales();
};

} // namespace vellorin
