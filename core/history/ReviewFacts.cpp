/*
 * Builds the display strings for one review from whichever facts are set, leaving out the rest, so
 * the list may be empty.
 */
#include "core/history/ReviewFacts.hpp"

#include "core/base/TeacherLanguage.hpp"
#include "core/history/WhenText.hpp"

#include <fmt/format.h>

namespace vellorin {

std::vector<std::string> ReviewFacts::pieces(double now) const {
    // Read once, so the time phrase and fixed words agree; verdict and interval go out as stored,
    // untranslated.
    const TeacherLanguage language = TeacherLanguage::current();
    std::vector<std::string> out;
    if (when) out.push_back(WhenText::phrase(*when, now, language));
    if (unheard) out.push_back(inLanguage(language, "not heard", "non entendue"));
    // Confidence shows only beside a verdict: "good" with 0.876 gives "good · conf 0.88", and
    // without a verdict it is dropped.
    if (verdict) {
        std::string call = *verdict;
        // fmt writes a full stop whatever the locale.
        if (confidence) call += fmt::format(" \u00B7 conf {:.2f}", *confidence);
        out.push_back(std::move(call));
    }
    if (interval) out.push_back(*interval);
    if (corrected) out.push_back(inLanguage(language, "corrected", "corrig\u00E9e"));
    return out;
}

std::string ReviewFacts::symbol() const { return voice ? "waveform.and.mic" : "rectangle.on.rectangle"; }

} // namespace vellorin
