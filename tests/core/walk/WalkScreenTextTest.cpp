// The walk screen's own words in both teacher languages, where a count,
// a time or a typographic character changes them.
#include "core/walk/WalkScreenText.hpp"

#include "core/base/TeacherLanguage.hpp"
#include "core/study/GradeStyle.hpp"

#include <gtest/gtest.h>

namespace vellorin {
namespace {

struct InLanguage {
    explicit InLanguage(TeacherLanguage language) { TeacherLanguage::setOverride(language); }
    ~InLanguage() { TeacherLanguage::setOverride(std::nullopt); }
};

TEST(WalkScreenText, CountsTimesAndPicturesInBothLanguages) {
    {
        InLanguage english(TeacherLanguage::en);
        EXPECT_EQ(WalkScreenText::counter(0, 12), "Card 1 of 12");
        EXPECT_EQ(WalkScreenText::reviewed(1), "1 card reviewed");
        EXPECT_EQ(WalkScreenText::reviewed(0), "0 cards reviewed");
        EXPECT_EQ(WalkScreenText::pictures(1), "The card's picture");
        EXPECT_EQ(WalkScreenText::pictures(3), "The card's 3 pictures");
        EXPECT_EQ(WalkScreenText::reminderConfirmed(9, 0),
                  "Reminder set for 09:00. Veruduva will only notify you on days when cards are ready.");
        EXPECT_EQ(GradeStyle::name(1), "Again");
    }
    InLanguage french(TeacherLanguage::fr);
    EXPECT_EQ(WalkScreenText::counter(0, 12), "Carte 1 sur 12");
    EXPECT_EQ(WalkScreenText::reviewed(2), "2 cartes r\u00E9vis\u00E9es");
    EXPECT_EQ(WalkScreenText::pictures(1), "L\u2019image de la carte");
    EXPECT_EQ(WalkScreenText::pictures(3), "Les 3 images de la carte");
    EXPECT_EQ(WalkScreenText::fixGrade(), "Corriger la note\u00A0:");
    EXPECT_EQ(WalkScreenText::reminderQuestion(), "Marcher \u00E0 nouveau demain\u00A0?");
    EXPECT_EQ(WalkScreenText::formattedTime(7, 5), "07:05");
    EXPECT_EQ(GradeStyle::name(1), "\u00C0 revoir");
    EXPECT_EQ(GradeStyle::name(0), "");
    EXPECT_EQ(GradeStyle::symbol(0), "");
}

TEST(WalkScreenText, HeardLineAndPictureLogLine) {
    // Ordinary spaces inside the guillemets of the live heard line, in both languages.
    EXPECT_EQ(WalkScreenText::heard("bonjour"), "\u00AB bonjour \u00BB");
    EXPECT_EQ(WalkScreenText::picturesLogLine(42, false, 1, 0),
              "walk: card 42's question has 1 picture, 0 on this device");
    EXPECT_EQ(WalkScreenText::picturesLogLine(42, true, 3, 2),
              "walk: card 42's answer has 3 pictures, 2 on this device");
}

} // namespace
} // namespace vellorin
