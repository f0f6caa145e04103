// The teacher language: French or English, the language every user-visible
// text is built in and the tutor speaks.
//
// The stored choice is the setting "teacherLanguage" (exactly "en" is English,
// anything else or nothing French). A process-wide override (the command line
// and the self-tests) wins over it while set; writing the language then
// changes only the override. Every write advances the tracker's revision, even
// when the language stays the same, so screens that observe it rebuild their
// texts. Reads and writes come from the main thread or before the work that
// reads them; the state is nevertheless safe to touch from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellorin {

// A change counter with no language in it; observers hear every advance.
class LanguageTracker {
public:
    using Observer = std::function<void(int64_t revision)>;
    using ObserverId = uint64_t;

    int64_t revision() const;
    void advance();
    ObserverId observe(Observer observer);
    void stopObserving(ObserverId id);

private:
    mutable std::mutex mutex;
    int64_t count = 0;
    ObserverId nextId = 1;
    std::map<ObserverId, Observer> observers;
};

struct TeacherLanguage {
    enum class Code : uint8_t { fr, en };
    Code code;

    static const TeacherLanguage fr;
    static const TeacherLanguage en;

    bool operator==(const TeacherLanguage&) const = default;

    // "fr" or "en".
    std::string_view rawValue() const;
    // "fr" and "en" only; any other text gives none.
    static std::optional<TeacherLanguage> fromRawValue(std::string_view text);
    static std::array<TeacherLanguage, 2> allCases();

    // This language's name in the current language ("Français" / "French").
    std::string_view label() const;
    // The ICU locale that dates and numbers in this language take: `machine` (an
    // ICU locale id) when it is of this language, else "en_US" or "fr_FR". The
    // POSIX locale is no regional choice, so it gives "en_US" too.
    std::string locale(std::string_view machine) const;
    // The same with the process's default locale as `machine`.
    std::string locale() const;
    // An integer with this language's digit grouping ("1,200", "1 200").
    std::string integer(int64_t value) const;

    static TeacherLanguage current();
    static void setCurrent(TeacherLanguage language);
    static std::optional<TeacherLanguage> override();
    static void setOverride(std::optional<TeacherLanguage> language);
    static LanguageTracker& tracker();

    enum class CollectionPresence { absent, present };
    // The first-run choice: French with a collection; otherwise French only when
    // the most preferred language tag begins with "fr" (any letter case).
    static TeacherLanguage initial(CollectionPresence collection, const std::vector<std::string>& languages);
};

inline constexpr TeacherLanguage TeacherLanguage::fr{TeacherLanguage::Code::fr};
inline constexpr TeacherLanguage TeacherLanguage::en{TeacherLanguage::Code::en};

// Every text is written twice, in English and in French; these choose one.
inline const char* inLanguage(TeacherLanguage language, const char* english, const char* french) {
    return language == TeacherLanguage::en ? english : french;
}
// Whether the texts are built in English now.
inline bool inEnglish() { return TeacherLanguage::current() == TeacherLanguage::en; }
inline const char* inCurrent(const char* english, const char* french) { return inEnglish() ? english : french; }

// Holds the override at one language for a scope, then puts back whatever it was.
class TeacherLanguageHeld {
public:
    explicit TeacherLanguageHeld(TeacherLanguage language) : before(TeacherLanguage::override()) {
        TeacherLanguage::setOverride(language);
    }
    ~TeacherLanguageHeld() { TeacherLanguage::setOverride(before); }
    TeacherLanguageHeld(const TeacherLanguageHeld&) = delete;
    TeacherLanguageHeld& operator=(const TeacherLanguageHeld&) = delete;

private:
    std::optional<TeacherLanguage> before;
};

} // namespace vellorin

template <> struct std::hash<vellorin::TeacherLanguage> {
    std::size_t operator()(vellorin::TeacherLanguage language) const noexcept {
        return static_cast<std::size_t>(language.code);
    }
};
