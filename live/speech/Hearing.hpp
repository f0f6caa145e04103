// Which on-device recognizer hears a language.
//
// The machine's recognizer is pocketsphinx with its US-English acoustic
// model. English is heard with it directly; French and Spanish are heard with
// the same acoustic model and pronunciations that espeak-ng writes for every
// word, mapped onto the model's phones. Russian is heard the same way by the
// dictation recognizer, which takes short answers only. All are verifiers of
// expected speech (see SpeechRecognizer.hpp).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vellorin {

struct Hearing {
    std::string locale; // BCP 47: "en-US", "fr-FR", "es-ES", "ru-RU"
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

    // The locales the full recognizer offers, in its order.
    static std::vector<std::string> supportedLocales();
    // The locales only the dictation recognizer offers.
    static std::vector<std::string> dictationLocales();
};

} // namespace vellorin
