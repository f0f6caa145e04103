/*
 * Finds the locale that hears a language code. Codes and locales are compared by their language
 * part alone, first against the full recognizer's list and then, only if that gives nothing,
 * against the dictation list. A region then chooses among the matches. The one-argument resolve()
 * reads that region from the environment; the other overload depends on its arguments alone.
 */
#include "live/speech/Hearing.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace vellorin {

namespace {

// The language part of an identifier, lower-cased; none when it has none.
std::optional<std::string> languagePart(const std::string& identifier) {
    std::string part = identifier.substr(0, identifier.find_first_of("-_.@"));
    // "en_GB.UTF-8" gives "en"; "C" and "POSIX" are too short and too long, and give none.
    if (part.size() < 2 || part.size() > 3) return std::nullopt;
    for (char& c : part) {
        if (!std::isalpha(static_cast<unsigned char>(c))) return std::nullopt;
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return part;
}

// The two-letter part right after the first separator, in upper case: "fr_CA.UTF-8" gives "CA". In
// "zh-Hant-TW" that part is "Hant", so the result is none.
std::optional<std::string> regionPart(const std::string& locale) {
    auto separator = locale.find_first_of("-_");
    if (separator == std::string::npos) return std::nullopt;
    std::string region = locale.substr(separator + 1, locale.find_first_of("-_.@", separator + 1) - separator - 1);
    if (region.size() != 2) return std::nullopt;
    for (char& c : region) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return region;
}

std::optional<std::string> likelyRegion(const std::string& language) {
    if (language == "en") return "US";
    if (language == "fr") return "FR";
    if (language == "es") return "ES";
    if (language == "ru") return "RU";
    return std::nullopt;
}

std::optional<std::string> userRegionFromEnvironment() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // The first variable that is set and not empty decides, even when it names no region: with
        // LC_ALL=C the result is none and LANG is not read.
        if (value && *value) return regionPart(value);
    }
    return std::nullopt;
}

} // namespace

std::string Hearing::text() const {
    return dictation ? locale + " (dictation)" : locale;
}

std::string Hearing::language() const {
    return languagePart(locale).value_or(locale);
}

std::vector<std::string> Hearing::supportedLocales() {
    return {"en-US", "fr-FR", "es-ES"};
}

std::vector<std::string> Hearing::dictationLocales() {
    return {"ru-RU"};
}

std::optional<Hearing> Hearing::resolve(const std::string& language) {
    return resolve(language, userRegionFromEnvironment());
}

std::optional<Hearing> Hearing::resolve(const std::string& language, const std::optional<std::string>& userRegion) {
    auto wanted = languagePart(language);
    if (!wanted) return std::nullopt;
    // The full recognizer first; the dictation one only for a language it lacks.
    std::vector<std::string> candidates;
    bool dictation = false;
    for (const auto& locale : supportedLocales()) {
        if (languagePart(locale) == wanted) candidates.push_back(locale);
    }
    if (candidates.empty()) {
        dictation = true;
        for (const auto& locale : dictationLocales()) {
            if (languagePart(locale) == wanted) candidates.push_back(locale);
        }
    }
    if (candidates.empty()) return std::nullopt;
    auto withRegion = [&](const std::optional<std::string>& region) -> std::optional<std::string> {
        if (!region) return std::nullopt;
        for (const auto& locale : candidates) {
            if (regionPart(locale) == region) return locale;
        }
        return std::nullopt;
    };
    // For "en" and the region GB no candidate matches, so the likely region US gives "en-US".
    // candidates.front() is evaluated whichever region wins, so the list must not be empty here.
    std::string chosen = withRegion(userRegion).value_or(withRegion(likelyRegion(*wanted)).value_or(candidates.front()));
    return Hearing{chosen, dictation};
}

} // namespace vellorin
