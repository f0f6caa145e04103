// The cld2 language recognizer. cld2's header needs <cstdio> before it and
// lives in its own include folder.
#include "core/content/LanguageRecognizer.hpp"

#include <cstdio>

#include <public/compact_lang_det.h>
#include <public/encodings.h>

#include <libexttextcat/textcat.h>

#include <algorithm>
#include <array>
#include <climits>
#include <mutex>
#include <utility>

namespace vellorin {

namespace {

// cld2 spells a few languages with old or different codes.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> renamed{{
    {"zh", "zh-Hans"},
    {"iw", "he"},
    {"no", "nb"},
    {"jw", "jv"},
    {"in", "id"},
    {"ji", "yi"},
}};

struct Detection {
    CLD2::Language language = CLD2::UNKNOWN_LANGUAGE;
    int percent = 0;
    bool reliable = false;
};

Detection detect(std::string_view text, int flags) {
    Detection out;
    if (text.empty() || text.size() > size_t(INT_MAX)) return out;
    CLD2::CLDHints hints{nullptr, nullptr, CLD2::UNKNOWN_ENCODING, CLD2::UNKNOWN_LANGUAGE};
    CLD2::Language top3[3];
    int percent3[3] = {0, 0, 0};
    double scores3[3];
    int textBytes = 0;
    int validPrefix = 0;
    out.language = CLD2::ExtDetectLanguageSummaryCheckUTF8(text.data(), int(text.size()), true, &hints, flags,
                                                           top3, percent3, scores3, nullptr, &textBytes,
                                                           &out.reliable, &validPrefix);
    out.percent = percent3[0];
    return out;
}

// textcat's letter statistics tell many short texts that cld2 is unsure of
// ("significa la hibridez del diablo en este cuadro" is Italian to cld2's best
// effort). Its handle keeps state between calls, hence the lock; its models
// load on first use.
class Textcat {
public:
    // The one language textcat names for the text; none when it names several,
    // finds the text too short, or has no models.
    std::optional<std::string> soleLanguage(std::string_view text) {
        std::lock_guard guard(lock);
        if (!loaded) {
            loaded = true;
            handle = special_textcat_Init(VELLORIN_TEXTCAT_DATA "/fpdb.conf", VELLORIN_TEXTCAT_DATA "/");
            if (handle) textcat_SetProperty(handle, TCPROP_UTF8AWARE, TC_TRUE);
        }
        if (!handle || text.empty()) return std::nullopt;
        candidate_t* candidates = textcat_GetClassifyFullOutput(handle);
        if (!candidates) return std::nullopt;
        const int count = textcat_ClassifyFull(handle, text.data(), text.size(), candidates);
        std::optional<std::string> sole;
        if (count == 1 && candidates[0].name) sole = detail::textcatCode(candidates[0].name);
        textcat_ReleaseClassifyFullOutput(handle, candidates);
        return sole;
    }

private:
    std::mutex lock;
    bool loaded = false;
    void* handle = nullptr; // left to process exit: the recognizer lives as long
};

class Cld2Recognizer final : public LanguageRecognizer {
public:
    std::optional<std::string> dominantLanguage(std::string_view text) const override {
        const Detection sure = detect(text, 0);
        if (sure.reliable)
            if (auto code = detail::recognizerCode(CLD2::LanguageCode(sure.language))) return code;
        if (auto sole = textcat.soleLanguage(text)) return sole;
        const Detection found = detect(text, CLD2::kCLDFlagBestEffort);
        return detail::recognizerCode(CLD2::LanguageCode(found.language));
    }

    std::optional<Hypothesis> bestHypothesis(std::string_view text) const override {
        const Detection found = detect(text, 0);
        auto code = detail::recognizerCode(CLD2::LanguageCode(found.language));
        if (!code) return std::nullopt;
        const double share = std::clamp(found.percent, 0, 100) / 100.0;
        return Hypothesis{std::move(*code), found.reliable ? share : std::min(share, 0.5)};
    }

private:
    mutable Textcat textcat;
};

} // namespace

namespace detail {

std::optional<std::string> recognizerCode(std::string_view cld2Code) {
    if (cld2Code.empty() || cld2Code == "un" || cld2Code.starts_with("xx") || cld2Code.starts_with("zz"))
        return std::nullopt;
    for (const auto& [from, to] : renamed)
        if (cld2Code == from) return std::string(to);
    return std::string(cld2Code);
}

std::optional<std::string> textcatCode(std::string_view name) {
    // Names are language-country-encoding ("es--utf8", "zh-CN-utf8", "uz-Cyrl-utf8").
    if (name.starts_with("zh-CN")) return "zh-Hans";
    if (name.starts_with("zh-TW")) return "zh-Hant";
    const std::string_view language = name.substr(0, name.find('-'));
    if (language.empty()) return std::nullopt;
    return std::string(language);
}

} // namespace detail

const LanguageRecognizer& LanguageRecognizer::standard() {
    // Never destroyed: pool threads may still recognise while the process exits.
    static const Cld2Recognizer& shared = *new Cld2Recognizer;
    return shared;
}

} // namespace vellorin
