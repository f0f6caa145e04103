// The teacher-language setting, its override and its change counter.
#include "core/base/TeacherLanguage.hpp"

#include "core/base/Settings.hpp"

#include <atomic>
#include <cctype>
#include <memory>
#include <unicode/locid.h>
#include <unicode/numfmt.h>

namespace vellorin {

namespace {

// The stored text is reached only through Settings, whose argument pairs win over the file:
// started with "-teacherLanguage en", the process goes on reading English even after setCurrent
// has written "fr".
constexpr const char* settingKey = "teacherLanguage";

// -1 for none, else the code's value.
std::atomic<int> overrideCode{-1};

} // namespace

int64_t LanguageTracker::revision() const {
    std::lock_guard guard(mutex);
    return count;
}

void LanguageTracker::advance() {
    std::vector<Observer> toCall;
    int64_t now = 0;
    {
        std::lock_guard guard(mutex);
        // Each call hands its own number to the observers, even when two threads advance at once.
        // The list is copied here too, so an observer that another thread removes meanwhile may
        // still be called once.
        now = ++count;
        for (const auto& [id, observer] : observers)
            toCall.push_back(observer);
    }
    // Called without the lock, so an observer may read the language or stop observing.
    for (const auto& observer : toCall)
        observer(now);
}

LanguageTracker::ObserverId LanguageTracker::observe(Observer observer) {
    std::lock_guard guard(mutex);
    // Ids only rise, so an old id passed to stopObserving cannot remove a later observer; an
    // unknown id is ignored.
    ObserverId id = nextId++;
    observers.emplace(id, std::move(observer));
    return id;
}

void LanguageTracker::stopObserving(ObserverId id) {
    std::lock_guard guard(mutex);
    observers.erase(id);
}

std::string_view TeacherLanguage::rawValue() const {
    return code == Code::en ? "en" : "fr";
}

std::optional<TeacherLanguage> TeacherLanguage::fromRawValue(std::string_view text) {
    if (text == "fr") return fr;
    if (text == "en") return en;
    return std::nullopt;
}

std::array<TeacherLanguage, 2> TeacherLanguage::allCases() {
    return {fr, en};
}

std::string TeacherLanguage::locale(std::string_view machine) const {
    const std::string_view own = *this == en ? "en" : "fr";
    // The language is what stands before the first separator: "fr_CA" gives "fr" and is returned
    // whole for French, while for English it gives "en_US". Without a separator the whole id is
    // compared.
    const size_t end = machine.find_first_of("_-@.");
    if (machine.substr(0, end) == own && machine != "en_US_POSIX") return std::string(machine);
    return *this == en ? "en_US" : "fr_FR";
}

std::string TeacherLanguage::locale() const {
    return locale(icu::Locale::getDefault().getName());
}

std::string TeacherLanguage::integer(int64_t value) const {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(icu::Locale(locale().c_str()), status));
    // Without a formatter the digits are returned ungrouped rather than failing the text.
    if (U_FAILURE(status) || !format) return std::to_string(value);
    icu::UnicodeString text;
    format->format(value, text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string_view TeacherLanguage::label() const {
    bool inEnglish = current() == en;
    if (code == Code::fr) return inEnglish ? "French" : "Français";
    return inEnglish ? "English" : "Anglais";
}

LanguageTracker& TeacherLanguage::tracker() {
    static LanguageTracker shared;
    return shared;
}

TeacherLanguage TeacherLanguage::current() {
    if (auto forced = override()) return *forced;
    auto stored = Settings::shared().string(settingKey);
    return stored && *stored == "en" ? en : fr;
}

void TeacherLanguage::setCurrent(TeacherLanguage language) {
    // While an override is set the settings file is left alone. setOverride advances the tracker
    // itself, so returning here keeps it to one advance per write.
    if (override()) {
        setOverride(language);
        return;
    }
    Settings::shared().setString(settingKey, language.rawValue());
    tracker().advance();
}

std::optional<TeacherLanguage> TeacherLanguage::override() {
    // Loaded once, so that the test and the cast see the same value when another thread changes
    // the override.
    int code = overrideCode.load();
    if (code < 0) return std::nullopt;
    return TeacherLanguage{static_cast<Code>(code)};
}

void TeacherLanguage::setOverride(std::optional<TeacherLanguage> language) {
    overrideCode.store(language ? static_cast<int>(language->code) : -1);
    tracker().advance();
}

TeacherLanguage TeacherLanguage::initial(CollectionPresence collection,
                                         const std::vector<std::string>& languages) {
    if (collection == CollectionPresence::present) return fr;
    if (languages.empty()) return en;
    const std::string& first = languages.front();
    // Only the first tag counts, and only its first two letters: "FR" and "fr-CA" give French,
    // while the list "de", "fr" gives English. The casts matter because tolower is undefined for
    // negative char values.
    bool french = first.size() >= 2 && std::tolower(static_cast<unsigned char>(first[0])) == 'f' &&
                  std::tolower(static_cast<unsigned char>(first[1])) == 'r';
    return french ? fr : en;
}

} // namespace vellorin
