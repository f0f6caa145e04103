// Relative times: the minute steps first, then the day decides; inside a
// sentence a relative word starts in lower case.
#include "core/history/WhenText.hpp"

#include <gtest/gtest.h>

#include <ctime>

namespace vellorin {
namespace {

// Local noon of a fixed day, so "today" and "yesterday" do not depend on the hour the test runs.
double localNoon() {
    std::tm parts{};
    parts.tm_year = 2026 - 1900;
    parts.tm_mon = 11;
    parts.tm_mday = 16;
    parts.tm_hour = 12;
    parts.tm_isdst = -1;
    return static_cast<double>(std::mktime(&parts));
}

TEST(WhenText, PhrasesByElapsedTimeAndDay) {
    const double now = localNoon();
    struct Case {
        double ago;
        const char* english;
        const char* french;
        const char* inlineFrench;
    };
    for (const Case& c : {Case{-30, "Just now", "À l’instant", "à l’instant"},
                          Case{59, "Just now", "À l’instant", "à l’instant"},
                          Case{60 * 5 + 30, "5 min ago", "Il y a 5 min", "il y a 5 min"},
                          Case{2 * 3600 + 15 * 60, "Today, 09:45", "Aujourd’hui, 09:45", "aujourd’hui, 09:45"},
                          Case{24 * 3600 + 2 * 3600 + 30 * 60, "Yesterday, 09:30", "Hier, 09:30", "hier, 09:30"},
                          Case{5 * 24 * 3600, "11 Dec, 12:00", "11 déc., 12:00", "11 déc., 12:00"},
                          Case{400 * 24 * 3600, "11 Nov 2025", "11 nov. 2025", "11 nov. 2025"}}) {
        EXPECT_EQ(WhenText::phrase(now - c.ago, now, TeacherLanguage::en), c.english);
        EXPECT_EQ(WhenText::phrase(now - c.ago, now, TeacherLanguage::fr), c.french);
        EXPECT_EQ(WhenText::inlinePhrase(now - c.ago, now, TeacherLanguage::fr), c.inlineFrench);
    }
    EXPECT_EQ(WhenText::inlinePhrase(now - 90, now, TeacherLanguage::en), "1 min ago");
    EXPECT_EQ(WhenText::inlinePhrase(now - 10, now, TeacherLanguage::en), "just now");
}

} // namespace
} // namespace vellorin
